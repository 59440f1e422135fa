#!/usr/bin/env bash
# Installs what is missing, builds and starts Tavrino.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -x build/tavrino ]; then
  exec build/tavrino "$@"
fi
echo "run: build/tavrino was not built" >&2
exit 1
