# SPDX-License-Identifier: Apache-2.0
# Flags every target of the project shares.
#
# The conversion rules are exact to the bit, so floating point is compiled
# strictly: no contraction into fused multiply-add, never fast-math (the
# sources refuse to build if __FAST_MATH__ is defined).
# (MSVC's /fp:precise does not contract unless /fp:contract is given.)
add_library(lumbyte_flags INTERFACE)
if(MSVC)
  target_compile_options(lumbyte_flags INTERFACE /W4 /fp:precise)
else()
  target_compile_options(lumbyte_flags INTERFACE
    -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
    -ffp-contract=off
  )
endif()

# Sanitizers apply to everything built here, tests included.
if(LUMBYTE_SANITIZE)
  if(MSVC)
    add_compile_options(/fsanitize=${LUMBYTE_SANITIZE})
  else()
    add_compile_options(-fsanitize=${LUMBYTE_SANITIZE} -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${LUMBYTE_SANITIZE})
  endif()
endif()

# Coverage for libFuzzer in everything; only the fuzz target links its main.
if(LUMBYTE_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
