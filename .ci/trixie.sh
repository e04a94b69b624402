#!/usr/bin/env bash
# The README's test command on Debian 13 (trixie): a root made here from
# Debian's archive with what building and the tests need (g++ 14, its
# CMake, Highway, GoogleTest, Google Benchmark, libedit, tmux), a fresh
# clone of this repository's checked-in state inside it, and the release
# build, warnings as errors, and its default test set run there. Nothing is
# kept: the root is made anew and removed at the end. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
suite=trixie
source .ci/packages.sh

need mmdebstrap has_command mmdebstrap
install_needed

# The Debian archive this machine's own packages come from, for the same
# suite names under it.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
  awk -v suite="$codename" '$2 == suite { print $1; exit }')
[[ -n "$mirror" ]] || {
  echo "trixie: no Debian archive for $codename in this machine's apt sources" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/powersum-$suite-XXXXXX")
root=$work/root
cleanup() {
  # The mounts live in the run's own mount namespace and end with it; a
  # root that still had one would take the machine's /dev with it.
  if grep -qF " $root/" /proc/self/mounts; then
    echo "trixie: $root still has mounts; left in place" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

mmdebstrap --variant=apt --quiet \
  --include=g++,cmake,ninja-build,libhwy-dev,libgtest-dev,libgmock-dev,libbenchmark-dev,libedit-dev,tmux \
  "$suite" "$root" "$mirror" </dev/null
echo "trixie: root made in $((SECONDS - started)) s"
# The commit checked out here, whatever branch (or none) it is on.
git clone --quiet --no-checkout "$PWD" "$root/src/powersum"
git -C "$root/src/powersum" checkout --quiet --detach "$(git rev-parse HEAD)"

# /dev (with its pseudo-terminals, for the terminal tests), /proc and /sys
# from the machine, in a mount namespace of this run's own.
inside=(env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin sh -ec '
  g++ --version | head -n 1
  cd /src/powersum
  export CXXFLAGS=-Werror
  cmake --preset release && cmake --build --preset release && ctest --preset release')
unshare --mount --propagation private -- sh -ec '
  root=$1
  shift
  mount --rbind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  exec chroot "$root" "$@"' sh "$root" "${inside[@]}"
echo "trixie: built and tested in $((SECONDS - started)) s"
