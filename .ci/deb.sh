#!/usr/bin/env bash
# The Debian package as a user meets it: made by CPack from the release
# build, checked by lintian, installed with apt, run from /usr/bin on a
# transcript, and removed again. Needs root (apt), dpkg-dev
# (dpkg-shlibdeps fills in Depends) and lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/packages.sh

need dpkg-dev has_command dpkg-shlibdeps
need lintian has_command lintian
install_needed

cmake --preset release >/dev/null
cmake --build --preset release --target powersum
rm -f build/release/powersum_*.deb
(cd build/release && cpack -G DEB)
debs=(build/release/powersum_*.deb)
deb=${debs[0]}

fail() {
  echo "deb: $*" >&2
  exit 1
}

# What the package holds and says about itself.
contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/powersum ./usr/share/man/man1/powersum.1.gz \
  ./usr/share/doc/powersum/copyright ./usr/share/doc/powersum/changelog.gz; do
  grep -q " $path\$" <<<"$contents" || fail "$path missing from $deb"
done
for field in Package Version Architecture Maintainer Depends Description; do
  [[ -n "$(dpkg-deb --field "$deb" "$field")" ]] || fail "no $field in $deb"
done
grep -q 'libc6' <<<"$(dpkg-deb --field "$deb" Depends)" || fail "Depends does not name libc6"
version=$(sed -nE 's/^project\(powersum VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
[[ "$(dpkg-deb --field "$deb" Version)" == "$version" ]] || fail "the package's version is not $version"

# Debian's own check, its informational and pedantic findings included
# (hardening, unneeded sections): nothing at all (root may run it, here).
findings=$(lintian --allow-root -I --pedantic "$deb" 2>&1) || fail "lintian failed on $deb: $findings"
[[ -z "$findings" ]] || fail "lintian finds in $deb: $findings"

# The manual page as groff reads it: no warning of any kind.
warnings=$(groff -t -man -Tutf8 -ww -z powersum.1 2>&1)
[[ -z "$warnings" ]] || fail "groff warns about powersum.1: $warnings"

removed=
remove() { [[ -n "$removed" ]] || apt-get remove -y powersum >/dev/null; removed=1; }
trap remove EXIT
apt-get install -y "./$deb"

# The transcript of 2, 10 and 0 through a pipe: the Shift_JIS bytes exactly,
# from the tests' one record of the dialogue texts (the quoted hexadecimal
# pieces of `kName[] = "..." "...";` in tests/support/dialogue_bytes.h).
dialogue_hex() {
  awk -v name=" $1[] =" 'index($0, name) { found = 1 } found { print; if (/;/) exit }' \
    tests/support/dialogue_bytes.h | grep -o '"[^"]*"' | tr -d '"\n'
}
line_end='0D 0A'
expected="$(dialogue_hex kTitle) $line_end $line_end $(dialogue_hex kExponentPrompt)"
expected+=" $(dialogue_hex kLimitPrompt) $(dialogue_hex kResultHead) 32 $(dialogue_hex kResultMiddle)"
expected+=" 31 30 $(dialogue_hex kResultTail) 33 38 35 $line_end $line_end $(dialogue_hex kExponentPrompt)"
expected=$(tr -d ' ' <<<"${expected,,}")
[[ ${#expected} -gt 200 ]] || fail "the dialogue texts were not found in tests/support/dialogue_bytes.h"
status=0
actual=$(printf '2\r\n10\r\n0\r\n' | /usr/bin/powersum | od -An -v -tx1 | tr -d ' \n') || status=$?
[[ $status -eq 0 ]] || fail "/usr/bin/powersum exited with $status"
[[ "$actual" == "$expected" ]] || fail "/usr/bin/powersum wrote other bytes than the transcript"
[[ -f /usr/share/man/man1/powersum.1.gz ]] || fail "the manual page was not installed"
sections=$(readelf --section-headers /usr/bin/powersum)
! grep -qE ' \.(symtab|debug_|comment)' <<<"$sections" || fail "/usr/bin/powersum is not stripped, or keeps .comment"
# Debian's hardening, also where lintian's override leaves fortify unseen:
# the flags the program was compiled with, a stack protector, full RELRO.
grep -q -- '-D_FORTIFY_SOURCE=2' build/release/compile_commands.json ||
  fail "the release build is not compiled with _FORTIFY_SOURCE=2"
grep -q ' __stack_chk_fail' <<<"$(nm -D /usr/bin/powersum)" ||
  fail "/usr/bin/powersum has no stack protector"
grep -q 'Flags: NOW' <<<"$(readelf --dynamic /usr/bin/powersum)" ||
  fail "/usr/bin/powersum is not bound now"
grep -q GNU_RELRO <<<"$(readelf --program-headers /usr/bin/powersum)" ||
  fail "/usr/bin/powersum has no RELRO"

remove
[[ ! -e /usr/bin/powersum ]] || fail "/usr/bin/powersum is still there after removal"
echo "deb: $deb built, installed, ran the transcript and was removed"
