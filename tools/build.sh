#!/usr/bin/env bash
# Installs what the build needs, then configures and builds everything into
# ${BUILD_DIR:-build}. Extra arguments go to cmake's configure step. In CI (the
# variable CI set, as CI=true) compiler warnings are errors.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}

ci_options=()
if [[ -n "${CI:-}" && "${CI}" != false ]]; then
  ci_options=(-DZARVO_WERROR=ON)
fi

bash "$here/tools/setup.sh"
cmake -S "$here" -B "$build_dir" -G Ninja "${ci_options[@]}" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
