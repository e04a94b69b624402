#!/usr/bin/env bash
# The whole-program tests of the Linux build, run against the Windows program
# under Wine: the same byte-exact output and exit status through files, pipes
# and character devices. Then what only Windows has: NUL, the system's own
# error codes, faults as structured exceptions, a module name holding a
# Shift_JIS character whose second byte is a backslash, and sessions on
# Wine's console at its code pages 932, 437 (the default) and 65001, and
# the end by a console control event (Ctrl+C, Ctrl+Break, the console
# closed, the user logging off, the system shutting down), a second one, and
# one during a fatal report.
#
# usage: run_wine_tests.sh LINUX_BUILD_DIR PROGRAM_EXE [FAULT_PROGRAM_EXE [CONSOLE_EVENT_EXE]]
#   LINUX_BUILD_DIR    a Linux build with tests/program_test,
#                      tests/fatal_program_test and tests/command_line_test
#                      built
#   PROGRAM_EXE        a powersum.exe
#   FAULT_PROGRAM_EXE  the same build's tests/fault_program (optional)
#   CONSOLE_EVENT_EXE  the same build's tests/windows/console_event (optional)
#
# The x86-64 programs run under 64-bit Wine. For the i686 ones, 32-bit Wine
# with a prefix of its own: WINEARCH=win32, WINEPREFIX=DIR,
# POWERSUM_WINE=/usr/lib/wine/wine and POWERSUM_WINESERVER=/usr/lib/wine/wineserver32.
set -euo pipefail
usage="usage: run_wine_tests.sh LINUX_BUILD_DIR PROGRAM_EXE [FAULT_PROGRAM_EXE [CONSOLE_EVENT_EXE]]"
root=$(cd "$(dirname "$0")/../.." && pwd)
linux_build=$(cd "${1:?$usage}" && pwd)
program=$(realpath "${2:?$usage}")
fault_program=${3:+$(realpath "$3")}
console_event=${4:+$(realpath "$4")}

# Wine's own programs read nothing; CI may start this with no standard input.
exec </dev/null

wine=${POWERSUM_WINE:-/usr/lib/wine/wine64}
wineserver=${POWERSUM_WINESERVER:-/usr/lib/wine/wineserver64}
work=$(mktemp -d "${TMPDIR:-/tmp}/powersum-wine-XXXXXX")
# The console sessions: the terminal tests' tmux helpers, 100 columns wide.
source "$root/tests/terminal/tmux_helpers.sh"
socket_prefix=powersum-wine-$$
columns=100

# A prefix of our own, made once; Wine says nothing, and installs no Mono
# or Gecko on the way.
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# One wine server for every run, instead of one started and stopped per run
# (it is already there when an earlier run left it).
"$wineserver" -p 2>/dev/null || true
cleanup() {
  stop_server
  # Ends the server and every Wine process of this prefix, and waits until
  # they are gone, so that nothing of the run outlives it.
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "Creating the Wine prefix $WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
fi

# Wine takes the ANSI and console code pages from the locale: a Japanese
# one, made here for this run only, gives code page 932.
japanese=()
if localedef -i ja_JP -f UTF-8 "$work/ja_JP.UTF-8" >/dev/null 2>&1; then
  japanese=(env LOCPATH="$work" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8)
fi

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAILED: $*" >&2
}

# --- The Linux build's whole-program tests, against the .exe.
#
# Left out, and checked below the Windows way where Windows has one: a
# standard handle that is not there at all (Wine hands the program a working
# handle for a closed descriptor), reads and writes failing with Linux's
# error numbers, and the fault table run (its stack overflow cannot be
# reported under Wine; see below).
run_gtest() {
  local binary=$1 filter=$2
  echo "== $(basename "$binary") under Wine"
  if POWERSUM_TEST_BINARY="$program" POWERSUM_TEST_LAUNCHER="$wine" \
    POWERSUM_TEST_FAULT_PROGRAM="$fault_program" \
    "$binary" --gtest_filter="$filter" --gtest_brief=1; then
    pass
  else
    fail "$(basename "$binary")"
  fi
}
run_gtest "$linux_build/tests/program_test" '*'
fatal_filter='FatalProgramTest.*'
if [[ -n "$fault_program" ]]; then
  fatal_filter+=':FaultProgramTest.BadAddressReportsTheAccessAndItsKind'
  fatal_filter+=':FaultProgramTest.Utf8OutputAtAFaultIsTheUtf8FormOfTheShiftJisOne'
