# The end by a console control event, as a table of rows: each row puts the
# program in one state, sends one event (or a second once the first has
# been handled), and checks what the run leaves behind: its output (a
# beginning of the uninterrupted one that ends on a statement's end, unless
# a stalled write was given up or a second event ended the run at once) and
# its exit code (STATUS_CONTROL_C_EXIT, C000013A, as a Windows parent sees
# it, and its low byte, 58, as a Unix one does; 1 where a fatal report
# ends the run, the event only noted). Beside them the
# bound that a fault's report shares with the ending: its report held up by
# a stopped reader.
#
# Sourced by run_wine_tests.sh, whose $wine, $work, $program,
# $console_event, $fault_program, $opening, pass, fail, hex, bytes, dialogue_hex and tmux
# helpers it uses; the program runs as $work/powersum.exe, the fault program
# as $work/fault.exe. The states are waited for as /proc shows them, never
# for a time: the program asleep reading its standard input (a FIFO that
# stays open), asleep writing its standard output (a FIFO whose reader has
# stopped), or a second of processor time spent (only a sum takes that);
# and the events handled as console_event.exe records them.
#
# What Wine sends: Ctrl+C, from the terminal (SIGINT, which Wine turns into
# the console's Ctrl+C) or from GenerateConsoleCtrlEvent. Ctrl+Break and the
# console closed it does not send (GenerateConsoleCtrlEvent refuses
# Ctrl+Break; a console that goes away ends its programs with status 0, no
# event), so console_event.exe sends every event the way Windows does: a
# thread started in the program at the system's CtrlRoutine.

event_row_count=0
event_mark=

# The program's Unix process in this row: $event_exe (powersum.exe, or the
# fault program as fault.exe, a name short enough for the process's own) with
# the row's mark in its environment (other runs of the program may be under
# way).
event_exe=powersum.exe
event_program_pid() {
  local pid
  for pid in $(pgrep -x "$event_exe"); do
    if grep -qzx "POWERSUM_EVENT_ROW=$event_mark" "/proc/$pid/environ" 2>/dev/null; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}

