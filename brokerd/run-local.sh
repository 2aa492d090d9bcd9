#!/usr/bin/env bash
# Runs coturn and velkor-broker together on this machine (a one-machine installation).
#
#   brokerd/run-local.sh                      # broker on 127.0.0.1:8480, TURN on 127.0.0.1:3478
#   VELKOR_PUBLIC_HOST=203.0.113.7 VELKOR_BROKER_LISTEN=0.0.0.0:8480 brokerd/run-local.sh
#
# State lives in $VELKOR_BROKER_HOME (default ~/.local/share/velkor-broker): the broker's data
# folder, the TURN shared secret (created once, owner-only) and coturn's configuration file, so
# the secret never appears on a command line. Extra arguments go to velkor-broker.
# Ctrl+C stops both.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
broker_bin=${VELKOR_BROKER_BIN:-$root/build/velkor-broker}
home=${VELKOR_BROKER_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/velkor-broker}
public_host=${VELKOR_PUBLIC_HOST:-127.0.0.1}
listen=${VELKOR_BROKER_LISTEN:-127.0.0.1:8480}
turn_port=${VELKOR_TURN_PORT:-3478}
turn_listen=${VELKOR_TURN_LISTEN:-$public_host}

[ -x "$broker_bin" ] || { echo "run-local: $broker_bin not built (cmake --build build --target velkor-broker)" >&2; exit 1; }
command -v turnserver >/dev/null || { echo "run-local: turnserver not installed (apt-get install coturn)" >&2; exit 1; }

umask 077
mkdir -p "$home"
if [ ! -s "$home/turn-secret" ]; then
  head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$home/turn-secret"
fi
cat >"$home/turnserver.conf" <<CONF
listening-ip=$turn_listen
listening-port=$turn_port
relay-ip=$turn_listen
min-port=49160
max-port=49400
use-auth-secret
static-auth-secret=$(cat "$home/turn-secret")
realm=velkor
fingerprint
no-cli
no-tls
no-dtls
no-rfc5780
no-multicast-peers
userdb=$home/turndb
pidfile=$home/turnserver.pid
log-file=$home/turnserver.log
simple-log
CONF
if [ "$turn_listen" = "127.0.0.1" ]; then echo "allow-loopback-peers" >>"$home/turnserver.conf"; fi

turnserver -c "$home/turnserver.conf" >/dev/null 2>&1 &
turn_pid=$!
echo "run-local: coturn on $turn_listen:$turn_port (log $home/turnserver.log)"

# The broker runs in the background so a signal reaches this script at once and stops both.
"$broker_bin" --listen "$listen" --data "$home/data" \
  --turn-url "turn:$public_host:$turn_port?transport=udp" \
  --turn-url "turn:$public_host:$turn_port?transport=tcp" \
  --turn-secret-file "$home/turn-secret" "$@" &
broker_pid=$!
trap 'kill $broker_pid $turn_pid 2>/dev/null || true; wait' EXIT INT TERM
wait $broker_pid