fi
fatal_filter+='-FatalProgramTest.InputThatCannotBeReadIsReported'
fatal_filter+=':FatalProgramTest.OutputThatFailsEndsTheRunWithTheReportOnStandardError'
run_gtest "$linux_build/tests/fatal_program_test" "$fatal_filter"
# Options, one-shot sums and UTF-8 output, with the Windows line end.
run_gtest "$linux_build/tests/command_line_test" 'CommandLineProgramTest.*:Utf8OutputTest.*'

echo "== Windows checks under Wine"

hex() { xxd -p -c 1000000 "$1"; }

# Bytes from their hexadecimal form, "82 AA 83 82".
bytes() {
  local hex_text=$1 escaped=""
  for byte in $hex_text; do escaped+="\\x$byte"; done
  printf '%b' "$escaped"
}

# A dialogue text's hexadecimal form from the tests' one record of them, the
# quoted pieces of `kName[] = "..." "...";` in tests/support/dialogue_bytes.h.
dialogue_hex() {
  local hex_text
  hex_text=$(sed -n "/ $1\[\] =/,/;/p" "$root/tests/support/dialogue_bytes.h" |
    grep -o '"[^"]*"' | tr -d '"\n')
  [[ -n "$hex_text" ]] || { echo "no $1 in dialogue_bytes.h" >&2; exit 2; }
  printf '%s' "$hex_text"
}

