#!/usr/bin/env bash
# The default test set built with AddressSanitizer and UndefinedBehaviorSanitizer,
# then one long scripted session of the optimised program under valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/packages.sh

sanitizers_link() { links g++ 'int main() { return 0; }' -fsanitize=address,undefined; }
need valgrind has_command valgrind
need "libasan8 libubsan1" sanitizers_link
install_needed
sanitizers_link

cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize -j2

# valgrind needs the program without the sanitizers' runtime.
if [[ ! -x build/release/powersum ]]; then
  cmake --preset release
  cmake --build --preset release --target powersum
fi
tests/valgrind/session.sh build/release/powersum
