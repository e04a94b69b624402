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
cpus=("$@")
((${#cpus[@]})) || cpus=(aarch64 s390x i686)

# What this needs beyond the native build: the emulators, the three cross
# compilers (with their C libraries), and GoogleTest's sources, which each
# cross build compiles for its own processor.
packages=()
for cpu in aarch64 s390x i386; do
  command -v "qemu-$cpu" >/dev/null || { packages+=(qemu-user); break; }
done
command -v aarch64-linux-gnu-g++ >/dev/null || packages+=(g++-aarch64-linux-gnu)
command -v s390x-linux-gnu-g++ >/dev/null || packages+=(g++-s390x-linux-gnu)
command -v i686-linux-gnu-g++ >/dev/null || packages+=(g++-i686-linux-gnu)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || packages+=(googletest)
if ((${#packages[@]})); then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${packages[@]}"
fi

# ccache, where there is one, keeps a second run short.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi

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
