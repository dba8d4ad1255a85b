# SPDX-License-Identifier: Apache-2.0
# lumbyte_runtime_dlls(<var>): the full paths of the DLLs libktlumbyte.dll
# loads besides the system's: TBB's DLL and, with MinGW, the GCC run time.
function(lumbyte_runtime_dlls out)
  set(dlls "")
  get_target_property(tbb_dll TBB::tbb IMPORTED_LOCATION_RELEASE)
  if(NOT tbb_dll)
    get_target_property(tbb_dll TBB::tbb IMPORTED_LOCATION)
  endif()
  if(tbb_dll)
    list(APPEND dlls "${tbb_dll}")
  endif()
  if(MINGW)
    foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
      execute_process(
        COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${name}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE "${path}")
        # The driver only knows files in its own folders; the thread library
        # lives with the target's libraries.
        find_file(path_${name} ${name}
                  PATHS /usr/${LUMBYTE_MINGW_TRIPLE}/lib
                  NO_CMAKE_FIND_ROOT_PATH)
        set(path "${path_${name}}")
      endif()
      if(EXISTS "${path}")
        list(APPEND dlls "${path}")
      else()
        message(WARNING "MinGW run-time DLL not found: ${name}")
      endif()
    endforeach()
  endif()
  set(${out} "${dlls}" PARENT_SCOPE)
endfunction()
