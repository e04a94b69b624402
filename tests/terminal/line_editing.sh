#!/usr/bin/env bash
# Typed lines at a terminal can be edited and recalled: the program inside
# tmux, driven with the arrow keys, Home, End, Backspace and Delete. Where
# editing cannot start, or standard output is no terminal, the terminal is
# read as ever.
set -euo pipefail
source "$(dirname "$0")/tmux_helpers.sh"
begin_terminal_test "$@"

# Waits until the pane's command has started the program and the program
# sleeps in a read of its standard input (descriptor 0, the first
# argument of the call /proc shows).
wait_for_terminal_read() {
  local shell child
  shell=$(pane pid)
  for _ in $(seq 1 200); do
    child=$(pgrep -P "$shell" || true)
    if [[ -n "$child" ]] && [[ "$(cut -d' ' -f3 "/proc/$child/stat" 2>/dev/null)" == S ]] &&
      [[ "$(cut -d' ' -f2 "/proc/$child/syscall" 2>/dev/null)" == 0x0 ]]; then
      return 0
    fi
    sleep 0.05
  done
  echo "the program never waited for its input" >&2
  return 1
}
passed=0

# Left moves back into the line: 3, Left, 1 reads as 13.
start edit
wait_for_last_line "$exponent_prompt"
keys -l 3
keys Left
keys -l 1
keys Enter
answer_limit_then_end 10
check_screen "$(one_cycle_screen 13 10 13202860761145)"
passed=$((passed + 1))

# Home, End, Backspace and Delete: 325, Home, Ctrl+D (Delete within a
# line) gives 25; Home, 1 gives 125; End, Backspace gives 12; Home, Delete
# gives 2.
start keys
wait_for_last_line "$exponent_prompt"
keys -l 325
keys Home C-d Home
keys -l 1
keys End BSpace Home DC Enter
answer_limit_then_end 10
check_screen "$(one_cycle_screen 2 10 385)"
passed=$((passed + 1))

# Up recalls this run's lines, newest first; Down goes back.
start recall
wait_for_last_line "$exponent_prompt"
type_answer 2
wait_for_last_line "$limit_prompt"
type_answer 10
wait_for_last_line "$exponent_prompt"
keys Up Up Down Up Enter
wait_for_last_line "$limit_prompt"
keys Up Up Enter
wait_for_last_line "$exponent_prompt"
type_answer 0
wait_for_last_line "EXIT=0"
check_screen "$title

$exponent_prompt 2
$limit_prompt 10
Σｋ^2（ｋ＝１～10）＝ 385

$exponent_prompt 2
$limit_prompt 10
Σｋ^2（ｋ＝１～10）＝ 385

$exponent_prompt 0
EXIT=0"
passed=$((passed + 1))

# Ctrl+C at a prompt ends the run with status 130 and leaves the terminal
# in the modes it found. The program runs as an interactive shell starts
# it, as a job of its own, so that Ctrl+C reaches it alone.
start_program_in_shell interrupt "stty -g >'$work/before'; '$program'"
wait_for_last_line "$exponent_prompt"
keys -l 12
keys C-c
wait_for_last_line '$'
# A shell abandons the rest of a command line that Ctrl+C cut short.
keys -l "echo STATUS=\$?; stty -g | cmp -s - '$work/before' && echo MODES=same"
keys Enter
wait_for_last_line '$'
if [[ "$(screen | tail -3)" != $'STATUS=130\nMODES=same\n$' ]]; then
  fail_with_screen "Ctrl+C did not end the run with 130 and the terminal's modes:"
fi
passed=$((passed + 1))

# A SIGTERM for the program at a prompt ends it alone, with the terminal's
# modes given back: the shell that started it goes on.
start terminate
wait_for_last_line "$exponent_prompt"
shell=$(pane pid)
kill -TERM "$(pgrep -P "$shell")"
wait_for_last_line "EXIT=143"
passed=$((passed + 1))

