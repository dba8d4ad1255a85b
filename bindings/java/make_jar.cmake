# SPDX-License-Identifier: Apache-2.0
# Makes a jar from the classes of CLASSES and the files NATIVES
# ("path/in/jar=file;..."), with every entry in sorted order and dated
# SOURCE_DATE_EPOCH when set, so that a commit gives the same bytes. Shared
# libraries are stripped; with LIST, a file of that path in the jar names
# them (the .so files) in the order given, for the loader.
#   cmake -DJAR=jar -DCLASSES=c.jar -DOUTPUT=o.jar -DSTAGE=dir -DNATIVES=... [-DSTRIP=strip] [-DLIST=path] -P make_jar.cmake
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
execute_process(COMMAND "${JAR}" xf "${CLASSES}" WORKING_DIRECTORY "${STAGE}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot unpack ${CLASSES}")
endif()
file(REMOVE_RECURSE "${STAGE}/META-INF")
set(names "")
foreach(pair IN LISTS NATIVES)
  string(FIND "${pair}" "=" at)
  string(SUBSTRING "${pair}" 0 ${at} path)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${pair}" ${at} -1 from)
  get_filename_component(dir "${STAGE}/${path}" DIRECTORY)
  get_filename_component(name "${path}" NAME)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${from}" "${STAGE}/${path}")
  if(name MATCHES "\\.so")
    if(STRIP)
      execute_process(COMMAND "${STRIP}" --strip-unneeded "${STAGE}/${path}"
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "cannot strip ${from}")
      endif()
    endif()
    list(APPEND names "${name}")
  endif()
endforeach()
if(LIST)
  list(JOIN names "\n" text)
  file(WRITE "${STAGE}/${LIST}" "${text}\n")
endif()
file(GLOB_RECURSE entries RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT entries)
string(TIMESTAMP date "%Y-%m-%dT%H:%M:%SZ" UTC)
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${JAR}" --create --file "${OUTPUT}" --date "${date}" ${entries}
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot make ${OUTPUT}")
endif()
