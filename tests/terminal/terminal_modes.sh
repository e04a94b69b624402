#!/usr/bin/env bash
# The terminal is left in the modes the program found it in, whichever
# signal ends the run while a line is being edited; and a stack too small
# for the line editor still reads and sums, without editing.
set -euo pipefail
source "$(dirname "$0")/tmux_helpers.sh"
begin_terminal_test "$@"
passed=0

# Waits until the pane's terminal is in the line editor's modes (no
# canonical input): the program is inside its read of a typed line.
wait_for_editing() {
  local tty
  tty=$(pane tty)
  for _ in $(seq 1 200); do
    if stty -F "$tty" -a | grep -qw -- -icanon; then return 0; fi
    sleep 0.05
  done
  fail_with_screen "the line editor never took the terminal"
}

# Each signal that ends the run, sent to the program alone while it
# edits a line: the run ends by that signal (128+N) and the terminal has
# the modes it had before the program started. So does a processor
# fault's signal, which the fault handler takes first (sent from outside,
# it then has its default effect). No core file for QUIT and SEGV.
for name in INT QUIT TERM HUP ALRM USR1 USR2 SEGV; do
  start "signal-$name" "ulimit -c 0; stty -g >'$work/before'; '$program'; status=\$?;
    stty -g | cmp -s - '$work/before' && echo MODES=same; (exit \$status)"
  wait_for_last_line "$exponent_prompt"
  wait_for_editing
  shell=$(pane pid)
  kill "-$name" "$(pgrep -P "$shell")"
  wait_for_last_line "EXIT=$((128 + $(kill -l "$name")))"
  screen | grep -q 'MODES=same$' || fail_with_screen "SIG$name left the terminal's modes changed"
  passed=$((passed + 1))
done

# A stopped job told to end, ends: Ctrl+Z while a line is edited, then
# `kill %1` from an interactive shell, which sends SIGTERM and SIGCONT to
# a job that is in the background now. The run ends by SIGTERM, without
# stopping again on the terminal that is no longer its own.
start_program_in_shell job-control "'$program'"
wait_for_last_line "$exponent_prompt"
wait_for_editing
keys -l 3
keys C-z
wait_for_last_line '$'
# Waits for the process to be gone first: until the shell has seen it
# continue, its own `wait` would report the stop.
type_answer 'p=$(jobs -p %1); kill %1; while [ -e /proc/$p ]; do :; done; wait $p; echo STATUS=$?'
for _ in $(seq 1 200); do
  if screen | grep -q '^STATUS='; then break; fi
  sleep 0.05
done
screen | grep -q '^STATUS=143$' || fail_with_screen "a stopped job did not end by kill %1"
passed=$((passed + 1))

# A job in the background, on a terminal that stops background writes
# (tostop), stops at its first write; told to end (`kill %1`, SIGTERM and
# SIGCONT), it ends by SIGTERM and writes nothing to the terminal, which
# is the shell's by then: the screen, cleared while the job is stopped,
# shows only the shell's lines afterwards.
start_program_in_shell tostop "stty tostop; printf '2\\r\\n10\\r\\n0\\r\\n' | '$program' & p=\$!"
type_answer 'while [ "$(cut -d" " -f3 /proc/$p/stat)" != T ]; do :; done; clear; kill %1; while [ -e /proc/$p ]; do :; done; wait $p; echo STATUS=$?'
for _ in $(seq 1 200); do
  if screen | grep -q '^STATUS='; then break; fi
  sleep 0.05
done
screen | grep -q '^STATUS=143$' || fail_with_screen "a stopped background job did not end by kill %1"
if screen | grep -v -e '^STATUS=143$' -e '^\[1\]' -e '^\$' | grep -q .; then
  fail_with_screen "a background job told to end wrote to the shell's terminal"
fi
passed=$((passed + 1))

# A 64 KiB stack has no room for the line editor: the terminal is read as
# without it, and the dialogue runs as ever. AddressSanitizer's runtime
# alone needs more stack than that.
if grep -qa __asan_init "$program"; then
  echo "small stack: skipped, the program is built with AddressSanitizer"
else
  start small-stack "(ulimit -s 64 && exec '$program')"
  wait_for_last_line "$exponent_prompt"
  type_answer 2
  answer_limit_then_end 10
  check_screen "$(one_cycle_screen 2 10 385)"
  passed=$((passed + 1))
fi

echo "terminal modes: $passed passed, 0 failed"
