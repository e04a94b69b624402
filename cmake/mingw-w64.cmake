# Cross build for Windows with a MinGW-w64 toolchain from the Debian packages
# (g++-mingw-w64-x86-64-win32, g++-mingw-w64-i686-win32 or their posix-thread
# variants). Included by mingw-x86_64.cmake and mingw-i686.cmake after they
# set CMAKE_SYSTEM_PROCESSOR and MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)

# The program starts no threads, so either thread model will do; the
# suffixed names keep working when the unsuffixed alternative is unset.
find_program(CMAKE_CXX_COMPILER NAMES ${MINGW_TRIPLE}-g++-win32 ${MINGW_TRIPLE}-g++-posix
                                      ${MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLE}-windres)

# Headers and libraries come from the target's sysroot only; programs that
# run during the build come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
