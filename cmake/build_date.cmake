# Run at every build (cmake -P): writes OUT, a header with ZV_BUILD_DATE, the
# date and time of the source tree's last commit in the form of __DATE__ and
# __TIME__ ("Dec 16 2026 15:04:05"). The file is rewritten only when the text
# changes, so a rebuild of the same commit compiles nothing again and every
# compile stays a ccache hit (__DATE__ itself would miss every time).
# A tree without git history takes the date of the configure run.
execute_process(COMMAND git -C ${SOURCE} log -1 --format=%cd --date=format-local:%b\ %e\ %Y\ %H:%M:%S
  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR date STREQUAL "")
  set(date "${FALLBACK}")
endif()
set(text "// Written by cmake/build_date.cmake at build time.\n#define ZV_BUILD_DATE \"${date}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
