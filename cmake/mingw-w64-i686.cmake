# 32-bit Windows. The programs build here but cannot run: this kernel runs
# no 32-bit programs, and Wine's 32-bit half (wine32) must not be installed.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VELLOMAT_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
