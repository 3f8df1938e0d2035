#!/usr/bin/env bash
# The main job: the whole life of the desktop client on a simulated Windows
# machine with two users, alice (an administrator) and bob (a standard user).
#
#   1. a build of the client is published on a release server on loopback;
#   2. bob runs the updater's install: the elevation prompt, the elevated
#      maintenance with its progress line, the application started for him;
#   3. the machine is inspected as a person would;
#   4. a newer build is published and the Maintain task runs as SYSTEM: the
#      applications are asked, shut down, updated and started again;
#   5. the shadow-copy service copies a file in use;
#   6. the client is uninstalled and the machine rebooted: nothing is left;
#   7. a summary of the steps; the exit code is non-zero when a step failed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}

bash "$here/tools/build.sh"
zm="$build_dir/tools/zarvo-machine/zarvo-machine"
fixture="$build_dir/tools/release-fixture/release-fixture"
eval "$("$zm" brand)"

demo="$build_dir/demo"
rm -rf "$demo"
mkdir -p "$demo"
machine="$demo/machine"
export ZARVO_MACHINE="$machine"

root="C:\\Program Files\\$data_folder_name\\Update"
updater="$root\\$updater_name"
data="$root\\Data"
script='C:\FakeDesktopApp\script.json'
journal='C:\FakeDesktopApp\journal.jsonl'
host() { "$zm" path "$machine" "$1"; }

