#!/usr/bin/env bash
# The Debian package as a user meets it: made by CPack from the release
# build, installed with apt, run from /usr/bin on a transcript, and removed
# again. Needs root (apt) and dpkg-dev (dpkg-shlibdeps fills in Depends).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v dpkg-shlibdeps >/dev/null; then
  apt-get update
  apt-get install -y dpkg-dev
fi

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
for path in ./usr/bin/powersum ./usr/share/man/man1/powersum.1; do
  grep -q " $path\$" <<<"$contents" || fail "$path missing from $deb"
done
for field in Package Version Architecture Maintainer Depends Description; do
  [[ -n "$(dpkg-deb --field "$deb" "$field")" ]] || fail "no $field in $deb"
done
grep -q 'libc6' <<<"$(dpkg-deb --field "$deb" Depends)" || fail "Depends does not name libc6"

removed=
remove() { [[ -n "$removed" ]] || apt-get remove -y powersum >/dev/null; removed=1; }
trap remove EXIT
apt-get install -y "./$deb"

# The transcript of 2, 10 and 0 through a pipe: the Shift_JIS bytes exactly.
title='\x97\xDD\x8F\xE6\x82\xCC\x98\x61\x81\x40\x83\xB0\x82\x8B\x5E\x6D\x81\x69\x82\x8B\x3D\x82\x50\x81\x60\x20\x6E\x81\x6A'
exponent='\x89\xBD\x8F\xE6\x82\xCC\x98\x61\x20\x28\x30\x20\x82\xF0\x93\xFC\x82\xEA\x82\xE9\x82\xC6\x8F\x49\x97\xB9\x29\x20\x5B\x82\x8D\x5D\x20\x3F\x20'
limit='\x82\x50\x82\xA9\x82\xE7\x82\xA2\x82\xAD\x82\xC2\x82\xDC\x82\xC5\x82\xCC\x98\x61\x20\x5B\x82\x8E\x5D\x20\x3F\x20'
result='\x83\xB0\x82\x8B\x5E2\x81\x69\x82\x8B\x81\x81\x82\x50\x81\x6010\x81\x6A\x81\x81\x20385'
expected=$(printf "$title\r\n\r\n$exponent$limit$result\r\n\r\n$exponent" | od -An -tx1)
status=0
actual=$(printf '2\r\n10\r\n0\r\n' | /usr/bin/powersum | od -An -tx1) || status=$?
[[ $status -eq 0 ]] || fail "/usr/bin/powersum exited with $status"
[[ "$actual" == "$expected" ]] || fail "/usr/bin/powersum wrote other bytes than the transcript"
[[ -f /usr/share/man/man1/powersum.1 ]] || fail "the manual page was not installed"

remove
[[ ! -e /usr/bin/powersum ]] || fail "/usr/bin/powersum is still there after removal"
echo "deb: $deb built, installed, ran the transcript and was removed"
