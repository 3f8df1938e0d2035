#!/usr/bin/env bash
# Compares the compiled schemas with the reference tables using the shared
# schema-check tool (found at ../shared beside the repository). Without the
# tool the check is skipped, except in CI (the variable CI set, as CI=true),
# where a missing tool fails the check.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}
shared="$here/../shared"
checker="$shared/tools/schema-check/schema-check"

if [[ ! -f "$checker" ]]; then
  if [[ -n "${CI:-}" && "${CI}" != false ]]; then
    echo "check-schemas: $checker not found; the schemas cannot be checked in CI" >&2
    exit 1
  fi
  echo "check-schemas: $checker not found; skipping" >&2
  exit 0
fi
cmake --build "$build_dir" --target zarvo_proto_descriptors >/dev/null
files=$(sed -n '/^set(ZARVO_PROTO_FILES/,/^)/p' "$here/proto/CMakeLists.txt" | grep -o '[^ ]*\.proto')
# The checker finds the schema tables itself.
python3 "$checker" "$build_dir/proto/schemas.pb" --only $files
