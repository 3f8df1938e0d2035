#!/usr/bin/env bash
# The test command: checks the layers, installs, builds, runs every test and
# checks the schemas.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}

bash "$here/tools/check-layout.sh"
bash "$here/tools/build.sh"
bash "$here/tools/check-schemas.sh"
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" --timeout 300