# A terminal narrower than the prompt wraps it: the prompt stands once,
# and the typed answer behind its wrapped end.
columns=30 start narrow
wait_for_last_line "ｍ] ?"
type_answer 2
wait_for_last_line "$limit_prompt"
type_answer 5
wait_for_last_line "ｍ] ?"
type_answer 0
wait_for_last_line "EXIT=0"
check_screen "$title

何乗の和 (0 を入れると終了) [
ｍ] ? 2
$limit_prompt 5
Σｋ^2（ｋ＝１～5）＝ 55

何乗の和 (0 を入れると終了) [
ｍ] ? 0
EXIT=0"
passed=$((passed + 1))

# Ctrl+Z stops the program in the middle of a line; after fg the prompt
# and the typed part are drawn again on the cursor's line, and the line
# goes on from there: 12, Ctrl+Z, fg, 3 reads as 123.
start_program_in_shell stop "'$program'"
wait_for_last_line "$exponent_prompt"
keys -l 12
wait_for_last_line "$exponent_prompt 12"
keys C-z
wait_for_last_line '$'
keys -l fg
keys Enter
wait_for_last_line "$exponent_prompt 12"
keys -l 3
keys Enter
wait_for_last_line "$limit_prompt"
type_answer 1
wait_for_last_line "$exponent_prompt"
if [[ "$(screen | tail -5)" != "$exponent_prompt 123
$limit_prompt 1
Σｋ^123（ｋ＝１～1）＝ 1

$exponent_prompt" ]]; then
  fail_with_screen "after Ctrl+Z and fg, expected the line drawn again and read whole:"
fi
passed=$((passed + 1))

# Keys that mean nothing to the line go into it as without editing, where
# each is a blank that ends the number: "2", the key, "1" reads as 2 with
# editing and without (TERM=dumb). Tab completes nothing.
for key in 09 07 0f 1d 1e 1f; do
  for terminal in editing dumb; do
    if [[ $terminal == dumb ]]; then
      start "key-$key-$terminal" "env TERM=dumb '$program'"
    else
      start "key-$key-$terminal"
    fi
    wait_for_last_line "$exponent_prompt"
    keys -l 2
    keys -H "$key"
    keys -l 1
    keys Enter
    wait_for_last_line "$limit_prompt"
    type_answer 1
    wait_for_last_line "$exponent_prompt"
    type_answer 0
    wait_for_last_line "EXIT=0"
    if [[ "$(screen | grep '^Σ')" != "Σｋ^2（ｋ＝１～1）＝ 1" ]]; then
      fail_with_screen "key 0x$key ($terminal): expected m = 2:"
    fi
    passed=$((passed + 1))
  done
done

# No editing where it cannot start: a dumb terminal, or one without a
# terminfo entry. The keys then reach the program as bytes: Up's escape
# sequence is no number. Nothing is said about it beforehand.
for terminal in dumb no-such-terminal; do
  start "plain-$terminal" "env TERM=$terminal '$program'"
  wait_for_last_line "$exponent_prompt"
  keys Up Enter
  wait_for_last_line "EXIT=1"
  if [[ "$(screen | sed -n 3p)" != "$exponent_prompt ^[[A" ]] ||
    [[ "$(screen | sed -n 4p)" != EInOutError* ]]; then
    fail_with_screen "TERM=$terminal: expected the terminal read as ever:"
  fi
  passed=$((passed + 1))
done

# Standard output to a file: the editor stays off and the file holds the
# dialogue's bytes alone, as from a pipe.
start to-file "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$program' >'$work/out'"
wait_for_terminal_read
type_answer 2
type_answer 10
type_answer 0
wait_for_last_line "EXIT=0"
printf '2\r\n10\r\n0\r\n' | "$program" >"$work/expected"
if ! cmp -s "$work/out" "$work/expected"; then
  echo "standard output to a file differs from the plain transcript" >&2
  od -c "$work/out" | head -20 >&2
  exit 1
fi
passed=$((passed + 1))

echo "line editing: $passed passed, 0 failed"
