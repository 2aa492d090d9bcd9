#!/usr/bin/env bash
# Installs the harness's npm packages (playwright-core only; the browser is Debian's chromium)
# into a folder outside the source tree, once per lock file. Needs the npm registry, so call it
# before entering an isolated network. Prints the node_modules path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-${VELKOR_E2E_NODE_DIR:-$here/../../build/e2e-node}}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
exec 9>"$dir/.lock"
flock 9
if ! cmp -s "$here/package-lock.json" "$dir/package-lock.json" || [ ! -d "$dir/node_modules/playwright-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$dir/"
  (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >&2)
fi
echo "$dir/node_modules"
