# Helpers shared by every CMakeLists of the project.

# GoogleTest from Debian's source package, built with the cross compiler.
set(ZV_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT EXISTS ${ZV_GTEST_SRC}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${ZV_GTEST_SRC}: run tools/setup-machine.sh")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ZV_GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -w)
  endif()
endforeach()
# GoogleTest's Notification for the Win32 thread model (see the header).
target_sources(gtest PRIVATE ${CMAKE_SOURCE_DIR}/testtools/gtest_win32/notification.cpp)
target_include_directories(gtest PRIVATE ${CMAKE_SOURCE_DIR})
foreach(t gtest gmock)
  target_compile_options(${t} PUBLIC "SHELL:-include ${CMAKE_SOURCE_DIR}/testtools/gtest_win32/notification.h")
endforeach()

# zv_timeout(<test> <seconds>): the test's time-out, a guard against a hang,
# never a limit on how long a case may take. It is the seconds given times
# ZV_TIMEOUT_SCALE: on a machine loaded by other builds and tests beside the
# run, cases took five to ten times their quiet time and passed, yet the
# entries holding them hit unscaled time-outs.
set(ZV_TIMEOUT_SCALE 3 CACHE STRING "Factor on every test's time-out")
function(zv_timeout test seconds)
  math(EXPR t "${seconds} * ${ZV_TIMEOUT_SCALE}")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${t})
endfunction()

# zv_own_wine(<var> <test name>): in <var> the command prefix that runs a
# test in a Wine environment of its own (prefix copied from the template, its
# own wineserver and Xvfb display; tools/wine-env.sh run), in <var>_STATE its
# state directory. Such tests share no desktop, no window and no foreground
# with others: they run side by side.
function(zv_own_wine var name)
  set(state ${CMAKE_BINARY_DIR}/wine-envs/${name})
  set(${var} ${CMAKE_SOURCE_DIR}/tools/wine-env.sh run ${state} ${ZV_WINE_TEMPLATE} -- PARENT_SCOPE)
  set(${var}_STATE ${state} PARENT_SCOPE)
endfunction()

# zv_wine_script(<name> <script> TIMEOUT <s> [SHARDS <n>] [TIMED]
#                [ENV <var=value...>])
# A Python test script (the real programs under Wine) in a Wine environment
# of its own, with the tree's paths and the test tools in its environment.
# SHARDS n: n entries <name>.<k> side by side, each running every n-th case
# (ZV_SHARD=k/n). TIMED: the test measures real traffic against a model's
# timing (rates, delays, sojourn times) and misses its figures on a machine
# saturated by the parallel run: label "timed", which tools/run-tests.sh runs
# after the others with fewer side by side.
function(zv_wine_script name script)
  cmake_parse_arguments(W "TIMED" "TIMEOUT;SHARDS" "ENV" ${ARGN})
  if(NOT W_SHARDS)
    set(W_SHARDS 1)
  endif()
  foreach(k RANGE 1 ${W_SHARDS})
    set(env "ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "ZV_BINARY_DIR=${CMAKE_BINARY_DIR}"
        "PYTHONPATH=${CMAKE_SOURCE_DIR}/testtools" ${W_ENV})
    set(entry ${name})
    if(W_SHARDS GREATER 1)
      set(entry ${name}.${k})
      list(APPEND env "ZV_SHARD=${k}/${W_SHARDS}")
    endif()
    zv_own_wine(own ${entry})
    add_test(NAME ${entry} COMMAND ${own} /usr/bin/python3 ${script})
    zv_timeout(${entry} ${W_TIMEOUT})
    set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${env}")
    if(W_TIMED)
      set_tests_properties(${entry} PROPERTIES LABELS timed)
    endif()
  endforeach()
endfunction()

# zv_test(<name> SOURCES <files...> [LIBS <libs...>] [VERSIONS <winver...>]
#         [TIMEOUT <seconds>] [NOMAIN] [OWN_WINE])
# One test program; one ctest entry per Windows version it runs under.
# Wine keys the reported version by file name, so each version runs a copy of
# the program named <name>-<winver>.exe (tools/wine-run makes it).
# OWN_WINE: each entry runs in a Wine environment of its own (zv_own_wine).
function(zv_test name)
  cmake_parse_arguments(T "NOMAIN;OWN_WINE" "TIMEOUT" "SOURCES;LIBS;VERSIONS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gmock)
  if(NOT T_NOMAIN)
    target_link_libraries(${name} PRIVATE zv_test_main)
  endif()
  if(NOT T_VERSIONS)
    set(T_VERSIONS win98 winxp)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(ZV_RUN_TESTS)
    foreach(v ${T_VERSIONS})
      set(run ${ZV_WINE_RUN})
      if(T_OWN_WINE)
        zv_own_wine(own ${name}.${v})
        set(run ${own} ${CMAKE_SOURCE_DIR}/tools/wine-run --state ${own_STATE})
      endif()
      add_test(NAME ${name}.${v}
        COMMAND ${run} --winver ${v} $<TARGET_FILE:${name}> ${T_ARGS}
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>)
      zv_timeout(${name}.${v} ${T_TIMEOUT})
      set_tests_properties(${name}.${v} PROPERTIES
        ENVIRONMENT "ZV_WINVER=${v};ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZV_BINARY_DIR=${CMAKE_BINARY_DIR}")
    endforeach()
  endif()
endfunction()

# zv_bench(<name> SOURCES <files...> [LIBS <libs...>]): a benchmark program,
# run by tools/run-bench.sh (make bench).
function(zv_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  set_property(GLOBAL APPEND PROPERTY ZV_BENCHES ${name})
endfunction()

# zv_split_debug(<target>): after each link the program loses its debug
# information and symbols; they go to <name>.debug beside it (objcopy
# --only-keep-debug), which the program names in a debug link for crash
# analysis. What the build tree runs is then what ships.
function(zv_split_debug target)
  set(f $<TARGET_FILE:${target}>)
  set(d $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${f} ${d}
    COMMAND ${CMAKE_STRIP} --strip-all ${f}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${d} ${f}
    VERBATIM)
endfunction()

# zv_package_program(<target>): a program or DLL of the package. It is
# stripped (zv_split_debug) and listed in BUILD/package-programs.txt, which the
# import check of package/ reads.
function(zv_package_program target)
  zv_split_debug(${target})
  set_property(GLOBAL APPEND PROPERTY ZV_PACKAGE_PROGRAMS $<TARGET_FILE:${target}>)
endfunction()

# The build date compiled into the programs' version blocks: the last
# commit's (cmake/build_date.cmake). zv_use_build_date(<target>) gives a
# target the header and builds it first.
string(TIMESTAMP ZV_CONFIGURE_DATE "%b %d %Y %H:%M:%S" UTC) # (day zero-padded)
set(ZV_BUILD_DATE_DIR ${CMAKE_BINARY_DIR}/generated)
add_custom_target(zv_build_date_header
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C TZ=UTC
          ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DOUT=${ZV_BUILD_DATE_DIR}/zv_build_date.h
          "-DFALLBACK=${ZV_CONFIGURE_DATE}" -P ${CMAKE_SOURCE_DIR}/cmake/build_date.cmake
  BYPRODUCTS ${ZV_BUILD_DATE_DIR}/zv_build_date.h
  COMMENT "build date" VERBATIM)
function(zv_use_build_date target)
  target_include_directories(${target} PRIVATE ${ZV_BUILD_DATE_DIR})
  add_dependencies(${target} zv_build_date_header)
endfunction()
