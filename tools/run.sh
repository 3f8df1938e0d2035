#!/usr/bin/env bash
# The main job: builds everything, makes a simulated Windows machine, installs
# the updater into it and runs it there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}

bash "$here/tools/build.sh"
machine_tool="$build_dir/tools/zarvo-machine/zarvo-machine"

demo="$build_dir/demo"
rm -rf "$demo"
mkdir -p "$demo"
machine="$demo/machine"
"$machine_tool" create "$machine"
export ZARVO_MACHINE="$machine"
echo "== The simulated machine"
"$machine_tool" show "$machine"

echo "== Installing the updater"
updater_name=$("$build_dir/src/cmd/ZarvoUpdate" | cut -d' ' -f1)
install_dir=$("$machine_tool" path "$machine" "C:\\Program Files\\Kestrune")
mkdir -p "$install_dir"
cp "$build_dir/src/cmd/ZarvoUpdate" "$install_dir/$updater_name"
echo "C:\\Program Files\\Kestrune\\$updater_name -> $install_dir/$updater_name"

echo "== Running the updater on the machine"
"$install_dir/$updater_name"
