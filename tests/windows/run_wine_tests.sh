#!/usr/bin/env bash
# The whole-program tests of the Linux build, run against the Windows program
# under Wine: the same byte-exact output and exit status, through files,
# pipes and character devices. Then the checks only Windows has: NUL, the
# system's own error codes, faults as structured exceptions, and a module
# name holding a Shift_JIS character whose second byte is a backslash.
#
# usage: run_wine_tests.sh LINUX_BUILD_DIR PROGRAM_EXE [FAULT_PROGRAM_EXE]
#   LINUX_BUILD_DIR    a Linux build with tests/program_test and
#                      tests/fatal_program_test built
#   PROGRAM_EXE        the x86-64 powersum.exe
#   FAULT_PROGRAM_EXE  the Windows build of tests/fault_program (optional)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
linux_build=$(cd "${1:?usage: run_wine_tests.sh LINUX_BUILD_DIR PROGRAM_EXE [FAULT_PROGRAM_EXE]}" && pwd)
program=$(realpath "${2:?PROGRAM_EXE missing}")
fault_program=${3:+$(realpath "$3")}

wine=${POWERSUM_WINE:-/usr/lib/wine/wine64}
wineserver=${POWERSUM_WINESERVER:-/usr/lib/wine/wineserver64}
work=$(mktemp -d "${TMPDIR:-/tmp}/powersum-wine-XXXXXX")

# A prefix of our own, made once; Wine says nothing, and installs no Mono
# or Gecko on the way.
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# One wine server for every run, instead of one started and stopped per run
# (it is already there when an earlier run left it).
"$wineserver" -p 2>/dev/null || true
trap '"$wineserver" -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "Creating the Wine prefix $WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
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
# Left out, as Wine cannot show them, or shows them with Windows' own codes
# (checked below instead): a standard handle that is not there at all (Wine
# hands the program a working handle for a closed descriptor), reads and
# writes failing with Linux's error numbers, and the stack overflow.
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
fi
fatal_filter+='-FatalProgramTest.InputThatCannotBeReadIsReported'
fatal_filter+=':FatalProgramTest.OutputThatFailsEndsTheRunWithTheReportOnStandardError'
run_gtest "$linux_build/tests/fatal_program_test" "$fatal_filter"

# --- Checks of the Windows program alone.

hex() { xxd -p -c 1000000 "$1"; }

# The report's fixed pieces and the texts around it, in Shift_JIS.
bytes() { printf "$(sed -e 's/ *\([0-9A-F][0-9A-F]\)/\\x\1/g' <<<"$1")"; }
title=$(bytes '97 DD 8F E6 82 CC 98 61 81 40 83 B0 82 8B 5E 6D 81 69 82 8B 3D 82 50 81 60 20 6E 81 6A')
exponent_prompt=$(bytes '89 BD 8F E6 82 CC 98 61 20 28 30 20 82 F0 93 FC 82 EA 82 E9 82 C6 8F 49 97 B9 29 20 5B 82 8D 5D 20 3F 20')
after_class=$(bytes '82 AA 83 82 83 57 83 85 81 5B 83 8B 20')
after_module=$(bytes '20 82 CC 20')
after_address=$(bytes '20 82 C5 94 AD 90 B6 82 B5 82 DC 82 B5 82 BD 81 42')
not_a_number=$(bytes '93 FC 97 CD 92 6C 82 AA 90 94 92 6C 82 C5 82 CD 82 A0 82 E8 82 DC 82 B9 82 F1 2E')
io_error=$(bytes '49 2F 4F 20 83 47 83 89 81 5B 20 28')