# Whether the program's main thread sleeps in system call NUMBER (0 read,
# 1 write) on a descriptor open on FILE, at three looks in a row.
event_looks=0
event_last=
asleep_in() { # NUMBER FILE
  local pid call fields
  pid=$(event_program_pid) || { event_looks=0; return 1; }
  call=
  if [[ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" == S ]]; then
    read -r -a fields <"/proc/$pid/syscall" || fields=()
    if [[ "${fields[0]:-}" == "$1" ]] &&
      [[ "$(readlink "/proc/$pid/fd/$((fields[1]))" 2>/dev/null)" == "$2" ]]; then
      call="${fields[*]:0:4}"
    fi
  fi
  if [[ -n "$call" && "$call" == "$event_last" ]]; then
    event_looks=$((event_looks + 1))
  else
    event_looks=0
  fi
  event_last=$call
  ((event_looks >= 2))
}

# Whether the program has spent a second of processor time.
summing() {
  local pid
  pid=$(event_program_pid) || return 1
  (($(awk '{print $14 + $15}' "/proc/$pid/stat") >= $(getconf CLK_TCK)))
}

# The program's state as /proc shows it, for a row that waited in vain.
program_state() {
  local pid fd
  pid=$(event_program_pid) || { echo "no program"; return 0; }
  printf 'state %s in %s; descriptors:' "$(awk '{print $3}' "/proc/$pid/stat")" \
    "$(cut -d' ' -f1-4 "/proc/$pid/syscall")"
  for fd in "/proc/$pid/fd/"*; do printf ' %s %s' "${fd##*/}" "$(readlink "$fd")"; done
}

# until_state DESCRIPTION TEST...: waits until TEST holds (30 s at most);
# should it never hold, the row fails, its program is ended, and
# event_missed is set.
event_missed=0
until_state() {
  local description=$1 pid
  shift
  event_looks=0
  event_last=
  for _ in $(seq 1 600); do
    "$@" && return 0
    sleep 0.05
  done
  fail "console event, $event_name: timed out waiting for $description: $(program_state)"
  event_missed=1
  if pid=$(event_program_pid); then kill -KILL "$pid"; fi
}

# Waits for the end of the run (30 s at most, else it is ended and the row
# fails); sets event_status to the Unix exit status.
until_ended() { # PID
  for _ in $(seq 1 600); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$1" 2>/dev/null; then
    fail "console event, $event_name: the run did not end"
    # The program: a child of the row's shell, or of console_event.
    local pid
    for pid in $(pgrep -P "$1") $(event_program_pid); do kill -KILL "$pid"; done
  fi
  event_status=0
  wait "$1" || event_status=$?
}

# The row's exit codes: CODE for a Windows parent, UNIX for a Unix one (its
# low byte).
expect_exit() { # CODE UNIX
  if ((event_missed)); then return 0; fi
  local code
  code=$(cat "$work/event_status" 2>/dev/null || echo none)
  if [[ "$code" == "$1" && "$event_status" == "$2" ]]; then
    pass
  else
    fail "console event, $event_name: exit code $code ($event_status to Unix), expected $1 ($2)"
  fi
}

# STATUS_CONTROL_C_EXIT, and its low byte.
expect_control_c_exit() { expect_exit C000013A 58; }

expect_output() { # FILE EXPECTED_FILE
  if ((event_missed)); then return 0; fi
  if cmp -s "$1" "$2"; then
    pass
  else
    fail "console event, $event_name: output $(hex "$1"), expected $(hex "$2")"
  fi
}

# The handlers of the events that end a process once their handler returns
# (close, logoff, shutdown) must hold it until the run has ended: on Windows
# a handler that returned would cut the ending short. Wine ends no process
# there, so the row looks at the handler's thread instead: it must have
# ended with the program, with its exit code.
expect_handlers_held() { # EVENTS
  if ((event_missed)) || [[ ! "+$1+" =~ \+(close|logoff|shutdown)\+ ]]; then return 0; fi
  local name code returned=
  if [[ ! -f "$work/event_trigger.sent" ]]; then
    fail "console event, $event_name: no record of the events handled"
    return 0
  fi
  while read -r name code; do
    case "$name" in
      close | logoff | shutdown) [[ "$code" == C000013A ]] || returned+=" $name ($code)" ;;
    esac
  done <"$work/event_trigger.sent"
  if [[ -z "$returned" ]]; then
    pass
  else
    fail "console event, $event_name: a handler returned before the end:$returned"
  fi
}

# A new row: its name, its mark, and its files gone.
begin_event_row() { # NAME
  event_name=$1
  event_missed=0
  event_row_count=$((event_row_count + 1))
  event_mark=$$-$event_row_count
  rm -f "$work"/event_*
  mkfifo "$work/event_in"
}

# event_row NAME EVENT ANSWERS STATE EXPECTED [OPTION...]: the program with
# standard input from a FIFO that holds ANSWERS and stays open, and standard
# output to a file; once STATE holds (reading or summing), EVENT comes (c,
# break or close, from console_event; key, Ctrl+C typed at Wine's console
# in tmux). The output must be the bytes of the file EXPECTED.
event_row() {
  local name=$1 event=$2 answers=$3 state=$4 expected=$5
  shift 5
  begin_event_row "$name"
  local options=("$@") held
  # Open for reading and writing, so that opening it does not wait for a
  # writer, and a writer stays for as long as the row runs.
  exec {held}<>"$work/event_in"
  printf '%b' "$answers" >&"$held"
  local sent=$event
  [[ "$event" == key ]] && sent=none
  local command
  command=$(printf '%q ' env POWERSUM_EVENT_ROW="$event_mark" POWERSUM_KERNEL="${event_kernel:-}" \
    "$wine" "$console_event" "$sent" event_trigger event_status powersum.exe "${options[@]}")
  local runner
  if [[ "$event" == key ]]; then
    # The pane's shell is no child of this one: its end is the file it
    # leaves, with the exit status.
    console_count=$((console_count + 1))
    start "$console_count" "cd $(printf '%q' "$work") && $command <event_in >event_out 2>event_err;
      echo \$? >event_unix_status"
    (until [[ -s "$work/event_unix_status" ]]; do sleep 0.05; done) &
    runner=$!
  else
    (cd "$work" && eval "$command" <event_in >event_out 2>event_err) &
    runner=$!
  fi
  if [[ "$state" == reading ]]; then
    until_state "the program reading its input" asleep_in 0 "$work/event_in"
  else
    until_state "the program summing" summing
  fi
  if ((event_missed)); then
    :
  elif [[ "$event" == key ]]; then
    keys C-c
  else
    touch "$work/event_trigger"
  fi
  until_ended "$runner"
  [[ "$event" == key ]] && event_status=$(cat "$work/event_unix_status" 2>/dev/null || echo none)
  exec {held}>&-
  expect_control_c_exit
  expect_output "$work/event_out" "$expected"
  expect_handlers_held "$event"
}

# Fills a FIFO open for reading with zero bytes, to the last byte: blocks
# while a block fits, then single bytes.
fill_pipe() { # FIFO
  local size
  for size in 4096 1; do
    dd if=/dev/zero of="$1" bs="$size" oflag=nonblock status=none 2>/dev/null || true
  done
}

# stalled_row NAME EVENTS WHERE READ_ON OUTPUT ENDING: standard output to a
# pipe whose reader has stopped reading, so that a write takes nothing.
# WHERE is the write held up:
#   statement  one of the run's own (a long dialogue fills the pipe, and the
#              program sleeps in a write)
#   write-out  the ending's (the program waits at the first prompt, the
#              pipe filled from outside with zero bytes, before EVENTS)
#   report     an error's report (the pipe filled so at the first prompt,
#              then an answer that is no number)
#   fault      a fault's report (the fault program, fault.exe, faults with
#              the pipe full from its start)
# Then EVENTS come (console_event.exe's: c+c sends a second Ctrl+C once the
# first has been handled). READ_ON: at-the-end (the reader reads only once
# the run has ended: a held write cannot finish, and after a second without
# progress it is given up), once-handled (the reader reads on once the
# events have been handled, well within that second) or gone (the reader
# goes away then, and the held write fails). The reader's bytes behind the zero bytes, compared
# with the uninterrupted run's output, must be
#   beginning     a beginning of it
#   statement-end a beginning that ends on a statement's end (a line end
#                 or a prompt), with what the statements before it held
#   whole-blocks  a beginning made of whole 128-byte blocks: nothing written
#                 out behind the blocks the run's own writes took
#   nothing       no byte at all
#   whole         all of it
#   report-on-error  nothing, and the failed write's report on standard
#                 error
# ENDING: request (the exit code is STATUS_CONTROL_C_EXIT) or report (a
# fatal report ends the run, with status 1).
stalled_row() {
  begin_event_row "$1"
  local events=$2 where=$3 read_on=$4 output=$5 ending=$6 answers="" arguments=()
  event_exe=powersum.exe
  case "$where" in
    statement) for _ in $(seq 1 2000); do answers+=$'2\r\n10\r\n'; done ;;
    report) answers=$'abc\r\n' ;;
    fault) event_exe=fault.exe arguments=(divide) ;;
  esac
  printf '%s0\r\n' "$answers" >"$work/event_answers"
  (cd "$work" && "$wine" "$event_exe" "${arguments[@]}" <event_answers >event_whole 2>/dev/null) ||
    true
  local held reader filler runner drain
  exec {held}<>"$work/event_in"
  [[ "$where" == statement ]] && printf '%s' "$answers" >&"$held"
  mkfifo "$work/event_pipe"
  # Open for reading and writing first, so that neither open waits.
  exec {filler}<>"$work/event_pipe" {reader}<"$work/event_pipe"
  [[ "$where" == fault ]] && fill_pipe "$work/event_pipe"
  # The run holds no reader of its own: once the row's has gone, a write
  # fails.
  (exec {filler}>&- {reader}<&- && cd "$work" &&
    env POWERSUM_EVENT_ROW="$event_mark" "$wine" "$console_event" "$events" event_trigger \
      event_status "$event_exe" "${arguments[@]}" <event_in >event_pipe 2>event_err) &
  runner=$!
  exec {filler}>&-
  if [[ "$where" == write-out || "$where" == report ]]; then
    until_state "the program reading its input" asleep_in 0 "$work/event_in"
    fill_pipe "$work/event_pipe"
    [[ "$where" == report ]] && printf '%s' "$answers" >&"$held"
  fi
  if [[ "$where" != write-out ]] && ((!event_missed)); then
    until_state "the program held up in a write" asleep_in 1 "$work/event_pipe"
  fi
  touch "$work/event_trigger"
  if [[ "$read_on" == gone ]]; then
    ((event_missed)) || until_state "the events handled" test -e "$work/event_trigger.sent"
    exec {reader}<&-
    : >"$work/event_out"
    until_ended "$runner"
  elif [[ "$read_on" == once-handled ]]; then
    ((event_missed)) || until_state "the events handled" test -e "$work/event_trigger.sent"
    tr -d '\0' <&"$reader" >"$work/event_out" &
    drain=$!
    until_ended "$runner"
    wait "$drain"
  else
    until_ended "$runner"
    tr -d '\0' <&"$reader" >"$work/event_out"
  fi
  [[ "$read_on" == gone ]] || exec {reader}<&-
  exec {held}>&-
  event_exe=powersum.exe
  if [[ "$ending" == report ]]; then
    expect_exit 00000001 1
  else
    expect_control_c_exit
  fi
  expect_held_up_output "$output"
  expect_handlers_held "$events"
}

