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
source .ci/packages.sh

# What this needs beyond the native build: emscripten (which brings Node),
# npm, Chromium, and GoogleTest's sources, which the build compiles to
# WebAssembly.
need emscripten has_command emcc
need nodejs has_command node
need npm has_command npm
need chromium has_command /usr/bin/chromium
need googletest has_file /usr/src/googletest/CMakeLists.txt
install_needed
use_ccache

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
