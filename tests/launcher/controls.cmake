# Key names, the key-capture button and the Controls tab.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_keys_test QT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/keys_test.cpp ${CMAKE_CURRENT_LIST_DIR}/startup_test_main.cpp
    LIBS launcher_core varrow_core Qt6::Test GTest::gtest
    LABELS launcher)
  target_include_directories(launcher_keys_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()
