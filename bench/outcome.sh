# Sourced by the bench scripts: the result of a run of the program or of
# the reference loop, as the number text of the result line (the bytes
# after "）＝ " up to CR LF), or "overflow".

program_outcome() {
  local output=$1
  if LC_ALL=C grep -aq 'EOverflow' <<<"$output"; then
    echo overflow
  else
    LC_ALL=C grep -ao $'\x81\x6a\x81\x81 [^\r]*' <<<"$output" | tail -n 1 | cut -c6-
  fi
}

reference_outcome() {
  local output=$1
  if [[ $output == overflow* ]]; then
    echo overflow
  else
    LC_ALL=C grep -ao $'\x81\x6a\x81\x81 [^\r]*' <<<"$output" | cut -c6-
  fi
}
