# The TAPI stand-in for test programs.
#
# zv_use_tapi32_sim(<test program> <versions...>): the program's ctest entries
# for these Windows versions run with our tapi32.dll.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../sim_dll.cmake)

function(zv_use_tapi32_sim target)
  zv_use_sim_dll(tapi32 zv_tapi32 ${target} ${ARGN})
endfunction()
