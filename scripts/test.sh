#!/usr/bin/env bash
# Installs what the tests need, builds, starts the test servers on free 127.0.0.1 ports, runs
# every suite through ctest and stops what it started, also on failure. Exits with ctest's status.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
# No include may go up a layer or into another folder's private header.
python3 scripts/check_layers.py
scripts/build.sh

tmp=$(mktemp -d /tmp/tavrino-test.XXXXXX)
chmod 755 "$tmp"
cleanup() {
  if [ -x scripts/services.sh ] || [ -f scripts/services.sh ]; then
    bash scripts/services.sh stop "$tmp" || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

if [ -f scripts/services.sh ]; then
  bash scripts/services.sh start "$tmp"
  # shellcheck disable=SC1091
  source "$tmp/env.sh"
fi

status=0
(cd "$root/build" && ctest --output-on-failure -j "${TEST_JOBS:-4}" "$@") || status=$?
exit "$status"
