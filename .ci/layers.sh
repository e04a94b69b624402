#!/usr/bin/env bash
# Fails when a product folder includes a folder above it in the layer order,
# or itself is missing from the order. Bottom first.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(platform arithmetic errors text console fast_sum dialogue frame)

rank() {
  local i
  for i in "${!layers[@]}"; do
    [[ ${layers[$i]} == "$1" ]] && { echo "$i"; return; }
  done
  echo -1
}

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
((status == 0)) && echo "layers: every include points down"
exit "$status"