server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; fi
  if [[ -d "$machine" ]]; then
    for vss in "$vss_service_name" VSS; do "$zm" service stop "$machine" "$vss" >/dev/null 2>&1 || true; done
    # The applications of the users are real processes: end them with the
    # demo, by the process ids the machine lists for its own programs (those
    # with a Windows image path); nothing else on the host is touched.
    local pids=()
    mapfile -t pids < <("$zm" ps "$machine" 2>/dev/null | awk 'NR > 1 && / [A-Za-z]:\\/ {print $1}')
    if ((${#pids[@]} > 0)); then kill "${pids[@]}" 2>/dev/null || true; fi
  fi
}
trap cleanup EXIT

# ---- Step bookkeeping: each step prints what it checks; the summary lists them.
summary=()
failed=0
step_ok=1
check() {
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "   ok    $what"
  else
    echo "   FAIL  $what"
    step_ok=0
  fi
}
abort=""  # set when a step leaves nothing for the later ones to do
step() {
  local name=$1
  shift
  echo
  echo "=== $name"
  if [[ -n "$abort" ]]; then
    echo "   not run: $abort"
    summary+=("$(printf '%-58s %-7s' "$name" skipped)")
    failed=1
    return
  fi
  step_ok=1
  local start end
  start=$(date +%s%N)
  "$@" || step_ok=0
  end=$(date +%s%N)
  local result=ok
  if [[ $step_ok -ne 1 ]]; then
    result=FAILED
    failed=1
  fi
  summary+=("$(printf '%-58s %-7s %6.1f s' "$name" "$result" "$(((end - start) / 1000000))e-3")")
}

# ---- Helpers that read the machine.
exists() { [[ -e "$(host "$1")" ]]; }
missing() { [[ ! -e "$(host "$1")" ]]; }
current_version() {
  /usr/bin/python3 -c 'import base64, json, sys; v = json.loads(base64.b64decode(open(sys.argv[1], "rb").read()))["Version"]; print("%d.%d.%d.%d" % (v["Major"], v["Minor"], v["Hotfix"], v["Build"]))' \
    "$(host "$data\\Current.json")"
}
is_current() { [[ "$(current_version)" == "$1" ]]; }
sid_of() { "$zm" show "$machine" | awk -v n="$1" '$1 == "account:" && $3 ~ ("\\\\" n "$") {print $2}'; }
journal_count() { grep -c -- "$1" "$(host "$journal")" 2>/dev/null || true; }
app_runs_as() { "$zm" ps "$machine" | grep -i -- "$app_exe_name" | grep -q -- "\\\\$1 "; }
reg_value() { "$zm" reg "$machine" get "$1" "$2" 2>/dev/null; }
reg_has() { reg_value "$1" "$2" | grep -q -- "$3"; }
log_has() { grep -q -- "$2" "$(host "$program_data\\update.$1.log")" 2>/dev/null; }
wait_for() {  # wait_for SECONDS COMMAND...: polls until COMMAND succeeds
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
program_data="C:\\ProgramData\\$data_folder_name"

# ---- 1. A machine and a published build.
publish() {  # publish VERSION
  "$fixture" client-build --folder "$demo/builds/$1" --version "$1" --exe "$app_exe_name" \
    --app "$build_dir/tests/fakes/fake_desktop_app/fake_desktop_app" --daemon "$build_dir/tests/fakes/fake_process" >/dev/null
  "$fixture" publish --tree "$demo/tree" --folder "$demo/builds/$1" --key "$release_key" --channel "$channel" \
    --version "$1" >/dev/null
  echo "published $1: $(cd "$demo/builds/$1" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')"
}
step_publish() {
  "$zm" create "$machine" --admin alice --user bob --logon alice
  "$zm" logon "$machine" bob >/dev/null
  "$zm" show "$machine"
  publish 26.8.7.1
  # The channel's updater is this one: no self-update is due.
  printf 'bootstrapper of %s\n' "$version" >"$demo/Setup.exe"
  "$fixture" bootstrapper --tree "$demo/tree" --key "$release_key" --channel "$channel" --version "$version" \
    "$demo/Setup.exe" >/dev/null
  local port=${release_server##*:}
  /usr/bin/python3 "$here/tests/fakes/release_server/release_server.py" --root "$demo/tree" --port "$port" \
    --log "$demo/release-requests.jsonl" >"$demo/release-server.out" 2>&1 &
  server_pid=$!
  check "release server listens on $release_server" wait_for 10 grep -q PORT "$demo/release-server.out"
  if [[ $step_ok -ne 1 ]]; then
    cat "$demo/release-server.out"
    abort="no release server"
  fi

  echo "installing $updater_name into $root"
  mkdir -p "$(host "$root")"
  cp "$build_dir/src/cmd/ZarvoUpdate" "$(host "$updater")"
  cp "$build_dir/tests/fakes/molvest/molvest" "$(host "$root\\Molvest.exe")"
  mkdir -p "$(host 'C:\FakeDesktopApp')"
  echo '{"query_ok": true, "users": {"alice": {"was_active": true}}}' >"$(host "$script")"
  check "updater in place" exists "$updater"
}

# ---- 2. bob installs the client.
step_install() {
  echo "bob runs: $updater -install"
  "$zm" run "$machine" --as bob -- "$updater" -install
  echo "the elevation prompt is answered with alice's credentials; the elevated maintenance runs:"
  "$zm" wait "$machine" "$updater_name" --timeout 300
  check "the build is downloaded into Data\\26.8.7.1" exists "$data\\26.8.7.1\\$app_exe_name"
  check "Current holds 26.8.7.1" is_current 26.8.7.1
  check "the progress window reached 100 %" bash -c "'$zm' windows '$machine' | grep -q '100 (0..100)'"
  check "the Maintain task exists" bash -c "'$zm' tasks '$machine' | grep -q '\\\\$data_folder_name\\\\Maintain'"
  local clsid
  for clsid in $shellext_clsids; do
    check "the shell extension's class $clsid is registered" \
      "$zm" reg "$machine" list "HKLM\\SOFTWARE\\Classes\\CLSID\\$clsid\\InProcServer32"
  done
  check "bob's application runs" wait_for 20 app_runs_as bob
  check "the pending-apps file is consumed" missing "$program_data\\apps.txt"
}

# ---- 3. A look inside.
step_inspect() {
  echo "-- the progress window:"
  "$zm" windows "$machine"
  echo "-- the task folder:"
  "$zm" tasks "$machine"
  echo "-- Current ($(host "$data\\Current")):"
  (cd "$(host "$data\\Current")" && find . -type f | sed 's|^\./||' | sort)
  echo "-- Current.json (stored base64-encoded), its version: $(current_version)"
  local bob_sid
  bob_sid=$(sid_of bob)
  echo "-- bob's registry values (HKU\\$bob_sid\\$registry_root\\Services):"
  "$zm" reg "$machine" get "HKU\\$bob_sid\\$registry_root\\Services\\Shellex" || true
  "$zm" reg "$machine" get "HKU\\$bob_sid\\$registry_root\\Services\\Update" || true
  echo "-- the running processes:"
  "$zm" ps "$machine"
  check "bob's pipe names are written" reg_has "HKU\\$bob_sid\\$registry_root\\Services\\Shellex" QueryPipe "_Query"
  check "bob is marked ready" reg_has "HKU\\$bob_sid\\$registry_root\\Services\\Update" Ready true
}

# ---- 4. An update through the Maintain task.
step_update() {
  echo "alice starts her application too:"
  "$zm" run "$machine" --as alice -- "$updater" -launch
  check "alice's application runs" wait_for 20 app_runs_as alice
  publish 26.8.7.2
  local before
  before=$(journal_count '"method":"Shutdown"')
  echo "the Maintain task runs as SYSTEM:"
  "$zm" task run "$machine" "\\$data_folder_name\\Maintain"
  wait_for 10 bash -c "'$zm' ps '$machine' | grep -qi '$updater_name'" || true
  "$zm" wait "$machine" "$updater_name" --timeout 300
  check "both applications were asked and shut down" \
    bash -c "[[ \$(grep -c '\"method\":\"Shutdown\"' '$(host "$journal")') -ge $((before + 2)) ]]"
  check "Current holds 26.8.7.2" is_current 26.8.7.2
  check "the older build is removed" missing "$data\\26.8.7.1"
  check "alice's application runs again" wait_for 30 app_runs_as alice
  check "bob's application runs again" wait_for 30 app_runs_as bob
  echo "a second maintenance run checks that both answer with the new version:"
  "$zm" run "$machine" --as SYSTEM -- "$updater" -maintain
  check "both applications answer 26.8.7.2" \
    bash -c "[[ \$(grep -c 'App version=26.8.7.2 running and responding' '$(host "$program_data\\update.S-1-5-18.log")') -ge 2 ]]"
  grep 'App version=' "$(host "$program_data\\update.S-1-5-18.log")" | tail -n 2
}

# ---- 5. The shadow-copy service.
step_vss() {
  local short=${updater_name%Update.exe}
  local vss_exe="${short}VSS.exe"
  cp "$build_dir/src/cmd/ZarvoVSS" "$(host "$root\\$vss_exe")"
  # Windows' own Volume Shadow Copy service, which the copy asks to be running.
  cp "$build_dir/tests/fakes/fake_service" "$(host 'C:\Windows\System32\vssvc.exe')"
  "$zm" service add "$machine" VSS 'C:\Windows\System32\vssvc.exe'
  "$zm" service add "$machine" "$vss_service_name" "$root\\$vss_exe"
  cp "$build_dir/tests/fakes/vss_client/vss_client" "$(host "$root\\vss_client.exe")"
  "$zm" service start "$machine" "$vss_service_name"
  "$zm" service list "$machine"
  # The service writes its discovery record once it serves; read it only then.
  find_record() { find "$machine/drives/C/ProgramData" -path '*ServiceDiscovery/vss' -size +0 | grep -q .; }
  check "the service published its discovery record" wait_for 30 find_record
  echo "discovery record: $(cat "$(find "$machine/drives/C/ProgramData" -path '*ServiceDiscovery/vss' | head -n1)")"
  printf 'a file of alice\n' >"$(host 'C:\Users\alice\Documents\notes.txt')"
  "$zm" run "$machine" --as alice -- "$root\\vss_client.exe" 'C:\Users\alice\Documents\copy-result.txt' copy \
    'C:\Users\alice\Documents\notes.txt' 'C:\Users\alice\Desktop\notes-copy.txt'
  echo "result: $(cat "$(host 'C:\Users\alice\Documents\copy-result.txt')")"
  check "the copy holds the file's content" grep -q 'a file of alice' "$(host 'C:\Users\alice\Desktop\notes-copy.txt')"
}

# ---- 6. Uninstall and reboot.
step_uninstall() {
  echo "alice runs (elevated): $updater -uninstall"
  "$zm" run "$machine" --as alice --elevated -- "$updater" -uninstall
  check "uninstall logged its end" log_has "$(sid_of alice)" "Uninstall complete!"
  echo "-- the reboot carries out the deletes scheduled for it:"
  "$zm" reboot "$machine"
  check "the install folder is gone" missing "C:\\Program Files\\$data_folder_name"
  check "Data is gone" missing "$data"
  check "the task folder is gone" bash -c "! '$zm' tasks '$machine' | grep -q '\\\\$data_folder_name\\\\'"
  check "the machine's registry root is gone" bash -c "! '$zm' reg '$machine' list 'HKLM\\$registry_root' >/dev/null 2>&1"
  local user sid
  for user in alice bob; do
    sid=$(sid_of "$user")
    check "$user's registry root is gone" bash -c "! '$zm' reg '$machine' list 'HKU\\$sid\\$registry_root' >/dev/null 2>&1"
    check "$user's AppData folder is gone" missing "C:\\Users\\$user\\AppData\\Roaming\\$data_folder_name"
  done
  check "no application runs" bash -c "! '$zm' ps '$machine' | grep -qi '$app_exe_name'"
}

step "1. Publish build 26.8.7.1 on $release_server" step_publish
step "2. bob installs the client (ZarvoUpdate -install)" step_install
step "3. A look inside the machine" step_inspect
step "4. Build 26.8.7.2 applied by the Maintain task" step_update
step "5. The shadow-copy service copies a file in use" step_vss
step "6. Uninstall, then reboot" step_uninstall

echo
echo "=== Summary"
printf '%-58s %-7s %8s\n' STEP RESULT TIME
for line in "${summary[@]}"; do echo "$line"; done
exit "$failed"
