#!/usr/bin/env bash
# Starts coturn as the TURN server of a velkor-broker: REST credentials from a shared secret
# (`use-auth-secret`), UDP and TCP on one port, no TLS. The one way this project starts coturn
# (scripts/run, brokerd/run-local.sh and the browser tests all come here).
#
#   brokerd/run-coturn.sh --make-secret FILE
#       creates FILE, owner-only, with a random shared secret unless it holds one already (the
#       broker reads the same file with --turn-secret-file), and ends
#   brokerd/run-coturn.sh --dir DIR --secret-file FILE [--listen IP] [--relay IP]
#       [--external-ip IP] [--port N] [--min-port N] [--max-port N] [--realm NAME]
#       runs coturn with the secret of FILE
#
# The secret stays out of every command line (`ps` shows those to every local user): it is read
# from FILE and written into DIR/turnserver.conf, which only the owner can read. A relay on a loopback address gets `allow-loopback-peers`, else coturn refuses to
# relay between two loopback allocations and every session on one machine fails.
# The script ends by exec'ing turnserver, so its process id is coturn's; coturn's log and pid
# file are in DIR (its own output goes there, not to the terminal).
set -euo pipefail
umask 077

make_secret() {
  [ -s "$1" ] || head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$1"
}
if [ "${1:-}" = "--make-secret" ]; then
  [ -n "${2:-}" ] || { echo "run-coturn: --make-secret needs a file" >&2; exit 2; }
  make_secret "$2"
  exit 0
fi

dir= secret_file= listen=127.0.0.1 relay= external= port=3478 min_port=49160 max_port=49400 realm=velkor
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || { echo "run-coturn: $1 needs a value" >&2; exit 2; }
  case "$1" in
    --dir) dir=$2 ;;
    --secret-file) secret_file=$2 ;;
    --listen) listen=$2 ;;
    --relay) relay=$2 ;;
    --external-ip) external=$2 ;;
    --port) port=$2 ;;
    --min-port) min_port=$2 ;;
    --max-port) max_port=$2 ;;
    --realm) realm=$2 ;;
    *) echo "run-coturn: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -n "$dir" ] && [ -n "$secret_file" ] || { echo "run-coturn: --dir and --secret-file are required" >&2; exit 2; }
relay=${relay:-$listen}
for n in "$port" "$min_port" "$max_port"; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "run-coturn: not a port number: $n" >&2; exit 2; }
done
command -v turnserver >/dev/null || { echo "run-coturn: turnserver not installed (apt-get install coturn)" >&2; exit 1; }

mkdir -p "$dir"
make_secret "$secret_file"
# Surrounding white space is not part of the secret (the broker trims it too); inside, a
# configuration line takes one word without a comment sign.
secret=$(sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$secret_file")
[ -n "$secret" ] || { echo "run-coturn: $secret_file holds no secret" >&2; exit 1; }
[[ "$secret" =~ ^[[:graph:]]+$ && "$secret" != *"#"* ]] ||
  { echo "run-coturn: the secret in $secret_file must be one word without '#'" >&2; exit 1; }

is_loopback() { [[ "$1" == 127.* || "$1" == "::1" ]]; }

conf="$dir/turnserver.conf"
tmp=$(mktemp "$dir/.turnserver.conf.XXXXXX")
{
  echo "listening-ip=$listen"
  echo "listening-port=$port"
  echo "relay-ip=$relay"
  [ -z "$external" ] || echo "external-ip=$external"
  echo "min-port=$min_port"
  echo "max-port=$max_port"
  echo "use-auth-secret"
  echo "static-auth-secret=$secret"
  echo "realm=$realm"
  echo "fingerprint"
  echo "no-cli"
  echo "no-tls"
  echo "no-dtls"
  echo "no-rfc5780"
  echo "no-multicast-peers"
  echo "no-software-attribute"
  if is_loopback "$relay"; then echo "allow-loopback-peers"; fi
  echo "userdb=$dir/turndb"
  echo "pidfile=$dir/turnserver.pid"
  echo "log-file=$dir/turnserver.log"
  echo "simple-log"
  echo "no-stdout-log"
} >"$tmp"
chmod 600 "$tmp"
mv -f "$tmp" "$conf"
# Everything coturn has to say is in its log file.
exec turnserver -c "$conf" >/dev/null 2>&1
