# SPDX-License-Identifier: Apache-2.0
# Cross-building for 64-bit Arm Linux with Debian's multiarch packages
# (g++-aarch64-linux-gnu, libtbb-dev:arm64); programs built here run under
# qemu-user.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

find_program(LUMBYTE_QEMU_AARCH64 qemu-aarch64)
if(LUMBYTE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${LUMBYTE_QEMU_AARCH64};-L;/usr/aarch64-linux-gnu")
endif()
