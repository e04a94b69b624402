#!/usr/bin/env bash
# The program on every kernel this processor runs, forced one at a time
# (POWERSUM_KERNEL), natively and as the Windows .exe under Wine, against
# the plain sequential x87 loop (bench/reference_loop), in one run: for each
# m, in rounds, the loop and then every program and kernel on the same sum.
# Prints a Markdown table of whole-process wall times (each the median of
# its rounds), each with the loop's time over the program's, and fails when
# an output differs from the loop's.
#
# Then, where build/aarch64/powersum, qemu-aarch64 and the aarch64 cross
# compiler are found, the program built for 64-bit ARM against the plainest
# double loop (bench/double_loop.cpp, compiled here for ARM), both under
# qemu-aarch64, on a shorter sum; the ARM program's outputs must be those of
# the native one.
#
# Usage: bench/kernels.sh [LINUX_BUILD [WINDOWS_EXE]]
#   LINUX_BUILD  default build/release (powersum, bench/reference_loop,
#                bench/kernel_names)
#   WINDOWS_EXE  default build/windows-x86_64/powersum.exe; skipped when
#                missing or when Wine is not installed
# Environment: POWERSUM_BENCH_N (default 2147483647), POWERSUM_BENCH_M
# (default "1 2 3 10"), POWERSUM_BENCH_ROUNDS (default 3),
# POWERSUM_BENCH_ARM_N (default 16777216), POWERSUM_BENCH_ARM_BUILD
# (default build/aarch64), WINEPREFIX (default build/wine-prefix).
# The Windows program runs the kernels of the Linux list: the same
# processor, and the same kernels compiled into both.
set -euo pipefail

build=${1:-build/release}
exe=${2:-build/windows-x86_64/powersum.exe}
n=${POWERSUM_BENCH_N:-2147483647}
rounds=${POWERSUM_BENCH_ROUNDS:-3}
read -r -a exponents <<<"${POWERSUM_BENCH_M:-1 2 3 10}"
wine=${POWERSUM_WINE:-/usr/lib/wine/wine64}

for binary in "$build/powersum" "$build/bench/reference_loop" "$build/bench/kernel_names"; do
  [[ -x $binary ]] || { echo "missing $binary: build it first" >&2; exit 2; }
done
source "$(dirname "$0")/outcome.sh"
mapfile -t kernels < <("$build/bench/kernel_names")

programs=(linux)
if [[ -f $exe && -x $wine ]]; then
  programs+=(windows)
  export WINEPREFIX=${WINEPREFIX:-$PWD/build/wine-prefix} WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # Wine's first start sets up the prefix: not to be timed. Wine's server
  # otherwise ends a few seconds after the last program, and starting it
  # again (about a second) would be timed with the next run: it is kept
  # running for the bench and stopped at the end.
  wineserver=$(dirname "$wine")/wineserver
  [[ -x $wineserver ]] || wineserver=wineserver
  "$wineserver" -p || true
  trap '"$wineserver" -k 2>/dev/null || true' EXIT
  printf '0\r\n' | "$wine" "$exe" >/dev/null 2>&1 || true
fi

seconds() { date +%s.%N; }
milliseconds() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%d", (b - a) * 1000 }'; }

# Runs the program `which` on kernel `kernel` for m and n; sets
# elapsed_ms, the program's run alone (not the reading of its output, which
# takes a few processes of its own), and outcome.
run_program() {
  local which=$1 kernel=$2 m=$3 start output
  local command=("$build/powersum")
  [[ $which == windows ]] && command=("$wine" "$exe")
  start=$(seconds)
  output=$(printf '%s\r\n%s\r\n0\r\n' "$m" "$n" | POWERSUM_KERNEL=$kernel "${command[@]}" 2>/dev/null ||
    true)
  elapsed_ms=$(milliseconds "$start")
  outcome=$(program_outcome "$output")
}

# The median of whole numbers of milliseconds, as seconds.
median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] / 1000 }'
}

