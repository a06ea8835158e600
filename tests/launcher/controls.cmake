# Key names, the key-capture button and the Controls tab.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_keys_test QT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/keys_test.cpp
    LIBS launcher_test_main launcher_core varrow_core Qt6::Test GTest::gtest
    LABELS launcher)
  target_include_directories(launcher_keys_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# The Controls tab, with Python's tomllib and the game program's settings loader as readers of
# what it writes.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_controls_tab_test QT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls_tab_test.cpp
    LIBS launcher_test_window_kit launcher_test_main launcher_test_setup_fixture
         launcher_test_disc_releases launcher_core varrow_core GTest::gtest
    LABELS launcher
    TIMEOUT 600)
  target_include_directories(launcher_controls_tab_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(launcher_controls_tab_test PRIVATE VARROW_DISC_TEST_RELEASES
    VARROW_PYTHON3="${Python3_EXECUTABLE}")
endif()

# Real key presses into a capturing key button, on an X display of the test's own.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  add_executable(launcher_keybutton_probe ${CMAKE_CURRENT_LIST_DIR}/keybutton_probe.cpp)
  target_link_libraries(launcher_keybutton_probe PRIVATE launcher_core varrow_warnings)
  varrow_add_script_test(launcher_keybutton_keys_test
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/runtime/shell/own_display.py
            --window-manager ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/keybutton_keys_test.py
            $<TARGET_FILE:launcher_keybutton_probe>
    LABELS launcher
    # libxkbcommon-x11 copies an X reply's unterminated names with strndup, which ASan's strict
    # string checks read as an overflow.
    ENV QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0
    DEPENDS launcher_keybutton_probe)
endif()
