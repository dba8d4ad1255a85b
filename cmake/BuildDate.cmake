# Run at build time: writes the build date, "Mmm dd yyyy" in UTC, into the
# header OUTPUT, touching it only when the date changed. string(TIMESTAMP)
# takes SOURCE_DATE_EPOCH from the environment when it is set, so a
# reproducible build carries the date of its sources.
string(TIMESTAMP month "%m" UTC)
string(TIMESTAMP day "%d" UTC)
string(TIMESTAMP year "%Y" UTC)
# English month names whatever the locale.
set(names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR index "${month} - 1")
list(GET names ${index} name)
set(content "#define LUMBYTE_BUILD_DATE \"${name} ${day} ${year}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
