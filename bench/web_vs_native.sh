#!/usr/bin/env bash
# The WebAssembly program under Node side by side with the native program,
# on the same sums in one run: for each m, in rounds, the one and then the
# other (so that a drift of a shared machine's speed reaches both alike).
# Prints a Markdown table of the median round of each, as wall seconds and
# processor seconds (user and system, every thread), with Node's over the
# native one's; fails when their outputs differ. The native program uses
# its helper thread where there are two cores; the WebAssembly one has one
# thread, so the processor time is the fairer of the two ratios.
#
# Usage: bench/web_vs_native.sh [NATIVE_BUILD [WEB_BUILD]]
#   default build/release (holding powersum) and build/web (powersum.js)
# Environment: POWERSUM_BENCH_N (default 2147483647), POWERSUM_BENCH_M
# (default "2 10 32"), POWERSUM_BENCH_ROUNDS (default 5), NODE (default
# node).
set -euo pipefail

native=${1:-build/release}/powersum
web=${2:-build/web}/powersum.js
node=${NODE:-node}
[[ -x $native ]] || { echo "missing $native: build it first (release preset)" >&2; exit 2; }
[[ -f $web ]] || { echo "missing $web: build it first (web preset)" >&2; exit 2; }
n=${POWERSUM_BENCH_N:-2147483647}
rounds=${POWERSUM_BENCH_ROUNDS:-5}
read -r -a exponents <<<"${POWERSUM_BENCH_M:-2 10 32}"
source "$(dirname "$0")/outcome.sh"
source "$(dirname "$0")/side_by_side.sh"

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores;" \
  "n = $n; median of $rounds; $("$node" --version)"
echo
echo "| m | wall native | wall Node | Node / native | processor native | processor Node | Node / native |"
echo "| ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
for m in "${exponents[@]}"; do
  side_by_side "$m" default "$native" -- "$node" "$web"
  awk -v m="$m" -v wn="$(median "${walls[0 default $m]}")" -v ww="$(median "${walls[1 default $m]}")" \
    -v cn="$(median "${cpus[0 default $m]}")" -v cw="$(median "${cpus[1 default $m]}")" 'BEGIN {
    printf "| %s | %.3f s | %.3f s | %.2f | %.3f s | %.3f s | %.2f |\n", m, wn, ww, ww / wn, cn, cw,
      cw / cn }'
done
echo
echo "same outputs: $same"
[[ $same == yes ]]
