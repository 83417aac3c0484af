# 64-bit Windows; programs built here run under Wine for ctest.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELLOMAT_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
