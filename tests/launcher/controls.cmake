# Key names, the key-capture button and the Controls tab.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_keys_test QT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/keys_test.cpp ${CMAKE_CURRENT_LIST_DIR}/startup_test_main.cpp
    LIBS launcher_core varrow_core Qt6::Test GTest::gtest
    LABELS launcher)
  target_include_directories(launcher_keys_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# The Controls tab, with Python's tomllib and the game program's settings loader as readers of
# what it writes.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_controls_tab_test QT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls_tab_test.cpp ${CMAKE_CURRENT_LIST_DIR}/window_test_kit.cpp
            ${CMAKE_CURRENT_LIST_DIR}/startup_test_main.cpp
            ${CMAKE_CURRENT_LIST_DIR}/setup_test_fixture.cpp ${PROJECT_SOURCE_DIR}/launcher/install_disc.cpp
    LIBS launcher_core varrow_core GTest::gtest
    LABELS launcher
    TIMEOUT 600)
  target_include_directories(launcher_controls_tab_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(launcher_controls_tab_test PRIVATE VARROW_DISC_TEST_RELEASES
    VARROW_PYTHON3="${Python3_EXECUTABLE}")
endif()
