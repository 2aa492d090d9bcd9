#!/usr/bin/env bash
# Runs a command of the browser harness inside a private network namespace that has only
# loopback, after making sure the harness's npm packages are installed.
#   run-isolated.sh <command> [args...]     (e.g. node webrtc-layer.test.js --probe ...)
# As root it uses `unshare -n`; otherwise a user namespace (`unshare -rn`).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
NODE_PATH=$("$here/ensure-node-deps.sh")
export NODE_PATH
if [ "${VELKOR_IN_NETNS:-}" = 1 ]; then
  exec "$@"
fi
flags=(-n)
[ "$(id -u)" -eq 0 ] || flags=(-r -n)
export VELKOR_IN_NETNS=1
exec unshare "${flags[@]}" -- bash -c 'ip link set lo up && cd "$0" && exec "$@"' "$here" "$@"
