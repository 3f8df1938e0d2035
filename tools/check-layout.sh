#!/usr/bin/env bash
# Checks that the layers of the tree keep to what they may use:
#
#   application  The code under src/ that is not test code includes neither a
#                control header of the simulated machine ("simcontrol/...")
#                nor any other header of the simulation backend (platform/sim),
#                and no target of it links zarvo_sim_control. Test code under
#                src/: *_test.cc, *_testutil.h, *_test_util.h, *_fixture.h and
#                everything below a testing/ folder.
#   platform     Nothing under platform/ includes a header from src/.
#   base         Nothing under base/ includes a header from platform/ or src/.
#
# Every breach is listed. Exit status: 0 when no rule is broken, 1 otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

sources=(--include='*.cc' --include='*.h' --include='*.cpp' --include='*.hpp' --include='*.inc')

# Input of the include rules, one record a line:
#   F <path>                    a file of src/ or platform/
#   I <path>:<line>:<text>      an #include line of a source file
include_facts() {
  find src platform base -type f | sed 's/^/F /'
  grep -rnE "${sources[@]}" '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' src platform base | sed 's/^/I /' || true
}

include_breaches=$(include_facts | awk '
  # The path made of `dir` and a relative `name`, with "." and ".." resolved.
  function joined(dir, name,    parts, n, i, out, k, stack) {
    n = split(dir "/" name, parts, "/")
    k = 0
    for (i = 1; i <= n; i++) {
      if (parts[i] == "" || parts[i] == ".") continue
      if (parts[i] == "..") { if (k > 0) k--; continue }
      stack[++k] = parts[i]
    }
    out = ""
    for (i = 1; i <= k; i++) out = out (i > 1 ? "/" : "") stack[i]
    return out
  }
  function is_test_code(path) {
    return path ~ /_test\.cc$/ || path ~ /_testutil\.h$/ || path ~ /_test_util\.h$/ ||
           path ~ /_fixture\.h$/ || path ~ /\/testing\//
  }
  $1 == "F" { exists[substr($0, 3)] = 1; next }
  $1 == "I" {
    record = substr($0, 3)
    split(record, fields, ":")
    file = fields[1]; line = fields[2]
    name = record
    sub(/^[^"<]*["<]/, "", name); sub(/[">].*$/, "", name)
    dir = file; sub(/\/[^\/]*$/, "", dir)
    relative = joined(dir, name)
    if (file ~ /^src\// && !is_test_code(file)) {
      if (name ~ /^simcontrol\// || name ~ /platform\/sim\// || exists["platform/sim/" name] ||
          exists["platform/sim/control/include/" name] || (exists[relative] && relative ~ /^platform\/sim\//))
        printf "A %s:%s: application code includes the simulation header \"%s\"\n", file, line, name
    }
    if (file ~ /^(platform|base)\//) {
      if (exists["src/" name] || name ~ /^src\// || (exists[relative] && relative ~ /^src\//))
        printf "P %s:%s: the %s layer includes \"%s\" from src/\n", file, line, substr(file, 1, index(file, "/") - 1), name
    }
    if (file ~ /^base\//) {
      if (name ~ /^platform\// || name ~ /^simcontrol\// || (exists[relative] && relative ~ /^platform\//))
        printf "P %s:%s: the base layer includes \"%s\" from platform/\n", file, line, name
    }
  }')

# Targets of src/ that link the control target: only tests and test helpers
# (zarvo_test, zarvo_platform_test, a target named *_test or *_testing) may.
link_breaches=$(find src \( -name CMakeLists.txt -o -name '*.cmake' \) -print0 | xargs -0 -r awk '
  FNR == 1 { depth = 0; command = ""; target = "" }
  # The command a line belongs to, followed across continuation lines.
  depth == 0 && match($0, /^[[:space:]]*[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(/) {
    command = substr($0, RSTART, RLENGTH)
    gsub(/[[:space:](]/, "", command)
    split(substr($0, RSTART + RLENGTH), words, /[[:space:])]+/)
    target = words[1]
  }
  {
    text = $0
    sub(/#.*/, "", text)
    if (text ~ /(^|[[:space:](])zarvo_sim_control([[:space:])]|$)/ &&
        command != "zarvo_test" && command != "zarvo_platform_test" &&
        target !~ /_test$/ && target !~ /_testing$/)
      printf "A %s:%d: a target of the application links zarvo_sim_control\n", FILENAME, FNR
    depth += gsub(/\(/, "(", text) - gsub(/\)/, ")", text)
    if (depth < 0) depth = 0
  }')

report=$(printf '%s\n%s\n' "$include_breaches" "$link_breaches" | grep -v '^$' | sort || true)
application=$(grep -c '^A ' <<<"$report" || true)
platform=$(grep -c '^P ' <<<"$report" || true)
if [[ -n $report ]]; then
  sed 's/^[AP] /check-layout: /' <<<"$report" >&2
fi

if ((application > 0 || platform > 0)); then
  echo "check-layout: the layers are broken (see above)" >&2
  exit 1
fi
echo "check-layout: ok"
