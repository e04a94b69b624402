# Cross build for Linux on another processor with Debian's cross compilers
# (g++-<triple>), its tests run under qemu-user. Included by
# linux-aarch64.cmake, linux-s390x.cmake and linux-i686.cmake after they set
# CMAKE_SYSTEM_PROCESSOR, LINUX_TRIPLE and LINUX_QEMU_CPU.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${LINUX_TRIPLE}-g++ ${LINUX_TRIPLE}-g++-12 REQUIRED)
# C only for libraries built along (GoogleTest from its sources).
find_program(CMAKE_C_COMPILER NAMES ${LINUX_TRIPLE}-gcc ${LINUX_TRIPLE}-gcc-12)

# The target's C library and loader live under /usr/<triple>; qemu finds the
# loader and shared libraries there with -L. CMake runs the tests (and the
# test discovery at build time) through this emulator.
set(LINUX_SYSROOT /usr/${LINUX_TRIPLE})
find_program(LINUX_QEMU NAMES qemu-${LINUX_QEMU_CPU} qemu-${LINUX_QEMU_CPU}-static)
if(LINUX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LINUX_QEMU} -L ${LINUX_SYSROOT})
endif()

# Headers and libraries come from the target's side only; programs that run
# during the build come from the build machine. More roots (a sysroot with
# extra libraries, or / for Debian multiarch packages of the target
# architecture, which install into /usr/lib/<triple> and /usr/include) go
# into POWERSUM_CROSS_FIND_ROOTS, a ;-list.
set(POWERSUM_CROSS_FIND_ROOTS "" CACHE STRING "More find roots for the cross build's libraries")
set(CMAKE_FIND_ROOT_PATH ${LINUX_SYSROOT} ${POWERSUM_CROSS_FIND_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
