# The simulated DSL line: a native Linux program built with the build
# machine's own compiler, and its test with real UDP on loopback.
find_program(ZV_HOST_CXX NAMES g++ c++)
if(ZV_RUN_TESTS AND ZV_HOST_CXX)
  set(zv_dsl_line ${CMAKE_BINARY_DIR}/sim/dsl_line/dsl_line)
  add_custom_command(OUTPUT ${zv_dsl_line}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/sim/dsl_line
    COMMAND ${ZV_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -o ${zv_dsl_line}
      ${CMAKE_SOURCE_DIR}/sim/dsl_line/dsl_line.cpp
    DEPENDS ${CMAKE_SOURCE_DIR}/sim/dsl_line/dsl_line.cpp
    COMMENT "dsl_line (native)")
  add_custom_target(zv_dsl_line ALL DEPENDS ${zv_dsl_line})
  add_test(NAME dsl_line COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/sim/dsl_line/dsl_line_test.py ${zv_dsl_line})
  set_tests_properties(dsl_line PROPERTIES TIMEOUT 120)
endif()
