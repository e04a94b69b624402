# 64-bit IBM Z Linux (big-endian), tests under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LINUX_TRIPLE s390x-linux-gnu)
set(LINUX_QEMU_CPU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
