#!/usr/bin/env bash
# The Windows program: cross-built for x86-64 and for 32-bit x86 with the
# MinGW-w64 toolchains, and the x86-64 build run under Wine against the
# whole-program tests of the Linux build. Exits non-zero when a build or a
# test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

# What this needs beyond the Linux build: both cross compilers, Wine for
# 64-bit programs, the Japanese locale source (Wine takes code page 932 from
# it), tmux for the console session, and xxd for readable failures.
packages=()
# The posix thread model, whose C++ library has std::thread (the toolchain
# files take it first).
command -v x86_64-w64-mingw32-g++-posix >/dev/null || packages+=(g++-mingw-w64-x86-64-posix)
command -v i686-w64-mingw32-g++-posix >/dev/null || packages+=(g++-mingw-w64-i686-posix)
[[ -x /usr/lib/wine/wine64 ]] || packages+=(wine64)
[[ -f /usr/share/i18n/locales/ja_JP ]] || packages+=(locales)
command -v tmux >/dev/null || packages+=(tmux)
command -v xxd >/dev/null || packages+=(xxd)
if ((${#packages[@]})); then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${packages[@]}"
fi

# Both programs, warning-free (the presets make warnings errors).
cmake --workflow --preset windows-x86_64
cmake --workflow --preset windows-i686

# The Linux whole-program tests, which start the .exe through Wine (in the
# release build that .ci/run has made already, unless told otherwise).
linux_build=${POWERSUM_LINUX_BUILD:-build/release}
cmake --preset release -B "$linux_build"
cmake --build "$linux_build" --target program_test fatal_program_test command_line_test

# The test-only fault program, built for Windows the same way.
cmake -S tests/windows -B build/windows-x86_64-tests -G Ninja \
  --toolchain "$PWD/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build/windows-x86_64-tests --target fault_program

timeout 900 tests/windows/run_wine_tests.sh "$linux_build" build/windows-x86_64/powersum.exe \
  build/windows-x86_64-tests/fault_program.exe

echo "Windows build and tests took $((SECONDS - started)) s"
