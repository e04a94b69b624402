# Helpers for the terminal tests: a program inside tmux, driven by keys, its
# screen compared with what a reader expects. Sourced, by the Wine console
# test too; a session is $columns wide (200 unless set).

title='累乗の和　Σｋ^m（ｋ=１～ n）'
exponent_prompt='何乗の和 (0 を入れると終了) [ｍ] ?'
limit_prompt='１からいくつまでの和 [ｎ] ?'

# Each session gets its own server, so that one ending cannot race the next
# one starting; the servers' names begin with $socket_prefix.
socket=
socket_prefix=powersum-test-$$
stop_server() { [[ -z "$socket" ]] || tmux -L "$socket" kill-server >/dev/null 2>&1 || true; }

# The start of a terminal test, given the script's arguments: the program
# under test ($program), a UTF-8 locale, a work folder ($work), and the
# server and the folder gone when the script ends.
begin_terminal_test() {
  program=${1:?usage: $(basename "$0") PROGRAM}
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  work=$(mktemp -d)
  trap 'stop_server; rm -rf "$work"' EXIT
}

screen() { tmux -L "$socket" capture-pane -p -t test | sed -e 's/[[:space:]]*$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }

# Waits until the screen's last non-empty line is exactly $1.
wait_for_last_line() {
  for _ in $(seq 1 200); do
    if [[ "$(screen | sed -n '$p')" == "$1" ]]; then return 0; fi
    sleep 0.05
  done
  echo "timed out waiting for: $1" >&2
  screen >&2
  return 1
}

keys() { tmux -L "$socket" send-keys -t test "$@"; }
type_answer() { keys -l "$1" && keys Enter; }

# The session's pane: pane tty, its terminal; pane pid, the shell that runs
# its command (whose child is the program).
pane() { tmux -L "$socket" display-message -p -t test "#{pane_$1}"; }

# Ends the test as failed, with the screen that shows why.
fail_with_screen() {
  echo "$1" >&2
  screen >&2
  exit 1
}

# start NAME [COMMAND]: a fresh session running the shell command COMMAND
# (by default the program in a UTF-8 locale), then its exit status.
start() {
  stop_server
  socket=$socket_prefix-$1
  local command=${2:-"env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$program'"}
  tmux -L "$socket" -u -f /dev/null new-session -d -s test -x "${columns:-200}" -y 30 \
    "$command; echo EXIT=\$?; sleep 60"
}

# start_program_in_shell NAME COMMAND: a fresh session running an
# interactive shell, COMMAND typed at its prompt. The shell starts the
# program as a job of its own, with job control: Ctrl+C reaches the program
# alone, and Ctrl+Z hands the terminal back to the shell.
start_program_in_shell() {
  start "$1" "env PS1='$ ' bash --norc --noprofile -i"
  wait_for_last_line '$'
  type_answer "$2"
}

check_screen() {
  local expected=$1
  if [[ "$(screen)" != "$expected" ]]; then
    echo "screen differs; expected:" >&2
    printf '%s\n' "$expected" >&2
    echo "got:" >&2
    screen >&2
    exit 1
  fi
}

# Answers the limit prompt with $1 and the next exponent prompt with 0, and
# waits for the end.
answer_limit_then_end() {
  wait_for_last_line "$limit_prompt"
  type_answer "$1"
  wait_for_last_line "$exponent_prompt"
  type_answer 0
  wait_for_last_line "EXIT=0"
}

# The screen of a run of one cycle, m = $1 and n = $2 with the sum $3 shown,
# ended by 0.
one_cycle_screen() {
  printf '%s\n\n%s %s\n%s %s\nΣｋ^%s（ｋ＝１～%s）＝ %s\n\n%s 0\nEXIT=0' "$title" \
    "$exponent_prompt" "$1" "$limit_prompt" "$2" "$1" "$2" "$3" "$exponent_prompt"
}
