# The RAS stand-in for test programs (included by every CMakeLists that has
# such tests).
#
# zv_use_rasapi32_sim(<test program> <versions...>): the program's ctest
# entries for these Windows versions run with our rasapi32.dll. The fixture
# test zv_rasapi32_install (tools/install-sim-dlls.sh) copies the DLL into
# the Wine prefix's system32 and writes the DLL override
# AppDefaults\<program>-<version>.exe\DllOverrides rasapi32=native before
# any of them runs.
include_guard(GLOBAL)

function(zv_use_rasapi32_sim target)
  add_dependencies(${target} zv_rasapi32)
  if(NOT ZV_RUN_TESTS)
    return()
  endif()
  foreach(v ${ARGN})
    set_tests_properties(${target}.${v} PROPERTIES FIXTURES_REQUIRED zv_rasapi32_sim)
    set_property(GLOBAL APPEND PROPERTY ZV_RASAPI32_SIM_EXES ${target}-${v}.exe)
  endforeach()
endfunction()

# Made at the end of the top directory, when every user is known.
function(zv_rasapi32_sim_fixture)
  get_property(exes GLOBAL PROPERTY ZV_RASAPI32_SIM_EXES)
  add_test(NAME zv_rasapi32_install
    COMMAND ${CMAKE_SOURCE_DIR}/tools/install-sim-dlls.sh --state ${ZV_WINE_STATE}
            --dll $<TARGET_FILE:zv_rasapi32> --override rasapi32 ${exes})
  set_tests_properties(zv_rasapi32_install PROPERTIES FIXTURES_SETUP zv_rasapi32_sim TIMEOUT 120)
endfunction()

if(ZV_RUN_TESTS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zv_rasapi32_sim_fixture)
endif()
