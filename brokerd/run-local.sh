#!/usr/bin/env bash
# Runs coturn and velkor-broker together on this machine (a one-machine installation).
#
#   brokerd/run-local.sh                      # broker on 127.0.0.1:8480, TURN on 127.0.0.1:3478
#   VELKOR_PUBLIC_HOST=203.0.113.7 VELKOR_BROKER_LISTEN=0.0.0.0:8480 brokerd/run-local.sh
#
# State lives in $VELKOR_BROKER_HOME (default ~/.local/share/velkor-broker): the broker's data
# folder, the TURN shared secret (created once, owner-only) and, in turn/, coturn's configuration
# file (brokerd/run-coturn.sh), so the secret never appears on a command line. Extra arguments
# go to velkor-broker.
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

umask 077
mkdir -p "$home"
# coturn through the project's one launcher: the secret goes into its configuration file.
"$root/brokerd/run-coturn.sh" --make-secret "$home/turn-secret"
"$root/brokerd/run-coturn.sh" --dir "$home/turn" --secret-file "$home/turn-secret" \
  --listen "$turn_listen" --port "$turn_port" &
turn_pid=$!
echo "run-local: coturn on $turn_listen:$turn_port (log $home/turn/turnserver.log)"

# The broker runs in the background so a signal reaches this script at once and stops both.
"$broker_bin" --listen "$listen" --data "$home/data" \
  --turn-url "turn:$public_host:$turn_port?transport=udp" \
  --turn-url "turn:$public_host:$turn_port?transport=tcp" \
  --turn-secret-file "$home/turn-secret" "$@" &
broker_pid=$!
trap 'kill $broker_pid $turn_pid 2>/dev/null || true; wait' EXIT INT TERM
wait $broker_pid
