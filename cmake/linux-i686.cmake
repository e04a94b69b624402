# 32-bit x86 Linux, where doubles pass through the x87 unit, tests under
# qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LINUX_TRIPLE i686-linux-gnu)
set(LINUX_QEMU_CPU i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
