#!/usr/bin/env bash
# One long scripted session of the program under valgrind's memcheck: every
# kind of line (decimal and hexadecimal answers, blank and empty lines,
# lines ending in CR alone, negative limits, exponent-form results, a sum
# long enough for the second thread), once to a normal end and once to each
# fatal report. Any memory error, or a definite leak, fails it.
#
#   tests/valgrind/session.sh path/to/powersum
set -euo pipefail

program=${1:?usage: session.sh path/to/powersum}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The dialogue's lines, CR LF ended: 2000 cycles of small sums, then the
# larger cases.
{
  for ((i = 0; i < 2000; i++)); do
    m=$((i % 40 + 1))
    n=$((i % 300 - 20))
    case $((i % 5)) in
      0) printf '%d\r\n%d\r\n' "$m" "$n" ;;
      1) printf '  $%x\r\n\t0x%x extra words\r\n' "$m" "$((n < 0 ? 0 : n))" ;;
      2) printf '\r\n\r\n%d\r%d\r\n' "$m" "$n" ;;
      3) printf '+%d\r\n%s%d\r\n' "$m" '0000' "$((n < 0 ? 0 : n))" ;;
      4) printf 'X%X\r\n-%d\r\n' "$m" "$((i % 7))" ;;
    esac
  done
  printf '1\r\n1000000\r\n'   # long enough for a second thread
  printf '30\r\n1000\r\n'     # exponent form
  printf '2\r\n-2147483648\r\n'
} >"$work/session"

run() { # name, expected status, input file
  local status=0
  valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    --show-leak-kinds=definite "$program" <"$3" >"$work/$1.out" 2>"$work/$1.err" || status=$?
  if [[ $status -ne $2 ]]; then
    echo "valgrind session '$1': exit status $status, expected $2" >&2
    cat "$work/$1.err" >&2
    return 1
  fi
  if [[ -s "$work/$1.err" ]]; then
    echo "valgrind session '$1' reported:" >&2
    cat "$work/$1.err" >&2
    return 1
  fi
}

cp "$work/session" "$work/normal"
printf '0\r\n' >>"$work/normal"
cp "$work/session" "$work/invalid"
printf '12abc\r\n' >>"$work/invalid"
cp "$work/session" "$work/overflow"
printf '1024\r\n2\r\n' >>"$work/overflow"

run normal 0 "$work/normal"
run invalid 1 "$work/invalid"
run overflow 1 "$work/overflow"

results=$(grep -c $'\x81\x6A\x81\x81\x20' "$work/normal.out" || true)
if [[ $results -ne 2003 ]]; then
  echo "valgrind session: $results result lines, expected 2003" >&2
  exit 1
fi
grep -q 'EInOutError' "$work/invalid.out"
grep -q 'EOverflow' "$work/overflow.out"
echo "valgrind session: 3 runs, 2003 result lines, no memory errors"
