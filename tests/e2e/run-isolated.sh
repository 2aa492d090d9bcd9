#!/usr/bin/env bash
# Runs a command of the browser harness inside a private network namespace that has only
# loopback and a private PID namespace, after making sure the harness's npm packages are
# installed. When the command ends (or this script is killed), every process it started ends
# with it: the namespace's first process is the command, and the kernel kills the rest.
#   run-isolated.sh <command> [args...]     (e.g. node webrtc-layer.test.js --probe ...)
# As root it uses `unshare`; otherwise inside a user namespace (`unshare -r`).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
NODE_PATH=$("$here/ensure-node-deps.sh")
export NODE_PATH
if [ "${VELKOR_IN_NETNS:-}" = 1 ]; then
  exec "$@"
fi
flags=(-n --pid --fork --mount-proc --kill-child)
[ "$(id -u)" -eq 0 ] || flags=(-r "${flags[@]}")
export VELKOR_IN_NETNS=1
exec unshare "${flags[@]}" -- bash -c 'ip link set lo up && cd "$0" && exec "$@"' "$here" "$@"
