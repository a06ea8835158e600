# Game program shell: window, display, input and pacing services; crash report, system log and
# overlay font. Tests compile the shell's sources they need directly, so a test never links the
# game program's entry point.
set(shell_src ${PROJECT_SOURCE_DIR}/runtime/shell)
set(shell_tests ${CMAKE_CURRENT_LIST_DIR})

varrow_add_test(shell_logic_test
  SOURCES ${shell_tests}/shell_logic_test.cpp
          ${shell_src}/input/keymap.cpp ${shell_src}/window/display_modes.cpp ${shell_src}/window/pacer.cpp
          ${shell_src}/window/utf8.cpp ${shell_src}/title/sysinfo_text.cpp
  LIBS SDL3::SDL3
  LABELS runtime)
target_include_directories(shell_logic_test PRIVATE ${PROJECT_SOURCE_DIR})

varrow_add_test(shell_hudfont_test
  SOURCES ${shell_tests}/hudfont_test.cpp ${shell_src}/window/hudfont.cpp
          ${PROJECT_BINARY_DIR}/runtime/shell/hudfont_data.cpp
  LIBS imgui
  LABELS runtime)
target_include_directories(shell_hudfont_test PRIVATE ${PROJECT_SOURCE_DIR})
add_dependencies(shell_hudfont_test varrow_hud_font)

# The crash report: a helper program fails in each way the handler covers; a script checks how
# it ended (the signal re-raised, or exit code 3) and the report in its log.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  add_executable(shell_crash_helper ${shell_tests}/crash_helper.cpp ${shell_src}/title/crash_report.cpp)
  target_link_libraries(shell_crash_helper PRIVATE varrow_core varrow_warnings)
  # Exported symbols let the report's frames carry function names.
  set_target_properties(shell_crash_helper PROPERTIES ENABLE_EXPORTS ON)
  varrow_add_script_test(shell_crash_report_test
    COMMAND ${Python3_EXECUTABLE} ${shell_tests}/crash_report_test.py
            $<TARGET_FILE:shell_crash_helper>
    LABELS runtime)
endif()

# The services over a real window (SDL's X11 driver). The program presses keys and moves the
# pointer, so it runs on an X display of its own rather than the shared one; full screen runs
# again under a window manager, which it needs.
set(shell_services ${shell_src}/window/game_main.cpp ${shell_src}/window/x11_surface.cpp
    ${shell_src}/window/shell_state.cpp
    ${shell_src}/input/keymap.cpp ${shell_src}/window/display_modes.cpp ${shell_src}/window/pacer.cpp
    ${shell_src}/window/utf8.cpp ${shell_tests}/test_names.cpp)
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_shared_sources(program_sources ${shell_tests}/window_test.cpp ${shell_services})
  add_executable(shell_window_program ${program_sources})
  target_link_libraries(shell_window_program PRIVATE varrow_core imgui SDL3::SDL3
    GTest::gtest_main varrow_warnings)
  varrow_add_script_test(shell_window_test
    COMMAND ${Python3_EXECUTABLE} ${shell_tests}/own_display.py
            $<TARGET_FILE:shell_window_program>
    LABELS runtime)
  varrow_add_script_test(shell_fullscreen_test
    COMMAND ${Python3_EXECUTABLE} ${shell_tests}/own_display.py --window-manager
            $<TARGET_FILE:shell_window_program> --gtest_filter=ShellWindow.FullScreenModes
    LABELS runtime)

  # The system description against the system's own tools (and the shared display's size); the
  # CPU brand against the CPUID instruction itself, read by a helper of its own.
  varrow_shared_sources(program_sources ${shell_tests}/sysinfo_probe.cpp ${shell_src}/title/sysinfo.cpp
    ${shell_src}/title/sysinfo_text.cpp ${shell_services})
  add_executable(shell_sysinfo_probe ${program_sources})
  target_link_libraries(shell_sysinfo_probe PRIVATE varrow_core imgui SDL3::SDL3 varrow_warnings)
  add_executable(shell_cpuid_brand ${shell_tests}/cpuid_brand.c)
  target_compile_options(shell_cpuid_brand PRIVATE -Wall -Wextra)
  varrow_add_script_test(shell_sysinfo_test
    COMMAND ${Python3_EXECUTABLE} ${shell_tests}/sysinfo_test.py $<TARGET_FILE:shell_sysinfo_probe>
            $<TARGET_FILE:shell_cpuid_brand>
    LABELS runtime DISPLAY
    ENV SDL_VIDEO_DRIVER=x11)
endif()
