#!/usr/bin/env bash
# A person at a UTF-8 terminal: runs the program inside tmux, types the
# answers only once each prompt is on the screen, and compares the screen
# with the Japanese text a reader expects.
set -euo pipefail
source "$(dirname "$0")/tmux_helpers.sh"
begin_terminal_test "$@"

# A normal session: 2, 10, then 0.
start normal
wait_for_last_line "$exponent_prompt"
type_answer 2
answer_limit_then_end 10
check_screen "$(one_cycle_screen 2 10 385)"

# Input that is not a number: the two-line report, exit status 1.
start report
wait_for_last_line "$exponent_prompt"
type_answer abc
wait_for_last_line "EXIT=1"
name=$(basename "$program")
report_pattern="^EInOutErrorがモジュール $name の [0-9A-F]{8} で発生しました。$"
lines=$(screen)
first=$(sed -n '4p' <<<"$lines")
second=$(sed -n '5p' <<<"$lines")
if ! [[ "$first" =~ $report_pattern ]] || [[ "$second" != "入力値が数値ではありません." ]]; then
  echo "unexpected report:" >&2
  printf '%s\n' "$lines" >&2
  exit 1
fi
check_screen "$title

$exponent_prompt abc
$first
入力値が数値ではありません.
EXIT=1"
passed=2

# The program's texts read as UTF-8 whatever the locale says, as long as it
# names no other character set: no locale at all, the C locale, and a UTF-8
# locale that is not installed (the system cannot load it).
missing_locale=en_US.UTF-8
if locale -a 2>/dev/null | grep -qix 'en_US.utf-\{0,1\}8'; then missing_locale=xx_XX.UTF-8; fi
for environment in "-u LANG" "LANG=C" "LANG=POSIX" "LANG=$missing_locale"; do
  start "locale$passed" "env -u LC_ALL -u LC_CTYPE -u LANG $environment '$program'"
  wait_for_last_line "$exponent_prompt"
  type_answer 0
  wait_for_last_line "EXIT=0"
  check_screen "$title

$exponent_prompt 0
EXIT=0"
  passed=$((passed + 1))
done

# Ctrl+D at a prompt ends the input; the program's last line is finished
# with a line end, so what comes next starts on a line of its own.
start end_of_input
wait_for_last_line "$exponent_prompt"
keys C-d
wait_for_last_line "EXIT=0"
check_screen "$title

$exponent_prompt
EXIT=0"
passed=$((passed + 1))

# Standard output that fails: the report on standard error, readable too.
start standard_error "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$program' >/dev/full"
wait_for_last_line "EXIT=1"
lines=$(screen)
# The message (which one depends on how the failed write is named) must read
# as Japanese: characters beyond ASCII, no mark for what could not be shown.
message=$(sed -n '2p' <<<"$lines")
if ! [[ "$(sed -n '1p' <<<"$lines")" =~ $report_pattern ]] || [[ "$message" != *. ]] ||
  [[ "$message" == *'?'* || "$message" == *'�'* || -z "${message//[ -~]/}" ]]; then
  echo "unexpected report on standard error:" >&2
  printf '%s\n' "$lines" >&2
  exit 1
fi
passed=$((passed + 1))

# A program file named in Japanese: the report shows the name as the file
# system spells it (UTF-8 here), and the blank behind it.
cp "$program" "$work/表計算"
start file_name "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$work/表計算'"
wait_for_last_line "$exponent_prompt"
type_answer abc
wait_for_last_line "EXIT=1"
named_pattern="^EInOutErrorがモジュール 表計算 の [0-9A-F]{8} で発生しました。$"
if ! [[ "$(screen | sed -n '4p')" =~ $named_pattern ]]; then
  fail_with_screen "unexpected report for a Japanese file name:"
fi
passed=$((passed + 1))

echo "terminal session: $passed passed, 0 failed"
