# Gamepad navigation: a fixture window with every kind of control the navigator handles, driven
# through SDL virtual gamepads attached inside the test process and a tick the test steps.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_gamepad_test QT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gamepad_test.cpp
    LIBS launcher_test_main launcher_core Qt6::Test GTest::gtest
    LABELS launcher)
  target_include_directories(launcher_gamepad_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# The same navigator on the launcher's main window, on the setup page's scratch install folder.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_gamepad_window_test QT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gamepad_window_test.cpp
            ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc
    LIBS launcher_test_window_kit launcher_test_main launcher_test_setup_fixture
         launcher_test_disc_releases launcher_core Qt6::Test GTest::gtest
    LABELS launcher
    TIMEOUT 600)
  set_target_properties(launcher_gamepad_window_test PROPERTIES AUTORCC ON)
  target_include_directories(launcher_gamepad_window_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(launcher_gamepad_window_test PRIVATE VARROW_DISC_TEST_RELEASES
    VARROW_PYTHON3="${Python3_EXECUTABLE}")
endif()

# The ring leaves after a real pointer move: the same test program on an X server of its own,
# the pointer moved by xdotool.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_script_test(launcher_gamepad_pointer_test
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/runtime/shell/own_display.py
            $<TARGET_FILE:launcher_gamepad_window_test>
            --gtest_filter=GamepadWindowTest.ARealPointerMove*
    LABELS launcher
    # libxkbcommon-x11 copies an X reply's unterminated names with strndup, which ASan's strict
    # string checks read as an overflow. At exit LeakSanitizer's tracer now and then crashes on
    # a stale dynamic-TLS entry of the main thread under the X platform ("Tracer caught signal
    # 11" after "DTLS ... at 0x...6ff"): leaks are looked for in the offscreen run of the same
    # program (launcher_gamepad_window_test), not here.
    ENV QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:strict_string_checks=0)
endif()
