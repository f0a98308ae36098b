# The System Restore stand-in for test programs.
#
# zv_use_srclient_sim(<test program> <versions...>): the program's ctest
# entries for these Windows versions run with our srclient.dll (installed
# into the prefix's system32 with the per-program override srclient=native
# by the fixture test zv_srclient_install).
include_guard(GLOBAL)

add_library(zv_srclient SHARED ${CMAKE_CURRENT_LIST_DIR}/srclient.cpp)
set_target_properties(zv_srclient PROPERTIES PREFIX "" OUTPUT_NAME srclient
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim/srclient)
target_link_options(zv_srclient PRIVATE -Wl,--kill-at)

function(zv_use_srclient_sim target)
  add_dependencies(${target} zv_srclient)
  if(NOT ZV_RUN_TESTS)
    return()
  endif()
  foreach(v ${ARGN})
    set_tests_properties(${target}.${v} PROPERTIES FIXTURES_REQUIRED zv_srclient_sim)
    set_property(GLOBAL APPEND PROPERTY ZV_SRCLIENT_SIM_EXES ${target}-${v}.exe)
  endforeach()
endfunction()

function(zv_srclient_sim_fixture)
  get_property(exes GLOBAL PROPERTY ZV_SRCLIENT_SIM_EXES)
  add_test(NAME zv_srclient_install
    COMMAND ${CMAKE_SOURCE_DIR}/tools/install-sim-dlls.sh --state ${ZV_WINE_STATE}
            --dll $<TARGET_FILE:zv_srclient> --override srclient ${exes})
  set_tests_properties(zv_srclient_install PROPERTIES FIXTURES_SETUP zv_srclient_sim TIMEOUT 120)
endfunction()

if(ZV_RUN_TESTS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zv_srclient_sim_fixture)
endif()
