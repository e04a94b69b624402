#!/usr/bin/env bash
# The WebAssembly build with Debian's emscripten: the program under Node
# against the whole-program transcripts and the cross-CPU table (ctest with
# Node as the emulator), and the page in headless Chromium, driven by
# puppeteer-core, against the native program's sessions. The build installs
# the npm packages web/package-lock.json pins (npm ci). Exits non-zero when
# the build or a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

# What this needs beyond the native build: emscripten (which brings Node),
# npm, Chromium, and GoogleTest's sources, which the build compiles to
# WebAssembly.
packages=()
command -v emcc >/dev/null || packages+=(emscripten)
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
[[ -x /usr/bin/chromium ]] || packages+=(chromium)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || packages+=(googletest)
if ((${#packages[@]})); then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${packages[@]}"
fi

# ccache, where there is one, keeps a second run short.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi

# The native program the page's sessions are held against (in the release
# build that .ci/run has made already).
cmake --preset release >/dev/null
cmake --build --preset release --target powersum

# The WebAssembly build, warning-free, from a new folder.
rm -rf build/web
cmake --preset web -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build --preset web
echo "=== web: built in $((SECONDS - started)) s"
ctest --preset web
echo "WebAssembly build and tests took $((SECONDS - started)) s"
