# Skins: pictures, skin files and display elements (included by
# modem/CMakeLists.txt, where the desktop modules join zorvcore).
#
# The pure modules (no Win32 call) also build with the build machine's own
# compiler: skinrender natively, and the fuzz targets.
set(ZV_SKIN_PURE
  ${CMAKE_SOURCE_DIR}/desktop/skin_bitmap.cpp ${CMAKE_SOURCE_DIR}/desktop/skin_ini.cpp
  ${CMAKE_SOURCE_DIR}/desktop/skin_read.cpp ${CMAKE_SOURCE_DIR}/desktop/skin_load.cpp
  ${CMAKE_SOURCE_DIR}/desktop/display.cpp ${CMAKE_SOURCE_DIR}/desktop/display_text.cpp
  ${CMAKE_SOURCE_DIR}/desktop/display_animation.cpp ${CMAKE_SOURCE_DIR}/desktop/display_history.cpp
  ${CMAKE_SOURCE_DIR}/desktop/display_active_area.cpp ${CMAKE_SOURCE_DIR}/desktop/port_property_names.cpp)

# The element logic, pixel math, loading errors and actions, in process.
zv_test(skin_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/skin_test.cpp LIBS zorvcore VERSIONS win98 TIMEOUT 120)

find_program(ZV_SKIN_HOST_CXX NAMES g++ c++)
if(ZV_RUN_TESTS AND ZV_SKIN_HOST_CXX)
  # The library's text helpers with the native stand-in of their Windows calls.
  set(ZV_SKIN_NATIVE_LIB
    ${CMAKE_SOURCE_DIR}/lib/strings.cpp ${CMAKE_SOURCE_DIR}/lib/format.cpp ${CMAKE_SOURCE_DIR}/lib/addr_names.cpp
    ${CMAKE_SOURCE_DIR}/fuzz/native/strings_native.cpp)
  set(native ${CMAKE_BINARY_DIR}/native/skinrender)
  add_custom_command(OUTPUT ${native}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/native
    COMMAND ${ZV_SKIN_HOST_CXX} -std=c++20 -O1 -g -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR}
      -o ${native} ${CMAKE_SOURCE_DIR}/testtools/skinrender.cpp ${ZV_SKIN_PURE} ${ZV_SKIN_NATIVE_LIB}
    DEPENDS ${CMAKE_SOURCE_DIR}/testtools/skinrender.cpp ${ZV_SKIN_PURE} ${ZV_SKIN_NATIVE_LIB}
    COMMENT "skinrender (native)")
  add_custom_target(skinrender_native ALL DEPENDS ${native})
  set(env "ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZV_BINARY_DIR=${CMAKE_BINARY_DIR}")
  add_test(NAME skin_bitmap_native
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/desktop/skin_bitmap_e2e_test.py native ${native})
  add_test(NAME skin_bitmap_wine
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/desktop/skin_bitmap_e2e_test.py wine $<TARGET_FILE:skinrender>)
  # The package's sample skins and their golden renders (package/skins).
  add_test(NAME skin_samples_native
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/package/skins/skin_samples_test.py native ${native})
  add_test(NAME skin_samples_wine
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/package/skins/skin_samples_test.py wine $<TARGET_FILE:skinrender>)
  # "exec" through the shell, logged by the recorder program.
  add_test(NAME skin_exec_wine COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/desktop/skin_exec_e2e_test.py
    $<TARGET_FILE:skinrender> $<TARGET_FILE:start_recorder>)
  set_tests_properties(skin_bitmap_native skin_bitmap_wine skin_samples_native skin_samples_wine skin_exec_wine
    PROPERTIES TIMEOUT 300 ENVIRONMENT "${env}")
elseif(ZV_RUN_TESTS)
  add_test(NAME skin_native_build COMMAND sh -c "echo 'no host C++ compiler (g++): run tools/setup-machine.sh'; exit 1")
endif()

# The sample skins the package ships, drawn into <build>/skins.
file(GLOB ZV_SKIN_SAMPLE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/package/skins/*.py ${CMAKE_SOURCE_DIR}/package/skins/*.Ini)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/skins/Modern/Skin.Ini
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/package/skins/skin_samples.py ${CMAKE_BINARY_DIR}/skins
  DEPENDS ${ZV_SKIN_SAMPLE_FILES}
  COMMENT "sample skins")
add_custom_target(sample_skins ALL DEPENDS ${CMAKE_BINARY_DIR}/skins/Modern/Skin.Ini)

# make bench: skin loading, painting and blits (needs the sample skins).
zv_bench(skin_bench SOURCES ${CMAKE_SOURCE_DIR}/desktop/skin_bench.cpp ${CMAKE_SOURCE_DIR}/testtools/skin_world.cpp
  LIBS zorvcore zv_bench_support)
add_dependencies(skin_bench sample_skins)
# make bench: skin windows on the screen (emulation, layered, nine refreshing).
zv_bench(skin_window_bench SOURCES ${CMAKE_SOURCE_DIR}/desktop/skin_window_bench.cpp LIBS zorvcore zv_bench_support)

# Skin windows under Wine, driven through skinview by a script of
# desktop/, each in a Wine environment of its own (screenshots, input, the
# tray window, a compositor).
function(zv_skinview_test name script)
  zv_own_wine(own ${name})
  add_test(NAME ${name} COMMAND ${own} /usr/bin/python3 -u ${CMAKE_SOURCE_DIR}/desktop/${script}
    $<TARGET_FILE:skinview>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300
    ENVIRONMENT "ZV_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZV_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
if(ZV_RUN_TESTS)
  zv_skinview_test(skin_window_wine skin_window_e2e_test.py)
  zv_skinview_test(skin_menu_wine skin_menu_e2e_test.py)
  zv_skinview_test(skin_input_wine skin_input_e2e_test.py)
  zv_skinview_test(skin_compositor_wine skin_compositor_e2e_test.py)
  zv_skinview_test(skin_effects_wine skin_effects_e2e_test.py)
endif()

zv_test(slide_motion_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/slide_motion_test.cpp LIBS zorvcore VERSIONS win98)

# The program's tray icon object, in process.
zv_test(app_tray_icon_test SOURCES ${CMAKE_SOURCE_DIR}/desktop/app_tray_icon_test.cpp LIBS zorvcore VERSIONS win98)
if(ZV_RUN_TESTS)
  set_tests_properties(app_tray_icon_test.win98 PROPERTIES ENVIRONMENT "ZV_ZORVWIN_EXE=$<TARGET_FILE:zorvwin>")
endif()
