#!/usr/bin/env bash
# Runs the program and the plain sequential reference loop (reference_loop:
# one term after another, every step in x87 extended precision and stored
# as a double) on the same sums, one after the other, and prints both
# times, their ratio and whether the two outputs agree: the same result
# text, or an overflow in both.
#
# Usage: bench/compare.sh [BUILD_DIR ["M N" ...]]   BUILD_DIR defaults to
# build/release (holding powersum and bench/reference_loop); the cases
# default to the list below. The whole default run takes a few minutes,
# nearly all of it in the reference loop.
set -euo pipefail

build=${1:-build/release}
program=$build/powersum
reference=$build/bench/reference_loop
for binary in "$program" "$reference"; do
  [[ -x $binary ]] || { echo "missing $binary: build it first" >&2; exit 2; }
done

# m and n of each sum: the largest n for small and large exponents, and for
# m = 33 the last n whose sum fits and the first that overflows.
cases=(
  "1 2147483647" "2 2147483647" "3 2147483647" "10 2147483647" "32 2147483647"
  "33 1292286063" "33 1292286064"
)
if (($# > 1)); then cases=("${@:2}"); fi

seconds() { date +%s.%N; }

source "$(dirname "$0")/outcome.sh"

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores"
printf '%-4s %-11s %10s %12s %8s  %-6s %s\n' m n program_s reference_s ratio agree result
all_agree=yes
for case in "${cases[@]}"; do
  read -r m n <<<"$case"
  start=$(seconds)
  program_output=$(printf '%s\r\n%s\r\n0\r\n' "$m" "$n" | "$program" || true)
  middle=$(seconds)
  reference_output=$("$reference" "$m" "$n" || true)
  end=$(seconds)
  program_result=$(program_outcome "$program_output")
  reference_result=$(reference_outcome "$reference_output")
  agree=yes
  if [[ -z $program_result || $program_result != "$reference_result" ]]; then
    agree=NO
    all_agree=no
  fi
  read -r program_time reference_time ratio < <(awk -v a="$start" -v b="$middle" -v c="$end" \
    'BEGIN { p = b - a; r = c - b; printf "%.3f %.3f %.1f\n", p, r, r / p }')
  printf '%-4s %-11s %10s %12s %8s  %-6s %s\n' "$m" "$n" "$program_time" "$reference_time" \
    "$ratio" "$agree" "$program_result"
  if [[ $agree == NO ]]; then echo "     reference: $reference_result"; fi
done
echo "all outputs agree: $all_agree"
[[ $all_agree == yes ]]
