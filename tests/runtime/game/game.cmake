# The test doubles below are compiled once each, and every program that names them links that
# object: game_bodies.cpp (the recording stand-ins for the game's bodies), povcam_doubles.cpp and
# the fake game menu with its kit.
foreach(kit game_bodies povcam_doubles menu_fakes menu_mouse_kit)
  add_library(game_test_${kit} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/${kit}.cpp)
  target_link_libraries(game_test_${kit} PUBLIC guest_kit varrow_core PRIVATE varrow_warnings)
endforeach()

# The game-specific changes against guest memory, with recording stand-ins for the game's bodies.
set(game_hook_sources
  ${PROJECT_SOURCE_DIR}/runtime/game/menus/menus.cpp ${PROJECT_SOURCE_DIR}/runtime/game/menus/text_lookup.cpp
  ${PROJECT_SOURCE_DIR}/runtime/game/menus/guest_text.cpp ${PROJECT_SOURCE_DIR}/runtime/game/gameplay.cpp
  ${PROJECT_SOURCE_DIR}/runtime/game/gameplay_option.cpp ${PROJECT_SOURCE_DIR}/runtime/game/movie_hooks.cpp
  ${PROJECT_SOURCE_DIR}/runtime/game/menus/menu_lists.cpp
  $<TARGET_OBJECTS:game_test_game_bodies>)
varrow_add_test(runtime_game_menus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/menus_test.cpp ${game_hook_sources}
  LIBS guest_kit varrow_core
  LABELS runtime)
varrow_add_test(runtime_game_gameplay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gameplay_test.cpp ${game_hook_sources}
  LIBS guest_kit varrow_core
  LABELS runtime)
varrow_add_test(runtime_game_traces
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/traces_test.cpp ${game_hook_sources}
  LIBS guest_kit varrow_core
  LABELS runtime
  ENV XBE_TRACE_STRINGS= XBE_TRACE_HITS=)

if(TARGET Game)
  varrow_add_script_test(game_symbols_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/game_symbols_test.py --game $<TARGET_FILE:Game>
    LABELS runtime)
endif()

varrow_add_test(runtime_game_movie_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/movie_threads_test.cpp ${game_hook_sources}
  LIBS guest_kit varrow_core
  LABELS runtime
  TSAN)

# The changes inside the game program over the sample title's scenes, on the test X server.
# The message box stand-in is the shell tests' (declared beside them, under the same condition).
varrow_add_game_test(game_scenes_test SCRIPT game_scenes_test.py SHIM LABELS runtime)

# The first-person camera, with the Direct3D layer's hidden switch recorded; the same tests again
# with its traces on.
set(povcam_sources
  ${PROJECT_SOURCE_DIR}/runtime/game/povcam/povcam_option.cpp ${PROJECT_SOURCE_DIR}/runtime/game/povcam/povcam_state.cpp
  ${PROJECT_SOURCE_DIR}/runtime/game/povcam/povcam_pad.cpp ${PROJECT_SOURCE_DIR}/runtime/game/povcam/povcam_view.cpp
  ${PROJECT_SOURCE_DIR}/runtime/game/povcam/povcam_draws.cpp ${PROJECT_SOURCE_DIR}/runtime/game/povcam/povcam_turn.cpp
  $<TARGET_OBJECTS:game_test_povcam_doubles> $<TARGET_OBJECTS:game_test_game_bodies>)
varrow_add_test(runtime_game_povcam
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/povcam_test.cpp ${povcam_sources}
  LIBS guest_kit varrow_core
  LABELS runtime)
varrow_add_test(runtime_game_povcam_traces
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/povcam_test.cpp ${povcam_sources}
  LIBS guest_kit varrow_core
  LABELS runtime
  ENV XBE_TRACE_POVCAM=)
varrow_add_test(runtime_game_povcam_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/povcam_threads_test.cpp ${povcam_sources}
  LIBS guest_kit varrow_core
  LABELS runtime
  TSAN)

# The mouse over the menus: the hooks and the pad hook against a fake game menu.
set(menu_mouse_sources
  ${PROJECT_SOURCE_DIR}/runtime/game/menus/menu_marks.cpp ${PROJECT_SOURCE_DIR}/runtime/game/menus/menu_pointer.cpp
  $<TARGET_OBJECTS:game_test_menu_fakes> $<TARGET_OBJECTS:game_test_menu_mouse_kit>
  ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/layer/layer_recursive_lock.cpp)
