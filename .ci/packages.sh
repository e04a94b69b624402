# shellcheck shell=bash
# Sourced by the CI stages, from the repository's root: what a stage needs
# from Debian, installed only where it is missing, with one apt-get update
# for all of it. A stage names each package beside the check that shows it
# is there, then installs what the checks missed:
#
#   need emscripten has_command emcc
#   need googletest has_file /usr/src/googletest/CMakeLists.txt
#   install_needed

needed=()

# has_command NAME...: whether every NAME is a command (a path: an
# executable file).
has_command() {
  local name
  for name in "$@"; do
    command -v "$name" >/dev/null || return 1
  done
}

# has_file PATH: whether PATH is a file.
has_file() { [[ -f $1 ]]; }

# links COMPILER PROGRAM OPTION...: whether COMPILER makes a program of the
# C++ source PROGRAM with OPTIONS, the libraries and runtimes they ask for
# included.
links() {
  local compiler=$1 program=$2 made status=0
  shift 2
  made=$(mktemp)
  "$compiler" -x c++ "$@" - -o "$made" <<<"$program" 2>/dev/null || status=$?
  rm -f "$made"
  return "$status"
}

# need "PACKAGE..." CHECK [ARGUMENT...]: the packages are needed unless
# the check succeeds.
need() {
  local packages
  read -r -a packages <<<"$1"
  shift
  "$@" || needed+=("${packages[@]}")
}

# install_packages [APT-GET OPTION...] PACKAGE...: installed from the
# archive, its package lists fetched first.
install_packages() {
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "$@"
}

# install_needed: what the checks missed, if anything.
install_needed() {
  if ((${#needed[@]})); then
    install_packages "${needed[@]}"
    needed=()
  fi
}

# use_ccache: the builds that follow go through ccache, where there is one,
# which keeps a second run short.
use_ccache() {
  if has_command ccache; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  fi
}
