# The SETUPAPI stand-in for test programs.
#
# zv_use_setupapi_sim(<test program> <versions...>): the program's ctest
# entries for these Windows versions run with our setupapi.dll (the fixture
# test zv_setupapi_install of sim/sim_dll.cmake installs it first).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/../sim_dll.cmake)

add_library(zv_setupapi SHARED ${CMAKE_CURRENT_LIST_DIR}/setupapi.cpp ${CMAKE_CURRENT_LIST_DIR}/setupapi.def)
set_target_properties(zv_setupapi PROPERTIES PREFIX "" OUTPUT_NAME setupapi
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim/setupapi)
target_link_libraries(zv_setupapi PRIVATE advapi32)

function(zv_use_setupapi_sim target)
  zv_use_sim_dll(setupapi zv_setupapi ${target} ${ARGN})
endfunction()
