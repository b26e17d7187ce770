#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it: the desktop window
# when there is a display, else the browser bridge on 127.0.0.1 (it prints its address).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
# Compiler caching that works across clones: paths inside this folder count as relative.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec build/release/src/main/mavikord "$@"
fi
echo "No display here: serving the page to a browser on this computer instead." >&2
exec build/release/src/main/mavikord --serve "$@"
