# shellcheck shell=bash
# Sourced by the bench scripts that set two programs side by side on the
# same sums in one run (after outcome.sh, with n and rounds set): for each
# m, in rounds, the one and then the other, so that a drift of a shared
# machine's speed reaches both alike. Each run's wall and processor seconds
# (user and system, every thread) are kept, for the script to take the
# fastest or the median of them.

seconds() { date +%s.%N; }

cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT

# The seconds of every run, by "SIDE KERNEL M" (side 0 or 1): a list
# separated by blanks.
declare -A walls=() cpus=()
# "no" once two outputs of a round differ, or neither has a result.
same=yes

# timed_run KEY M COMMAND...: COMMAND on the answers M, n and 0; adds its
# seconds to walls[KEY] and cpus[KEY], and sets outcome.
timed_run() {
  local key=$1 m=$2 start output
  shift 2
  start=$(seconds)
  output=$(printf '%s\r\n%s\r\n0\r\n' "$m" "$n" |
    /usr/bin/time -f '%U %S' -o "$cpu_file" "$@" 2>/dev/null || true)
  walls[$key]+=" $(awk -v a="$start" -v b="$(seconds)" 'BEGIN { printf "%.4f", b - a }')"
  cpus[$key]+=" $(awk '{ printf "%.4f", $1 + $2 }' "$cpu_file")"
  outcome=$(program_outcome "$output")
}

# side_by_side M KERNEL FIRST... -- SECOND...: the rounds for one m, each
# running the command FIRST, then the command SECOND, with the fast sum's
# kernel KERNEL (POWERSUM_KERNEL; "default", the one each chooses itself).
side_by_side() {
  local m=$1 kernel=$2 round first_outcome first=() environment=()
  shift 2
  while [[ $1 != -- ]]; do
    first+=("$1")
    shift
  done
  shift
  [[ $kernel != default ]] && environment=("POWERSUM_KERNEL=$kernel")
  for ((round = 0; round < rounds; round++)); do
    timed_run "0 $kernel $m" "$m" env "${environment[@]}" "${first[@]}"
    first_outcome=$outcome
    timed_run "1 $kernel $m" "$m" env "${environment[@]}" "$@"
    [[ $outcome == "$first_outcome" && -n $outcome ]] || same=no
  done
}

# The fastest and the median of a list of seconds.
fastest() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | sed -n 1p; }
median() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