# The stalled row's output (event_out) against the uninterrupted run's
# (event_whole), as OUTPUT says.
expect_held_up_output() { # OUTPUT
  if ((event_missed)); then return 0; fi
  local size ending problem=
  size=$(stat -c %s "$work/event_out")
  ending=$(tail -c 2 "$work/event_out" | xxd -p)
  if ! cmp -s "$work/event_out" <(head -c "$size" "$work/event_whole"); then
    problem="not a beginning of the output"
  else
    case "$1" in
      statement-end) [[ "$ending" == 0d0a || "$ending" == 3f20 ]] || problem="no statement's end" ;;
      whole-blocks) ((size % 128 == 0)) || problem="not whole blocks" ;;
      nothing) ((size == 0)) || problem="expected nothing" ;;
      report-on-error)
        ((size == 0)) || problem="expected nothing"
        local report_head
        report_head=$(printf 'EInOutError%s' "$after_class" | xxd -p)
        [[ "$(hex "$work/event_err")" == "$report_head"* &&
          "$(tail -c 3 "$work/event_err" | xxd -p)" == 2e0d0a ]] ||
          problem="no report on standard error: $(hex "$work/event_err")"
        ;;
      whole) cmp -s "$work/event_out" "$work/event_whole" || problem="not the whole output" ;;
    esac
  fi
  if [[ -z "$problem" ]]; then
    pass
  else
    fail "console event, $event_name: $size bytes, $problem;" \
      "the last: $(tail -c 16 "$work/event_out" | xxd -p)"
  fi
}