# expect_report NAME FILE BEFORE CLASS MODULE SECOND_LINE: FILE holds exactly
# BEFORE, then the report, with any 8 uppercase hexadecimal address digits.
expect_report() {
  local name=$1 file=$2 before=$3 class=$4 module=$5 second=$6
  local head="$before$class$after_class$module$after_module"
  local expected="$work/expected" masked="$work/masked"
  printf '%s########%s\n%s\r\n' "$head" "$after_address" "$second" >"$expected"
  # Bytes, not characters: the texts are Shift_JIS.
  local size
  size=$(printf '%s' "$head" | wc -c)
  local digits
  digits=$(tail -c +$((size + 1)) "$file" | head -c 8)
  if ! [[ "$digits" =~ ^[0-9A-F]{8}$ ]]; then
    fail "$name: no 8-digit address in the report: $(hex "$file")"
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

echo "== Windows checks under Wine"
opening="$title"$'\r\n\r\n'"$exponent_prompt"

# Standard output to NUL, the Windows character device, through cmd.
status=0
(cd "$(dirname "$program")" && printf '2\r\n10\r\n0\r\n' |
  "$wine" cmd /c "$(basename "$program") > NUL") >"$work/console" 2>&1 || status=$?
expect_status "NUL, normal run" 0 "$status"
if [[ -s "$work/console" ]]; then fail "NUL, normal run: wrote $(hex "$work/console")"; else pass; fi
status=0
(cd "$(dirname "$program")" && printf 'abc\r\n' |
  "$wine" cmd /c "$(basename "$program") > NUL") >"$work/console" 2>&1 || status=$?
expect_status "NUL, invalid answer" 1 "$status"

# A write that fails gives the system's code: a full disk is
# ERROR_DISK_FULL, 112. Standard output cannot take the report, so it goes
# to standard error.
status=0
printf '2\r\n10\r\n0\r\n' | "$wine" "$program" >/dev/full 2>"$work/err" || status=$?
expect_status "disk full" 1 "$status"
expect_report "disk full" "$work/err" "" EInOutError "$(basename "$program")" "${io_error}112)."

# A module path with 表 (95 5C) in its directory and its file name, on a
# system whose ANSI code page is Shift_JIS: the 5C inside 表 splits nothing.
# Wine takes the code page from the locale, made here for this run only.
if localedef -i ja_JP -f UTF-8 "$work/ja_JP.UTF-8" >/dev/null 2>&1; then
  mkdir -p "$work/表"
  cp "$program" "$work/表/powersum表.exe"
  status=0
  printf 'abc\r\n' | LOCPATH="$work" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 \
    "$wine" "$work/表/powersum表.exe" >"$work/out" 2>/dev/null || status=$?
  expect_status "Shift_JIS path" 1 "$status"
  expect_report "Shift_JIS path" "$work/out" "$opening" EInOutError \
    "powersum$(bytes '95 5C').exe" "$not_a_number"
else
  fail "Shift_JIS path: cannot make the ja_JP.UTF-8 locale (package locales missing?)"
fi

# Faults as structured exceptions, reported by the unhandled-exception
# filter with the status code the system gives.
if [[ -n "$fault_program" ]]; then
  fault_module=$(basename "$fault_program")
  run_fault() { # NAME FAILURE CLASS SECOND_LINE [REDIRECTION]
    local status=0
    "$wine" "$fault_program" "$2" </dev/null >"$work/out" 2>"$work/err" || status=$?
    expect_status "fault $1" 1 "$status"
    expect_report "fault $1" "$work/out" $'before\r\n' "$3" "$fault_module" "$4"
  }
  run_fault divide divide EDivByZero "$(bytes '83 5B 83 8D 82 C9 82 E6 82 E9 8F 9C 8E 5A 2E')"
  run_fault illegal illegal EExternalException "$(bytes '8A 4F 95 94 97 E1 8A 4F 20')C000001D."
  run_fault inout inout EInOutError \
    "$(bytes '83 74 83 40 83 43 83 8B 82 AA 8C A9 82 C2 82 A9 82 E8 82 DC 82 B9 82 F1 2E')"
  run_fault memory memory EOutOfMemory \
    "$(bytes '83 81 83 82 83 8A 82 AA 91 AB 82 E8 82 DC 82 B9 82 F1 2E')"
  run_fault foreign foreign Exception ""

  # Through a pipe the report is the same.
  status=0
  "$wine" "$fault_program" divide </dev/null 2>/dev/null | cat >"$work/out" || status=$?
  expect_report "fault through a pipe" "$work/out" $'before\r\n' EDivByZero "$fault_module" \
    "$(bytes '83 5B 83 8D 82 C9 82 E6 82 E9 8F 9C 8E 5A 2E')"

  # Wine 8 ignores SetThreadStackGuarantee and has no stack left to dispatch
  # the overflow, so it ends the process itself; the run still ends, with
  # status 1. (On Windows the guaranteed stack carries the report.)
  status=0
  timeout 60 "$wine" "$fault_program" stack </dev/null >/dev/null 2>&1 || status=$?
  expect_status "fault stack" 1 "$status"
fi

echo "Wine: $passed passed, $failed failed"
((failed == 0))
