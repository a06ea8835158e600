# The frame pacer: how close app::Pace lands to each frame's deadline, and what it costs in CPU,
# against a plain sleep_until pacer as the reference.
varrow_add_bench(pace_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pace_bench.cpp
          ${PROJECT_SOURCE_DIR}/runtime/shell/window/game_main.cpp
          ${PROJECT_SOURCE_DIR}/runtime/shell/window/x11_surface.cpp
          ${PROJECT_SOURCE_DIR}/runtime/shell/window/shell_state.cpp
          ${PROJECT_SOURCE_DIR}/runtime/shell/input/keymap.cpp
          ${PROJECT_SOURCE_DIR}/runtime/shell/window/display_modes.cpp
          ${PROJECT_SOURCE_DIR}/runtime/shell/window/pacer.cpp
          ${PROJECT_SOURCE_DIR}/runtime/shell/window/utf8.cpp
          ${PROJECT_SOURCE_DIR}/tests/runtime/shell/test_names.cpp
  LIBS varrow_core imgui SDL3::SDL3)
