# The event loop's translation of SDL events, as a table of injected events over a real window
# on an X display of the test's own. The title record, the converted code's profiler, the
# renderer's capture flags and the program's end are the test's own, so it links none of the rest
# of the game program.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  set(events_src ${PROJECT_SOURCE_DIR}/runtime/shell)
  varrow_shared_sources(program_sources ${CMAKE_CURRENT_LIST_DIR}/game_events_test.cpp
    ${events_src}/window/game_events.cpp ${events_src}/window/shell_state.cpp ${events_src}/window/game_main.cpp
    ${events_src}/window/x11_surface.cpp
    ${events_src}/title/game_names.cpp ${events_src}/input/game_input_map.cpp ${events_src}/input/keymap.cpp
    ${events_src}/window/display_modes.cpp ${events_src}/window/pacer.cpp ${events_src}/window/utf8.cpp)
  add_executable(game_events_program ${program_sources})
  target_include_directories(game_events_program PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(game_events_program PRIVATE varrow_core imgui SDL3::SDL3
    GTest::gtest_main varrow_warnings)
  varrow_add_script_test(game_events_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/own_display.py
            $<TARGET_FILE:game_events_program>
    LABELS runtime)
endif()
