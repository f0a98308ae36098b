# Stand-in DLLs of sim/ for test programs: Wine takes a DLL of ours only with
# a per-program override, so each stand-in has a fixture test that copies it
# into the prefix's system32 and writes the override
# AppDefaults\<program>-<version>.exe\DllOverrides <name>=native for every
# program that uses it (tools/install-sim-dlls.sh), before any of them runs.
#
# zv_use_sim_dll(<name> <dll target> <test program> <versions...>): the
# program's ctest entries for these versions run with the stand-in <name>.
# The fixture test zv_<name>_install is made at the end of the top directory.
include_guard(GLOBAL)

function(zv_use_sim_dll name dll target)
  add_dependencies(${target} ${dll})
  if(NOT ZV_RUN_TESTS)
    return()
  endif()
  get_property(known GLOBAL PROPERTY ZV_SIM_DLLS)
  if(NOT name IN_LIST known)
    set_property(GLOBAL APPEND PROPERTY ZV_SIM_DLLS ${name})
    set_property(GLOBAL PROPERTY ZV_SIM_DLL_TARGET_${name} ${dll})
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL zv_sim_dll_fixture ${name})")
  endif()
  foreach(v ${ARGN})
    set_property(TEST ${target}.${v} APPEND PROPERTY FIXTURES_REQUIRED zv_${name}_sim)
    set_property(GLOBAL APPEND PROPERTY ZV_SIM_DLL_EXES_${name} ${target}-${v}.exe)
  endforeach()
endfunction()

function(zv_sim_dll_fixture name)
  get_property(dll GLOBAL PROPERTY ZV_SIM_DLL_TARGET_${name})
  get_property(exes GLOBAL PROPERTY ZV_SIM_DLL_EXES_${name})
  add_test(NAME zv_${name}_install
    COMMAND ${CMAKE_SOURCE_DIR}/tools/install-sim-dlls.sh --state ${ZV_WINE_STATE}
            --dll $<TARGET_FILE:${dll}> --override ${name} ${exes})
  set_tests_properties(zv_${name}_install PROPERTIES FIXTURES_SETUP zv_${name}_sim TIMEOUT 120)
endfunction()
