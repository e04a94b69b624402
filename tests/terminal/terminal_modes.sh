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

# A stopped job told to end, ends: `kill %1` from an interactive shell
# sends SIGTERM and SIGCONT to a job that is in the background now, and
# the run ends by SIGTERM, without stopping again on the terminal that is
# no longer its own. A row: how the job stops, what the shell does before
# `kill %1` (p is the job's process by then), whether the screen must show
# the shell's lines alone afterwards, and the job.

# Ctrl+Z while a line is edited.
stop_while_editing() {
  start_program_in_shell job-control "'$program'"
  wait_for_last_line "$exponent_prompt"
  wait_for_editing
  keys -l 3
  keys C-z
  wait_for_last_line '$'
}

# A job in the background, on a terminal that stops background writes
# (tostop), stops at its first write. The shell clears the screen while
# the job is stopped: the job writes nothing to the terminal, which is the
# shell's by then.
stop_at_first_write() {
  start_program_in_shell tostop "stty tostop; printf '2\\r\\n10\\r\\n0\\r\\n' | '$program' & p=\$!"
}

# The shell waits for the process to be gone first: until it has seen the
# job continue, its own `wait` would report the stop.
while IFS='|' read -r -u 3 stop before_kill shell_alone job; do
  "$stop"
  type_answer "$before_kill; kill %1; while [ -e /proc/\$p ]; do :; done; wait \$p; echo STATUS=\$?"
  for _ in $(seq 1 200); do
    if screen | grep -q '^STATUS='; then break; fi
    sleep 0.05
  done
  screen | grep -q '^STATUS=143$' || fail_with_screen "$job did not end by kill %1"
  if [[ $shell_alone == yes ]] && screen | grep -v -e '^STATUS=143$' -e '^\[1\]' -e '^\$' | grep -q .; then
    fail_with_screen "$job told to end wrote to the shell's terminal"
  fi
  passed=$((passed + 1))
done 3<<'ROWS'
stop_while_editing|p=$(jobs -p %1)|no|a stopped job
stop_at_first_write|while [ "$(cut -d" " -f3 /proc/$p/stat)" != T ]; do :; done; clear|yes|a stopped background job
ROWS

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
