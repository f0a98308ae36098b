# 64-bit Windows, built with the
# mingw-w64 compilers of the Win32 thread model: no winpthreads, whose run
# time imports functions that Windows 95 lacks. Both targets use the same
# model, so the tests run what ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZV_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZV_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${ZV_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${ZV_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZV_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