# stalled_report_row NAME: a fault's report to a pipe whose reader has
# stopped (full before the fault program starts). Each write of the report
# that takes nothing for a second is given up: cancelled, so that the
# report goes to standard error, or, where the system cannot cancel it (a
# pipe under Wine), the run ended a second later. Either way the run ends
# as the report ends it, with status 1.
stalled_report_row() {
  begin_event_row "$1"
  mkfifo "$work/event_pipe"
  local filler reader runner
  exec {filler}<>"$work/event_pipe" {reader}<"$work/event_pipe"
  fill_pipe "$work/event_pipe"
  ("$wine" "$fault_program" divide </dev/null >"$work/event_pipe" 2>"$work/event_err") &
  runner=$!
  exec {filler}>&-
  until_ended "$runner"
  exec {reader}<&-
  if ((event_status == 1)); then
    pass
  else
    fail "console event, $event_name: exit status $event_status, expected 1"
  fi
}

echo "== The end by a console event under Wine"
cp "$program" "$work/powersum.exe"
# What the rows are cut from: the opening (the title and the first prompt),
# the limit prompt behind it, and uninterrupted runs.
printf '%s' "$opening" >"$work/cut_opening"
printf '%s%s' "$opening" "$(bytes "$(dialogue_hex kLimitPrompt)")" >"$work/cut_summing"
(cd "$work" && printf '0\r\n' | "$wine" powersum.exe --encoding=utf-8 >cut_opening_utf8 2>/dev/null)
(cd "$work" && printf '2\r\n10\r\n0\r\n' | "$wine" powersum.exe >cut_one_cycle 2>/dev/null)

event_row "Ctrl+C at the first prompt" c "" reading "$work/cut_opening"
event_row "Ctrl+Break at the first prompt" break "" reading "$work/cut_opening"
event_row "the console closed at the first prompt" close "" reading "$work/cut_opening"
event_row "Ctrl+C at the first prompt, UTF-8" c "" reading "$work/cut_opening_utf8" --encoding=utf-8
event_row "Ctrl+C at the prompt after a sum" c '2\r\n10\r\n' reading "$work/cut_one_cycle"
event_kernel=portable event_row "Ctrl+C during a long sum" c '10\r\n2147483647\r\n' summing \
  "$work/cut_summing"
event_row "Ctrl+C typed at the console" key "" reading "$work/cut_opening"
event_row "the user logging off at the first prompt" logoff "" reading "$work/cut_opening"
event_row "the system shutting down at the first prompt" shutdown "" reading "$work/cut_opening"
# A request waits for the statement under way, whose end lets the ending
# write out; a second one then, or during the write-out, ends the run at
# once, with nothing more written. A write that fails meanwhile is
# reported; a request during a report (an error's, a fault's) is only
# noted, and the report ends the run.
#           NAME                                                EVENTS  WHERE     READ_ON      OUTPUT          ENDING
stalled_row "Ctrl+C while a statement's write is held up"       c       statement at-the-end   beginning       request
stalled_row "Ctrl+C, the held-up statement then finished"       c       statement once-handled statement-end   request
stalled_row "a second Ctrl+C while a statement is held up"      c+c     statement once-handled whole-blocks    request
stalled_row "Ctrl+C, the held-up statement's reader then gone"  c       statement gone         report-on-error report
stalled_row "Ctrl+C while the write-out is held up"             c       write-out at-the-end   beginning       request
stalled_row "the console closed while the write-out is held up" close   write-out at-the-end   beginning       request
stalled_row "Ctrl+Break behind Ctrl+C, the write-out held up"   c+break write-out once-handled nothing         request
stalled_row "Ctrl+C during an error's report held up"           c       report    once-handled whole           report
if [[ -n "${fault_program:-}" ]]; then
  cp "$fault_program" "$work/fault.exe"
  stalled_row "Ctrl+C during a fault's report held up"          c       fault     once-handled beginning       report
  stalled_report_row "a fault's report held up"
fi
