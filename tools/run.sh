#!/usr/bin/env bash
# The main job: builds everything, makes a simulated Windows machine, installs
# the updater into it and runs it there, then installs the shadow-copy service,
# starts it through the machine's service manager, has a desktop client copy a
# file through it over TLS, and stops it.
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

echo "== Ensuring the scheduled tasks as SYSTEM"
cp "$build_dir/src/update/windows/zarvoupdate/taskmanager/taskmanager_tool" "$install_dir/taskmanager_tool.exe"
"$machine_tool" run "$machine" --as SYSTEM -- 'C:\Program Files\Kestrune\taskmanager_tool.exe' \
  "$demo/taskmanager.json" ensure-all-users
echo "result: $(cat "$demo/taskmanager.json")"
"$machine_tool" tasks "$machine"
maintain=$("$machine_tool" tasks "$machine" | awk '$1 ~ /\\Maintain$/ {print $1; exit}')
"$machine_tool" task show "$machine" "$maintain"

echo "== Installing the shadow-copy service"
short=${updater_name%Update.exe}
vss_exe="${short}VSS.exe"
vss_service="${short}VSSService"
cp "$build_dir/src/cmd/ZarvoVSS" "$install_dir/$vss_exe"
# Windows' own Volume Shadow Copy service, which the copy asks to be running.
vssvc=$("$machine_tool" path "$machine" 'C:\Windows\System32\vssvc.exe')
cp "$build_dir/tests/fakes/fake_service" "$vssvc"
"$machine_tool" service add "$machine" VSS 'C:\Windows\System32\vssvc.exe'
"$machine_tool" service add "$machine" "$vss_service" "C:\\Program Files\\Kestrune\\$vss_exe"
client=$("$machine_tool" path "$machine" 'C:\Program Files\Kestrune\vss_client.exe')
cp "$build_dir/tests/fakes/vss_client/vss_client" "$client"

echo "== Starting $vss_service"
"$machine_tool" service start "$machine" "$vss_service"
"$machine_tool" service list "$machine"
record=$(find "$machine/drives/C/ProgramData" -path '*ServiceDiscovery/vss' | head -n1)
echo "discovery record: $(cat "$record")"

echo "== Copying a file through the service as alice"
printf 'a file of alice\n' > "$("$machine_tool" path "$machine" 'C:\Users\alice\Documents\notes.txt')"
"$machine_tool" run "$machine" --as alice -- 'C:\Program Files\Kestrune\vss_client.exe' \
  'C:\Users\alice\Documents\ping.txt' ping
"$machine_tool" run "$machine" --as alice -- 'C:\Program Files\Kestrune\vss_client.exe' \
  'C:\Users\alice\Documents\copy-result.txt' copy \
  'C:\Users\alice\Documents\notes.txt' 'C:\Users\alice\Desktop\notes-copy.txt'
echo "result: $(cat "$("$machine_tool" path "$machine" 'C:\Users\alice\Documents\copy-result.txt')")"
echo "copy holds: $(cat "$("$machine_tool" path "$machine" 'C:\Users\alice\Desktop\notes-copy.txt')")"

echo "== Stopping $vss_service"
"$machine_tool" service stop "$machine" "$vss_service"
"$machine_tool" service list "$machine"
"$machine_tool" service stop "$machine" VSS
echo "== The service's log"
cat "$(find "$machine/drives/C/ProgramData" -name zarvo-vss.log | head -n1)"
