# SPDX-License-Identifier: Apache-2.0
# Run by CPack after it installs into its staging folder, before it packs:
# - strips the debug information from the run-time DLLs copied beside the
#   library (MinGW's libstdc++ carries 20 MB of it); CPack strips only what
#   the project builds;
# - gives every file and folder the time SOURCE_DATE_EPOCH, when it is set,
#   so that two builds of one commit give the same archive.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(CPACK_LUMBYTE_STRIP)
  file(GLOB_RECURSE dlls "${stage}/*.dll")
  foreach(dll IN LISTS dlls)
    execute_process(COMMAND "${CPACK_LUMBYTE_STRIP}" --strip-debug "${dll}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  find_program(touch touch REQUIRED)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${stage}/*")
  list(APPEND entries "${stage}")
  foreach(entry IN LISTS entries)
    execute_process(COMMAND "${touch}" -h -d "@$ENV{SOURCE_DATE_EPOCH}" "${entry}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