varrow_add_test(runtime_game_menu_mouse
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_mouse_test.cpp ${game_hook_sources} ${menu_mouse_sources}
  LIBS guest_kit varrow_core
  LABELS runtime)
varrow_add_test(runtime_game_menu_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_threads_test.cpp ${game_hook_sources} ${menu_mouse_sources}
  LIBS guest_kit varrow_core
  LABELS runtime
  TSAN)

# The camera's arithmetic against Python's math module.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_shared_sources(probe_sources ${CMAKE_CURRENT_LIST_DIR}/povcam_math_probe.cpp ${povcam_sources})
  add_executable(povcam_math_probe ${probe_sources})
  target_link_libraries(povcam_math_probe PRIVATE guest_kit varrow_core varrow_warnings)
  target_include_directories(povcam_math_probe PRIVATE ${PROJECT_SOURCE_DIR})
  varrow_add_script_test(povcam_math_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/povcam_math_test.py $<TARGET_FILE:povcam_math_probe>
    LABELS runtime)
endif()

# The first-person camera in the game program over the sample's play level, on an X server of
# its own with a window manager, Q pressed by xdotool.
varrow_add_game_test(povcam_level_test SCRIPT povcam_level_test.py SHIM OWN_DISPLAY WINDOW_MANAGER
  LABELS runtime)

# The screen geometry against a Python computation over random cameras, quads and windows.
varrow_shared_sources(probe_sources ${CMAKE_CURRENT_LIST_DIR}/menu_geometry_probe.cpp ${game_hook_sources}
  ${menu_mouse_sources})
add_executable(menu_geometry_probe ${probe_sources})
target_link_libraries(menu_geometry_probe PRIVATE guest_kit varrow_core varrow_warnings)
varrow_add_script_test(runtime_game_menu_geometry
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/menu_geometry_test.py
          --probe $<TARGET_FILE:menu_geometry_probe>
  LABELS runtime)
varrow_add_test(runtime_game_menu_traces
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/menu_traces_test.cpp ${game_hook_sources} ${menu_mouse_sources}
  LIBS guest_kit varrow_core
  LABELS runtime
  ENV XBE_TRACE_MENU_MOUSE=)

# The mouse over the sample's menu show in the game program, on an X server of its own with a
# window manager: clicks and wheel notches from xdotool at places computed from the menu trace,
# waits counted in the program's presents, which the frame benchmark's present clock layer
# stamps (bench/sample_frames.cmake builds it wherever the game program is built).
varrow_add_game_test(menu_mouse_sample_test SCRIPT menu_mouse_sample_test.py SHIM OWN_DISPLAY WINDOW_MANAGER
  LABELS runtime ENV VARROW_PRESENT_CLOCK_LIBRARY=$<TARGET_FILE:varrow_present_clock>)

# The stick watch in a program of its own, with symbols: F11 by script, its report checked
# against nm of the same file. Built like every test here, so also under AddressSanitizer.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  add_executable(stickmon_probe ${CMAKE_CURRENT_LIST_DIR}/stickmon_probe.cpp
    ${PROJECT_SOURCE_DIR}/runtime/game/devtools/stickmon.cpp)
  target_link_libraries(stickmon_probe PRIVATE varrow_core varrow_warnings)
  target_include_directories(stickmon_probe PRIVATE ${PROJECT_SOURCE_DIR})
  varrow_add_script_test(runtime_game_stickmon
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/stickmon_test.py --probe $<TARGET_FILE:stickmon_probe>
    LABELS runtime)
endif()

# The camera probe's passes, dump and probe on a set clock over a scripted stick.
varrow_add_test(runtime_game_camprobe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camprobe_test.cpp ${PROJECT_SOURCE_DIR}/runtime/game/devtools/camprobe.cpp
  LIBS varrow_core
  LABELS runtime)

# The camera probe in the game program over the sample's play level, on an X server of its own
# with a window manager: the arrow keys and F7 by xdotool.
varrow_add_game_test(camprobe_level_test SCRIPT camprobe_level_test.py SHIM OWN_DISPLAY WINDOW_MANAGER
  LABELS runtime)
