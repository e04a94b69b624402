# 64-bit ARM Linux (little-endian, no x87 unit), tests under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LINUX_TRIPLE aarch64-linux-gnu)
set(LINUX_QEMU_CPU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
