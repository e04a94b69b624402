#!/usr/bin/env bash
# The program on other processors: cross-built for 64-bit ARM, big-endian
# s390x and 32-bit x86 (the x87 unit under the run's own control word) with
# Debian's cross compilers, and the test suite of each run under qemu-user,
# the cross-CPU table included. Exits non-zero when a build or a test fails.
#
# usage: .ci/cross.sh [aarch64|s390x|i686 ...]   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
source .ci/packages.sh
cpus=("$@")
((${#cpus[@]})) || cpus=(aarch64 s390x i686)

# What this needs beyond the native build: the emulators, the three cross
# compilers (with their C libraries), and GoogleTest's sources, which each
# cross build compiles for its own processor.
need qemu-user has_command qemu-aarch64 qemu-s390x qemu-i386
need g++-aarch64-linux-gnu has_command aarch64-linux-gnu-g++
need g++-s390x-linux-gnu has_command s390x-linux-gnu-g++
need g++-i686-linux-gnu has_command i686-linux-gnu-g++
need googletest has_file /usr/src/googletest/CMakeLists.txt
install_needed
use_ccache

status=0
for cpu in "${cpus[@]}"; do
  begun=$SECONDS
  echo "=== $cpu"
  if cmake --preset "$cpu" >/dev/null && cmake --build --preset "$cpu" &&
    echo "=== $cpu: built in $((SECONDS - begun)) s" && ctest --preset "$cpu"; then
    echo "=== $cpu: passed in $((SECONDS - begun)) s"
  else
    echo "=== $cpu: FAILED after $((SECONDS - begun)) s"
    status=1
  fi
done
echo "Cross builds and tests took $((SECONDS - started)) s"
exit "$status"
