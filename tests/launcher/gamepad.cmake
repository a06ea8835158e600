# Gamepad navigation: a fixture window with every kind of control the navigator handles, driven
# through SDL virtual gamepads attached inside the test process and a tick the test steps.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_gamepad_test QT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gamepad_test.cpp ${CMAKE_CURRENT_LIST_DIR}/startup_test_main.cpp
    LIBS launcher_core Qt6::Test GTest::gtest
    LABELS launcher)
  target_include_directories(launcher_gamepad_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()
