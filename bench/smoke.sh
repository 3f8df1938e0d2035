#!/usr/bin/env bash
# A benchmark's smoke run: runs the benchmark given (program and arguments),
# shows its output, and fails unless it ends with exit code 0 having printed
# its aims.
set -uo pipefail
out=$("$@" 2>&1)
code=$?
printf '%s\n' "$out"
if [[ $code -ne 0 ]]; then
  echo "smoke: $1 ended with exit code $code" >&2
  exit 1
fi
if ! grep -q '^aims' <<<"$out"; then
  echo "smoke: $1 printed no aims" >&2
  exit 1
fi
