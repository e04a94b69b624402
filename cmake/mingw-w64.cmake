# Cross build for Windows with a MinGW-w64 toolchain from the Debian packages
# (g++-mingw-w64-x86-64-posix and g++-mingw-w64-i686-posix, or their win32
# thread-model variants). Included by mingw-x86_64.cmake and mingw-i686.cmake
# after they set CMAKE_SYSTEM_PROCESSOR and MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model first: its C++ library has std::thread, which the
# power sum uses for a second worker; with the win32 model (GCC 12) the sum
# runs on one thread. The suffixed names do not depend on which variant the
# unsuffixed alternative points to.
find_program(CMAKE_CXX_COMPILER NAMES ${MINGW_TRIPLE}-g++-posix ${MINGW_TRIPLE}-g++-win32
                                      ${MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLE}-windres)

# Headers and libraries come from the target's sysroot only; programs that
# run during the build come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
