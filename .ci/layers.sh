#!/usr/bin/env bash
# Fails when a product folder includes a folder above it in the layer order,
# or itself is missing from the order. Bottom first.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(platform arithmetic errors text console fast_sum dialogue frame)

# The place of $2 in the order named $1 (bottom 0), -1 when it is missing.
place_in() {
  local -n order=$1
  local i
  for i in "${!order[@]}"; do
    [[ ${order[$i]} == "$2" ]] && { echo "$i"; return; }
  done
  echo -1
}
rank() { place_in layers "$1"; }

status=0
for folder in "${layers[@]}"; do
  own=$(rank "$folder")
  while IFS=: read -r file _ target; do
    used=$(rank "$target")
    if ((used < 0 || used > own)); then
      echo "layer violation: $file includes $target/ (above $folder/)" >&2
      status=1
    fi
  done < <(grep -rnoE '^#include "[a-z_]+/' "$folder" | sed -E 's/#include "([a-z_]+)\//\1/')
done
# platform/linux is one folder: its pieces call each other both ways (the
# streams ask the ending before a write to a terminal of another job, the
# ending gives the streams up), so no order of parts would hold. A folder
# inside it is a part nobody ordered.
for folder in platform/linux/*/; do
  [[ -d $folder ]] || continue
  echo "layer violation: platform/linux/$(basename "$folder")/ has no place in the order" >&2
  status=1
done

((status == 0)) && echo "layers: every include points down"
exit "$status"
