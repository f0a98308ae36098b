# The RAS stand-in for test programs (included by every CMakeLists that has
# such tests).
#
# zv_use_rasapi32_sim(<test program> <versions...>): the program's ctest
# entries for these Windows versions run with our rasapi32.dll (the fixture
# test zv_rasapi32_install of sim/sim_dll.cmake installs it first).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../sim_dll.cmake)

function(zv_use_rasapi32_sim target)
  zv_use_sim_dll(rasapi32 zv_rasapi32 ${target} ${ARGN})
endfunction()
