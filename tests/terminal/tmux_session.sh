#!/usr/bin/env bash
# A person at a UTF-8 terminal: runs the program inside tmux, types the
# answers only once each prompt is on the screen, and compares the screen
# with the Japanese text a reader expects.
set -euo pipefail
program=${1:?usage: tmux_session.sh PROGRAM}
export LANG=C.UTF-8 LC_ALL=C.UTF-8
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

start() {
  stop_server
  socket=powersum-test-$$-$1
  tmux -L "$socket" -u -f /dev/null new-session -d -s test -x 100 -y 30 \
    "env LANG=C.UTF-8 LC_ALL=C.UTF-8 '$program'; echo EXIT=\$?; sleep 60"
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

title='累乗の和　Σｋ^m（ｋ=１～ n）'
exponent_prompt='何乗の和 (0 を入れると終了) [ｍ] ?'
limit_prompt='１からいくつまでの和 [ｎ] ?'

# A normal session: 2, 10, then 0.
start normal
wait_for_last_line "$exponent_prompt"
type_answer 2
wait_for_last_line "$limit_prompt"
type_answer 10
wait_for_last_line "$exponent_prompt"
type_answer 0
wait_for_last_line "EXIT=0"
check_screen "$title

$exponent_prompt 2
$limit_prompt 10
Σｋ^2（ｋ＝１～10）＝ 385

$exponent_prompt 0
EXIT=0"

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
echo "terminal session: 2 passed, 0 failed"
