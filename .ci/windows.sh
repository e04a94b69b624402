#!/usr/bin/env bash
# The Windows program: cross-built for x86-64 and for 32-bit x86 with the
# MinGW-w64 toolchains, each packed into its ZIP download, and each program
# as unpacked from its ZIP run under Wine against the whole-program tests of
# the Linux build: the x86-64 one under 64-bit Wine, the i686 one under
# 32-bit Wine where this machine's kernel runs 32-bit programs. Exits
# non-zero when a build or a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
source .ci/packages.sh

# What this needs beyond the Linux build: both cross compilers, Wine for
# 64-bit programs, the Japanese locale source (Wine takes code page 932 from
# it), tmux for the console sessions, xxd for readable failures, and the
# i686 Linux compiler for the probe below (the cross builds use it as well).
# The posix thread model, whose C++ library has std::thread (the toolchain
# files take it first).
need g++-mingw-w64-x86-64-posix has_command x86_64-w64-mingw32-g++-posix
need g++-mingw-w64-i686-posix has_command i686-w64-mingw32-g++-posix
need wine64 has_command /usr/lib/wine/wine64
need locales has_file /usr/share/i18n/locales/ja_JP
need tmux has_command tmux
need xxd has_command xxd
need g++-i686-linux-gnu has_command i686-linux-gnu-gcc
install_needed

# The Linux whole-program tests, which start the .exe through Wine (in the
# release build that .ci/run has made already, unless told otherwise).
linux_build=${POWERSUM_LINUX_BUILD:-build/release}
cmake --preset release -B "$linux_build" >/dev/null
cmake --build "$linux_build" --target program_test fatal_program_test command_line_test

# windows_build CPU: the program (warning-free: the presets make warnings
# errors) and its ZIP, unpacked into build/windows-CPU/unpacked after a
# check of what the ZIP holds.
windows_build() {
  local cpu=$1 build=build/windows-$1
  cmake --workflow --preset "windows-$cpu"
  rm -rf "$build"/powersum-*.zip "$build/unpacked"
  (cd "$build" && cpack -G ZIP >/dev/null)
  local zips=("$build"/powersum-*-windows-"$cpu".zip)
  local zip=${zips[0]} folder
  folder=$(basename "$zip" .zip)
  mkdir -p "$build/unpacked"
  (cd "$build/unpacked" && cmake -E tar xf "../$(basename "$zip")")
  local held expected
  held=$(cd "$build/unpacked" && find . -mindepth 1 | sort | tr '\n' ' ')
  expected="./$folder ./$folder/LICENSE ./$folder/README.txt ./$folder/powersum.exe "
  if [[ "$held" != "$expected" ]]; then
    echo "windows: $zip holds $held, expected $expected" >&2
    return 1
  fi
  if LC_ALL=C grep -q '[^[:print:][:space:]]' "$build/unpacked/$folder/README.txt" ||
    ! grep -q $'\r$' "$build/unpacked/$folder/README.txt"; then
    echo "windows: $zip: README.txt is not ASCII text with Windows line ends" >&2
    return 1
  fi
  echo "windows: $zip holds powersum.exe, LICENSE and README.txt"
}

# fault_program CPU: the test-only programs (the fault program, and the
# sender of console events), made in the program's own build folder from
# the libraries already built there.
fault_program() {
  cmake --build "build/windows-$1" --target fault_program console_event
}

# The checks run on the program a user unpacks, not on the build's own copy.
windows_build x86_64
fault_program x86_64
timeout 900 tests/windows/run_wine_tests.sh "$linux_build" \
  build/windows-x86_64/unpacked/powersum-*/powersum.exe \
  build/windows-x86_64/tests/windows/fault_program.exe \
  build/windows-x86_64/tests/windows/console_event.exe

# 32-bit Wine runs only where the kernel runs 32-bit x86 programs (IA32
# emulation, which some kernels leave out): a tiny static i686 program
# tried here says which, before anything is installed for it.
probe=$(mktemp -d)
printf 'int main(void) { return 0; }\n' >"$probe/probe.c"
i686-linux-gnu-gcc -static -o "$probe/probe" "$probe/probe.c"
runs_32_bit=0
"$probe/probe" 2>/dev/null || runs_32_bit=$?
rm -rf "$probe"

windows_build i686
if ((runs_32_bit == 0)); then
  fault_program i686
  if ! has_command /usr/lib/wine/wine; then
    dpkg --add-architecture i386
    install_packages --no-install-recommends wine32:i386
  fi
  # A 32-bit prefix of its own, and the 32-bit loader and server by name.
  WINEARCH=win32 WINEPREFIX="$PWD/build/wine-prefix-win32" POWERSUM_WINE=/usr/lib/wine/wine \
    POWERSUM_WINESERVER=/usr/lib/wine/wineserver32 WINESERVER=/usr/lib/wine/wineserver32 \
    timeout 900 tests/windows/run_wine_tests.sh "$linux_build" \
    build/windows-i686/unpacked/powersum-*/powersum.exe \
    build/windows-i686/tests/windows/fault_program.exe \
    build/windows-i686/tests/windows/console_event.exe
else
  echo "windows: this kernel cannot run 32-bit x86 programs (no IA32 emulation):" \
    "the i686 powersum.exe is built and packed, not run under Wine"
fi

echo "Windows builds, packages and tests took $((SECONDS - started)) s"
