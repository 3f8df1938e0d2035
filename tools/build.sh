#!/usr/bin/env bash
# Installs what the build needs, then configures and builds everything into
# ${BUILD_DIR:-build}. Extra arguments go to cmake's configure step.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}

bash "$here/tools/setup.sh"
cmake -S "$here" -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
