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
# Inside platform/linux the same, part by part, bottom first: a part
# includes a lower part only through that part's own header (part/part.h);
# the headers directly in platform/linux lie beneath every part.
linux_parts=(terminal streams process ending)
part_rank() { place_in linux_parts "$1"; }
for part in "${linux_parts[@]}"; do
  own=$(part_rank "$part")
  while IFS=: read -r file _ target header; do
    used=$(part_rank "$target")
    if ((used < 0 || used > own)); then
      echo "layer violation: $file includes platform/linux/$target/ (above $part/)" >&2
      status=1
    elif ((used < own)) && [[ $header != "$target.h" ]]; then
      echo "layer violation: $file includes $target/$header, not $target/$target.h" >&2
      status=1
    fi
  done < <(grep -rnoE '^#include "platform/linux/[a-z_]+/[a-z_]+\.h' "platform/linux/$part" |
    sed -E 's#:\#include "platform/linux/([a-z_]+)/([a-z_]+\.h)#:\1:\2#')
done
for folder in platform/linux/*/; do
  part=$(basename "$folder")
  if (($(part_rank "$part") < 0)); then
    echo "layer violation: platform/linux/$part/ is missing from the order" >&2
    status=1
  fi
done

((status == 0)) && echo "layers: every include points down"
exit "$status"
