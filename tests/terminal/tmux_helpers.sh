# Helpers for the terminal tests: a program inside tmux, driven by keys, its
# screen compared with what a reader expects. Sourced; the caller sets
# $program and may set $columns.

title='累乗の和　Σｋ^m（ｋ=１～ n）'
exponent_prompt='何乗の和 (0 を入れると終了) [ｍ] ?'
limit_prompt='１からいくつまでの和 [ｎ] ?'

# Each session gets its own server, so that one ending cannot race the next
# one starting.
socket=
stop_server() { [[ -z "$socket" ]] || tmux -L "$socket" kill-server >/dev/null 2>&1 || true; }
trap stop_server EXIT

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

# start NAME [COMMAND]: a fresh session running COMMAND (by default the
# program in a UTF-8 locale), then its exit status.
start() {
  stop_server
  socket=powersum-test-$$-$1
  local command=${2:-"env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$program'"}
  tmux -L "$socket" -u -f /dev/null new-session -d -s test -x "${columns:-200}" -y 30 \
    "$command; echo EXIT=\$?; sleep 60"
}

type_answer() { tmux -L "$socket" send-keys -t test -l "$1"; tmux -L "$socket" send-keys -t test Enter; }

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