# The texts around the report and its fixed pieces, in Shift_JIS.
title=$(bytes "$(dialogue_hex kTitle)")
exponent_prompt=$(bytes "$(dialogue_hex kExponentPrompt)")
opening="$title"$'\r\n\r\n'"$exponent_prompt"
after_class=$(bytes '82 AA 83 82 83 57 83 85 81 5B 83 8B 20')
after_module=$(bytes '20 82 CC 20')
after_address=$(bytes '20 82 C5 94 AD 90 B6 82 B5 82 DC 82 B5 82 BD 81 42')
not_a_number=$(bytes '93 FC 97 CD 92 6C 82 AA 90 94 92 6C 82 C5 82 CD 82 A0 82 E8 82 DC 82 B9
  82 F1 2E')
io_error=$(bytes '49 2F 4F 20 83 47 83 89 81 5B 20 28')
divide_by_zero=$(bytes '83 5B 83 8D 82 C9 82 E6 82 E9 8F 9C 8E 5A 2E')

# expect_report NAME FILE BEFORE CLASS MODULE SECOND_LINE: FILE holds exactly
# BEFORE, then the report, with any 8 uppercase hexadecimal address digits.
expect_report() {
  local name=$1 file=$2 before=$3 class=$4 module=$5 second=$6
  local head="$before$class$after_class$module$after_module"
  local expected="$work/expected" masked="$work/masked" size digits
  printf '%s########%s\n%s\r\n' "$head" "$after_address" "$second" >"$expected"
  size=$(printf '%s' "$head" | wc -c) # bytes, not characters
  digits=$(tail -c +$((size + 1)) "$file" | head -c 8)
  if ! [[ "$digits" =~ ^[0-9A-F]{8}$ ]]; then
    fail "$name: no 8-digit address where the report should have it: $(hex "$file")"
    return
  fi
  { head -c "$size" "$file"; printf '########'; tail -c +$((size + 9)) "$file"; } >"$masked"
  if cmp -s "$expected" "$masked"; then
    pass
  else
    fail "$name: expected $(hex "$expected"), got $(hex "$masked")"
  fi
}

# expect_status NAME EXPECTED ACTUAL
expect_status() {
  if [[ "$2" == "$3" ]]; then pass; else fail "$1: exit status $3, expected $2"; fi
}

# Standard output to NUL, Windows' own character device, through cmd.
run_to_nul() { # NAME INPUT EXPECTED_STATUS
  local status=0
  (cd "$(dirname "$program")" && printf '%s' "$2" |
    "$wine" cmd /c "$(basename "$program") > NUL") >"$work/console" 2>&1 || status=$?
  expect_status "NUL, $1" "$3" "$status"
  if [[ -s "$work/console" ]]; then fail "NUL, $1: $(hex "$work/console") came out"; fi
}
run_to_nul "normal run" $'2\r\n10\r\n0\r\n' 0
run_to_nul "invalid answer" $'abc\r\n' 1

# A write that fails gives the system's code: a full disk is ERROR_DISK_FULL,
# 112. Standard output cannot take the report, so it goes to standard error.
status=0
printf '2\r\n10\r\n0\r\n' | "$wine" "$program" >/dev/full 2>"$work/err" || status=$?
expect_status "disk full" 1 "$status"
expect_report "disk full" "$work/err" "" EInOutError "$(basename "$program")" "${io_error}112)."

# A module path with 表 (95 5C) in its directory and its file name, on a
# system whose ANSI code page is Shift_JIS: the 5C inside 表 splits nothing.
if ((${#japanese[@]})); then
  mkdir -p "$work/表"
  cp "$program" "$work/表/powersum表.exe"
  status=0
  printf 'abc\r\n' | "${japanese[@]}" "$wine" "$work/表/powersum表.exe" >"$work/out" 2>/dev/null ||
    status=$?
  expect_status "Shift_JIS path" 1 "$status"
  expect_report "Shift_JIS path" "$work/out" "$opening" EInOutError \
    "powersum$(bytes '95 5C').exe" "$not_a_number"
else
  fail "Shift_JIS path: cannot make the ja_JP.UTF-8 locale (is the package locales there?)"
fi

# Faults as structured exceptions, reported by the unhandled-exception
# filter with the status code the system gives.
if [[ -n "$fault_program" ]]; then
  fault_module=$(basename "$fault_program")
  run_fault() { # FAILURE CLASS SECOND_LINE
    local status=0
    "$wine" "$fault_program" "$1" </dev/null >"$work/out" 2>/dev/null || status=$?
    expect_status "fault $1" 1 "$status"
    expect_report "fault $1" "$work/out" $'before\r\n' "$2" "$fault_module" "$3"
  }
  run_fault divide EDivByZero "$divide_by_zero"
  run_fault illegal EExternalException "$(bytes '8A 4F 95 94 97 E1 8A 4F 20')C000001D."
  run_fault inout EInOutError \
    "$(bytes '83 74 83 40 83 43 83 8B 82 AA 8C A9 82 C2 82 A9 82 E8 82 DC 82 B9 82 F1 2E')"
  run_fault memory EOutOfMemory "$(bytes '83 81 83 82 83 8A 82 AA 91 AB 82 E8 82 DC 82 B9 82 F1 2E')"
  run_fault foreign Exception ""

  # Through a pipe the report is the same.
  "$wine" "$fault_program" divide </dev/null 2>/dev/null | cat >"$work/out" || true
  expect_report "fault through a pipe" "$work/out" $'before\r\n' EDivByZero "$fault_module" \
    "$divide_by_zero"

  # Wine 8 ignores SetThreadStackGuarantee and has no stack left to dispatch
  # the overflow, so it ends the process itself, with status 1 and no report;
  # on Windows the guaranteed stack carries the report. The run must still
  # end.
  status=0
  timeout 60 "$wine" "$fault_program" stack </dev/null >/dev/null 2>&1 || status=$?
  expect_status "fault stack" 1 "$status"
fi

# --- A person at Wine's console: plain Wine in a terminal (tmux) makes the
# terminal a console (GetConsoleMode succeeds on both handles), whose code
# page comes from the locale: 932 in the Japanese one, 437 in C.UTF-8. The
# program writes its texts in the console's wide form and reads typed lines
# in it, so every code page shows the same screen; the console echoes what
# is typed. Every prompt must be on the screen before the program waits.
# The screen with the report's address digits masked.
masked_screen() { screen | sed -e 's/ の [0-9A-F]\{8\} で発生/ の ######## で発生/'; }
wait_for_screen() { # DESCRIPTION TEST...: until the test holds
  local description=$1
  shift
  for _ in $(seq 1 400); do
    "$@" && return 0
    sleep 0.05
  done
  fail "console: timed out waiting for $description; the screen holds: $(screen)"
  return 1
}
# Whether the screen's last line is the Nth prompt, waiting for its answer.
prompt_waits() { # N
  local shown
  shown=$(screen)
  [[ "$(sed -n '$p' <<<"$shown")" == *' ?' ]] &&
    (($(grep -c ' \[[ｍｎ]\] ?' <<<"$shown") == $1))
}
last_line_is() { [[ "$(screen | sed -n '$p')" == "$1" ]]; }
# Each session gets a server of its own: a new session on a server that is
# still shutting down fails with "server exited unexpectedly".
console_count=0
start_console() { # COMMAND...
  console_count=$((console_count + 1))
  start "$console_count" "cd $(printf '%q' "$work") && $(printf '%q ' "$@")"
}

# console_case NAME LOCALE ANSWERING ANSWERS EXPECTED_SCREEN COMMAND...: one
# row of the table. LOCALE is japanese (code page 932) or default (437);
# ANSWERING is "prompted" (each answer typed once its prompt waits) or
# "ahead" (all typed at once, for a program whose prompts go to a file);
# ANSWERS are separated by blanks; the screen ends with the exit status.
console_case() {
  local name=$1 locale=$2 answering=$3 answers=$4 expected=$5
  shift 5
  local environment=(env LANG=C.UTF-8 LC_ALL=C.UTF-8)
  [[ "$locale" == japanese ]] && environment=("${japanese[@]}")
  start_console "${environment[@]}" "$@"
  local answer count=0
  for answer in $answers; do
    count=$((count + 1))
    if [[ "$answering" == prompted ]]; then
      wait_for_screen "prompt $count of \"$name\"" prompt_waits "$count" || return 0
    fi
    type_answer "$answer"
  done
  wait_for_screen "the end of \"$name\"" eval '[[ "$(screen)" == *EXIT=* ]]' || return 0
  wait_for_screen "the exit status of \"$name\"" eval 'last_line_is "$(sed -n "\$p" <<<"$expected")"' ||
    return 0
  if [[ "$(masked_screen)" == "$expected" ]]; then
    pass
  else
    fail "console, $name: expected \"$expected\", got \"$(masked_screen)\""
  fi
}

# The screen's texts (title and exponent_prompt above are the dialogue's
# Shift_JIS bytes).
title_text='累乗の和　Σｋ^m（ｋ=１～ n）'
exponent_text='何乗の和 (0 を入れると終了) [ｍ] ?'
limit_text='１からいくつまでの和 [ｎ] ?'
report_head() { printf '%sがモジュール %s の ######## で発生しました。' "$1" "$2"; }
session="$title_text

$exponent_text 2
$limit_text 10
Σｋ^2（ｋ＝１～10）＝ 385

$exponent_text 0
EXIT=0"
not_a_number_screen() { # TYPED_LINE
  printf '%s\n\n%s\n%s\n%s\nEXIT=1' "$title_text" "$1" "$(report_head EInOutError powersum.exe)" \
    '入力値が数値ではありません.'
}
overflow_screen="$title_text

$exponent_text 1024
$limit_text 2
$(report_head EOverflow powersum.exe)
浮動小数点数のオーバーフロー.
EXIT=1"

if ! command -v tmux >/dev/null || ! ((${#japanese[@]})); then
  fail "console: needs tmux and the ja_JP.UTF-8 locale"
else
  export LANG=C.UTF-8 LC_ALL=C.UTF-8 # for the comparisons in this shell
  cp "$program" "$work/powersum.exe"
  wine_program=("$wine" "$work/powersum.exe")
  console_case "Japanese locale" japanese prompted "2 10 0" "$session" "${wine_program[@]}"
  console_case "Japanese locale, no number" japanese prompted "abc" \
    "$(not_a_number_screen "$exponent_text abc")" "${wine_program[@]}"
  console_case "Japanese locale, overflow" japanese prompted "1024 2" "$overflow_screen" \
    "${wine_program[@]}"
  console_case "default code page" default prompted "2 10 0" "$session" "${wine_program[@]}"
  console_case "default code page, UTF-8 selected" default prompted "2 10 0" "$session" \
    "${wine_program[@]}" --encoding=utf-8
  console_case "code page 65001" default prompted "2 10 0" "$session" \
    "$wine" cmd /c 'chcp 65001 >NUL & powersum.exe'
  # Full-width digits are no number, as on a console of code page 932; the
  # best fit of code page 437 would hand over "12".
  console_case "default code page, full-width digits" default prompted "１２" \
    "$(not_a_number_screen "$exponent_text １２")" "${wine_program[@]}"
  console_case "default code page, overflow" default prompted "1024 2" "$overflow_screen" \
    "${wine_program[@]}"
  # Answers from a pipe, texts on the console.
  console_case "default code page, answers from a pipe" default ahead "" "$title_text

$exponent_text $limit_text Σｋ^2（ｋ＝１～10）＝ 385

$exponent_text EXIT=0" sh -c 'printf "2\r\n10\r\n0\r\n" | exec "$@"' sh "${wine_program[@]}"
  # The report of a fault, made ready in the console's form at start-up,
  # and standard error on the console when standard output is full.
  if [[ -n "$fault_program" ]]; then
    cp "$fault_program" "$work/fault_program.exe"
    console_case "default code page, fault" default prompted "" "before
日本語
$(report_head EDivByZero fault_program.exe)
ゼロによる除算.
EXIT=1" "$wine" "$work/fault_program.exe" divide --encoding=shift_jis
    console_case "default code page, report on standard error" default prompted "" \
      "$(report_head EInOutError fault_program.exe)
I/O エラー (112).
EXIT=1" sh -c 'exec "$@" >/dev/full' sh "$wine" "$work/fault_program.exe" divide
  fi
fi

if [[ -n "$console_event" ]]; then
  source "$root/tests/windows/console_event_rows.sh"
fi

echo "Wine: $passed passed, $failed failed"
((failed == 0))
