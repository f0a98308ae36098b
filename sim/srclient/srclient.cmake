# The System Restore stand-in for test programs.
#
# zv_use_srclient_sim(<test program> <versions...>): the program's ctest
# entries for these Windows versions run with our srclient.dll (the fixture
# test zv_srclient_install of sim/sim_dll.cmake installs it first).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../sim_dll.cmake)

add_library(zv_srclient SHARED ${CMAKE_CURRENT_LIST_DIR}/srclient.cpp)
set_target_properties(zv_srclient PROPERTIES PREFIX "" OUTPUT_NAME srclient
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim/srclient)
target_link_options(zv_srclient PRIVATE -Wl,--kill-at)

function(zv_use_srclient_sim target)
  zv_use_sim_dll(srclient zv_srclient ${target} ${ARGN})
endfunction()
