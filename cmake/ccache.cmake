# Every compile goes through ccache when it is installed (include this before
# the first target). The cache lies outside the build tree and paths below the
# top of the source tree count as relative, so a new clone on the same machine
# reuses it: the two Windows targets, the native fuzz build and the host tree
# of the native tools alike (each clean clone builds all of them again).
get_filename_component(ZV_CCACHE_TOP ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
find_program(ZV_CCACHE ccache)
if(DEFINED ENV{CCACHE_DIR})
  set(ZV_CCACHE_DIR_DEFAULT "$ENV{CCACHE_DIR}")
else()
  set(ZV_CCACHE_DIR_DEFAULT "$ENV{HOME}/.cache/zorv-ccache")
endif()
set(ZV_CCACHE_DIR "${ZV_CCACHE_DIR_DEFAULT}" CACHE PATH "ccache's cache directory")
if(ZV_CCACHE AND (NOT CMAKE_CXX_COMPILER_LAUNCHER OR CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache$"))
  set(ZV_LAUNCHER env CCACHE_DIR=${ZV_CCACHE_DIR} CCACHE_BASEDIR=${ZV_CCACHE_TOP} CCACHE_NOHASHDIR=1 ${ZV_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${ZV_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZV_LAUNCHER})
endif()
