#!/usr/bin/env bash
# Short fuzzing runs: every libFuzzer target for a fixed time from the seed
# corpus in fuzz/corpus (which this run leaves unchanged). Any finding fails
# the run; the crashing input is left in build/fuzz/findings.
#
#   .ci/fuzz.sh [seconds per target, default 45]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
source .ci/packages.sh

# clang with its libFuzzer and sanitizer runtimes.
fuzzer_links() {
  links clang++ 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' \
    -fsanitize=fuzzer,address,undefined
}
need "clang libclang-rt-dev" fuzzer_links
install_needed
fuzzer_links

cmake --preset fuzz
cmake --build --preset fuzz

findings=build/fuzz/findings
mkdir -p "$findings"
declare -A max_len=([token_fuzzer]=64 [number_text_fuzzer]=16 [rounding_fuzzer]=24
                    [dialogue_fuzzer]=256)
failed=0
ran=0
for target in token_fuzzer number_text_fuzzer rounding_fuzzer dialogue_fuzzer; do
  binary=build/fuzz/fuzz/$target
  [[ -x $binary ]] || continue  # the x87 targets exist on x86-64 only
  corpus=$(mktemp -d)
  log=build/fuzz/$target.log
  status=0
  ASAN_OPTIONS=quarantine_size_mb=16 "$binary" -max_total_time="$seconds" \
    -max_len="${max_len[$target]}" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$corpus" "fuzz/corpus/${target%_fuzzer}" \
    >"$log" 2>&1 || status=$?
  rm -rf "$corpus"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  ran=$((ran + 1))
  if [[ $status -ne 0 ]]; then
    failed=$((failed + 1))
    echo "$target: FINDING (exit status $status) after ${runs:-?} runs"
    tail -n 40 "$log"
  else
    echo "$target: ${runs:-?} runs in ${seconds} s, no finding"
  fi
done
echo "fuzz: $((ran - failed)) passed, $failed failed"
exit $((failed > 0))
