#!/usr/bin/env bash
# Builds a page with ui/'s build configuration and writes the embedded asset table from it.
# Several build folders may share one checkout, so pages are built under a lock.
#
#   build_ui.sh UI_DIR EMBED_TOOL OUTPUT.cpp STAMP                          the app's page, into ui/dist
#   build_ui.sh UI_DIR EMBED_TOOL OUTPUT.cpp STAMP PAGE_DIR DIST NAMESPACE  another page (tests)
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
if [ $# -eq 4 ]; then
  npm run --silent build >/dev/null
  "$embed" dist "$out"
else
  page=$5 dist=$6 namespace=$7
  npx vite build "$page" --config "$ui/vite.config.ts" --outDir "$dist" --emptyOutDir --logLevel warn
  "$embed" "$dist" "$out" "$namespace"
fi
touch "$stamp"
