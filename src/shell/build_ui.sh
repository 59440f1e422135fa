#!/usr/bin/env bash
# Builds the page into ui/dist and writes the embedded asset table from it. Several build
# folders may share one checkout, so the page is built under a lock.
#
#   build_ui.sh UI_DIR EMBED_TOOL OUTPUT.cpp STAMP
set -euo pipefail
ui=$1 embed=$2 out=$3 stamp=$4
exec 9>"$ui/.build.lock"
flock 9
cd "$ui"
installed=node_modules/.tavrino-lock
if [ ! -f "$installed" ] || ! cmp -s package-lock.json "$installed"; then
  npm ci --no-fund --no-audit
  cp package-lock.json "$installed"
fi
npm run --silent build >/dev/null
"$embed" dist "$out"
touch "$stamp"