# Each m in rounds: the loop, then every program and kernel, once per
# round, so that a drift of the machine's speed reaches both sides alike;
# each cell is the median of its rounds.
declare -A cell times
all_agree=yes
for m in "${exponents[@]}"; do
  for ((round = 0; round < rounds; round++)); do
    start=$(seconds)
    reference_output=$("$build/bench/reference_loop" "$m" "$n" || true)
    times[loop, $m]+=" $(milliseconds "$start")"
    expected=$(reference_outcome "$reference_output")
    for which in "${programs[@]}"; do
      for kernel in "${kernels[@]}"; do
        run_program "$which" "$kernel" "$m"
        times[$which $kernel, $m]+=" $elapsed_ms"
        if [[ -z $outcome || $outcome != "$expected" ]]; then
          cell[$which $kernel, $m]=" DIFFERS: $outcome"
          all_agree=no
        fi
      done
    done
  done
  # shellcheck disable=SC2086 # the times are words
  reference_time=$(median ${times[loop, $m]})
  cell[loop, $m]="$reference_time s"
  for which in "${programs[@]}"; do
    for kernel in "${kernels[@]}"; do
      # shellcheck disable=SC2086
      elapsed=$(median ${times[$which $kernel, $m]})
      ratio=$(awk -v r="$reference_time" -v p="$elapsed" 'BEGIN { printf "%.1f", r / p }')
      cell[$which $kernel, $m]="$elapsed s ($ratio×)${cell[$which $kernel, $m]:-}"
    done
  done
done

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores; n = $n"
echo
header="| program | kernel |"
rule="| --- | --- |"
for m in "${exponents[@]}"; do
  header+=" m = $m |"
  rule+=" ---: |"
done
echo "$header"
echo "$rule"
row="| plain x87 loop | |"
for m in "${exponents[@]}"; do row+=" ${cell[loop, $m]} |"; done
echo "$row"
for which in "${programs[@]}"; do
  label="Linux x86-64"
  [[ $which == windows ]] && label="Windows .exe, Wine"
  for kernel in "${kernels[@]}"; do
    row="| $label | $kernel |"
    for m in "${exponents[@]}"; do row+=" ${cell[$which $kernel, $m]} |"; done
    echo "$row"
  done
done
echo
echo "all outputs agree with the loop: $all_agree"

# 64-bit ARM under qemu-aarch64.
arm_build=${POWERSUM_BENCH_ARM_BUILD:-build/aarch64}
arm_n=${POWERSUM_BENCH_ARM_N:-16777216}
if [[ -x $arm_build/powersum ]] && command -v qemu-aarch64 >/dev/null &&
  command -v aarch64-linux-gnu-g++ >/dev/null; then
  loop=$(mktemp -d)/double_loop
  aarch64-linux-gnu-g++ -O2 -o "$loop" "$(dirname "$0")/double_loop.cpp"
  arm=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
  echo
  echo "64-bit ARM under $(qemu-aarch64 --version | head -n 1); n = $arm_n"
  echo
  echo "| m | plain double loop | program | ratio | same output as x86-64 |"
  echo "| ---: | ---: | ---: | ---: | --- |"
  for m in "${exponents[@]}"; do
    start=$(seconds)
    "${arm[@]}" "$loop" "$m" "$arm_n" >/dev/null
    loop_time=$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { printf "%.2f", b - a }')
    start=$(seconds)
    output=$(printf '%s\r\n%s\r\n0\r\n' "$m" "$arm_n" | "${arm[@]}" "$arm_build/powersum" 2>/dev/null || true)
    elapsed=$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { printf "%.2f", b - a }')
    native=$(printf '%s\r\n%s\r\n0\r\n' "$m" "$arm_n" | "$build/powersum" 2>/dev/null || true)
    same=yes
    if [[ $(program_outcome "$output") != "$(program_outcome "$native")" ]]; then
      same=no
      all_agree=no
    fi
    ratio=$(awk -v r="$loop_time" -v p="$elapsed" 'BEGIN { printf "%.1f", r / p }')
    echo "| $m | $loop_time s | $elapsed s | $ratio× | $same |"
  done
  rm -rf "$(dirname "$loop")"
fi
[[ $all_agree == yes ]]
