# SPDX-License-Identifier: Apache-2.0
# Cross-building the 64-bit Windows DLL with Debian's MinGW-w64 (package
# g++-mingw-w64-x86-64-posix: the POSIX thread model, which std::thread and
# TBB need).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMBYTE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMBYTE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMBYTE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMBYTE_MINGW_TRIPLE}-windres)

# Libraries and packages (TBB for Windows, say) come from the target's root
# and from CMAKE_PREFIX_PATH; programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${LUMBYTE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests built here run under Wine.
find_program(LUMBYTE_WINE NAMES wine64 wine)
if(LUMBYTE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMBYTE_WINE})
endif()
