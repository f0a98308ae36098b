# The netcfg.dll stand-in for test programs.
#
# zv_use_netcfg_sim(<test program> <versions...>): the program's ctest entries
# for these Windows versions find our netcfg.dll in the prefix's system
# directory (the fixture test zv_netcfg_install of sim/sim_dll.cmake installs
# it first).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../sim_dll.cmake)

add_library(zv_netcfg SHARED ${CMAKE_CURRENT_LIST_DIR}/netcfg.cpp ${CMAKE_CURRENT_LIST_DIR}/netcfg.def)
set_target_properties(zv_netcfg PROPERTIES PREFIX "" OUTPUT_NAME netcfg
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim/netcfg)
target_link_libraries(zv_netcfg PRIVATE user32)

function(zv_use_netcfg_sim target)
  zv_use_sim_dll(netcfg zv_netcfg ${target} ${ARGN})
endfunction()
