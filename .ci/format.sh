#!/usr/bin/env bash
# Fails when a C++ file of the repository is not laid out as clang-format
# lays it out with the repository's .clang-format, and names each such file
# (`clang-format -i FILE` mends it).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
((${#files[@]})) || { echo "format: no C++ file found" >&2; exit 1; }
# One clang-format for every file; each place it would change is reported as
# "FILE:LINE:COLUMN: error: code should be clang-formatted".
status=0
report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1) || status=$?
mapfile -t unformatted < <(sed -nE 's/^(.*):[0-9]+:[0-9]+: error: .*clang-format.*/\1/p' <<<"$report" |
  sort -u)
if ((status != 0 && ${#unformatted[@]} == 0)); then
  echo "format: clang-format failed: $report" >&2
  exit 1
fi
if ((${#unformatted[@]})); then
  echo "format: not as clang-format $(clang-format --version | grep -oE '[0-9]+(\.[0-9]+)+' | head -n 1) lays them out:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} C++ files as clang-format lays them out"
