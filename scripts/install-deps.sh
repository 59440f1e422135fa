#!/usr/bin/env bash
# Installs everything the build, the app and the tests need on Debian 12. Idempotent: packages
# already present are not touched, and apt runs only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config git
  # client libraries
  libpq-dev libmariadb-dev libsqlite3-dev libssh-dev libcurl4-openssl-dev libbrotli-dev
  nlohmann-json3-dev libssl-dev
  # window shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libgl1-mesa-dri
  # tests
  libgtest-dev libgmock-dev python3 brotli sqlite3 openssl
  postgresql postgresql-contrib mariadb-server mariadb-client openssh-server openssh-client
  xvfb xauth webkit2gtk-driver imagemagick xdotool
  # benchmarks (peak memory of a whole process)
  time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}" >&2
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  # Recommended packages stay on: WebKitGTK needs Mesa's drivers under Xvfb.
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}"
fi

# Node.js 20 with npm comes with the machine; Debian's npm package conflicts with it.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "install-deps: node and npm (Node.js 20) are needed to build the page" >&2
  exit 1
fi

if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.tavrino-lock
  if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-fund --no-audit)
    cp ui/package-lock.json "$stamp"
  fi
fi
