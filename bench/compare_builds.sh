#!/usr/bin/env bash
# Two builds of the program on the same sums in one run, for a change to
# the fast sum: for each m, in rounds, the one build and then the other
# (so that a drift of a shared machine's speed reaches both alike), each on
# every kernel named. Prints a Markdown table of the fastest round of each,
# as wall seconds and nanoseconds per term, with the second build's time
# over the first's, and the same for the processor time (user and system,
# both threads), which a busy machine disturbs less; fails when their
# outputs differ.
#
# Usage: bench/compare_builds.sh BEFORE_BUILD AFTER_BUILD
#   each a build folder holding powersum
# Environment: POWERSUM_BENCH_N (default 2147483647), POWERSUM_BENCH_M
# (default "2 3 10 20 32"), POWERSUM_BENCH_ROUNDS (default 7),
# POWERSUM_BENCH_KERNELS (default: the one each build chooses itself).
set -euo pipefail

(($# == 2)) || { echo "usage: $0 BEFORE_BUILD AFTER_BUILD" >&2; exit 2; }
builds=("$1" "$2")
for build in "${builds[@]}"; do
  [[ -x $build/powersum ]] || { echo "missing $build/powersum: build it first" >&2; exit 2; }
done
n=${POWERSUM_BENCH_N:-2147483647}
rounds=${POWERSUM_BENCH_ROUNDS:-7}
read -r -a exponents <<<"${POWERSUM_BENCH_M:-2 3 10 20 32}"
read -r -a kernels <<<"${POWERSUM_BENCH_KERNELS:-default}"
source "$(dirname "$0")/outcome.sh"
source "$(dirname "$0")/side_by_side.sh"

for m in "${exponents[@]}"; do
  for kernel in "${kernels[@]}"; do
    side_by_side "$m" "$kernel" "${builds[0]}/powersum" -- "${builds[1]}/powersum"
  done
done

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores; n = $n; fastest of $rounds"
echo
echo "| kernel | m | wall before | wall after | after / before | processor before | processor after | after / before |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
for kernel in "${kernels[@]}"; do
  for m in "${exponents[@]}"; do
    awk -v k="$kernel" -v m="$m" -v n="$n" \
      -v wb="$(fastest "${walls[0 $kernel $m]}")" -v wa="$(fastest "${walls[1 $kernel $m]}")" \
      -v cb="$(fastest "${cpus[0 $kernel $m]}")" -v ca="$(fastest "${cpus[1 $kernel $m]}")" 'BEGIN {
      printf "| %s | %s | %.3f s (%.3f ns/term) | %.3f s (%.3f ns/term) | %.3f |", k, m, wb,
        wb * 1e9 / n, wa, wa * 1e9 / n, wa / wb
      printf " %.3f s (%.3f ns/term) | %.3f s (%.3f ns/term) | %.3f |\n", cb, cb * 1e9 / n, ca,
        ca * 1e9 / n, ca / cb }'
  done
done
echo
echo "same outputs: $same"
[[ $same == yes ]]
