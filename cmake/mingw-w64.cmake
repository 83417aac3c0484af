# Cross-compiles Vellomat for Windows with Debian's mingw-w64 (the
# win32-threads variant, which needs no winpthreads DLL). Included by the
# toolchain file of each processor, which sets CMAKE_SYSTEM_PROCESSOR and
# VELLOMAT_MINGW_PREFIX first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${VELLOMAT_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${VELLOMAT_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${VELLOMAT_MINGW_PREFIX}-windres)

# Headers and libraries from the cross sysroot only; build tools from the
# host.
set(CMAKE_FIND_ROOT_PATH /usr/${VELLOMAT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the programs it names under Wine; Wine's own diagnostics would
# mix with the output the tests compare.
set(CMAKE_CROSSCOMPILING_EMULATOR env;WINEDEBUG=-all;wine)
