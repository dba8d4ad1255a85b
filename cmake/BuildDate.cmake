# SPDX-License-Identifier: Apache-2.0
# Run at build time: writes the build date, "Mmm dd yyyy" in UTC, into the
# header OUTPUT, touching it only when the date changed. string(TIMESTAMP)
# takes SOURCE_DATE_EPOCH from the environment when it is set, so a
# reproducible build carries the date of its sources. The clock is read
# once, so a build at midnight cannot mix two dates; the month name comes
# from this table, never from the locale.
string(TIMESTAMP now "%m %d %Y" UTC)
string(REPLACE " " ";" now "${now}")
list(GET now 0 month)
list(GET now 1 day)
list(GET now 2 year)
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
