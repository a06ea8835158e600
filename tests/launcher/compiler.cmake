# The compiler toolchain: unpacking an offline archive and checking the download site. Both
# programs link the archive helpers and entry of launcher_test_compiler_kit (kits.cmake).

varrow_add_test(compiler_unpack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compiler_unpack_test.cpp
  LIBS launcher_test_compiler_kit launcher_core GTest::gtest
  LABELS launcher
  NO_GTEST_MAIN)

varrow_add_test(compiler_reachability_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compiler_reachability_test.cpp
  LIBS launcher_test_compiler_kit launcher_core GTest::gtest
  LABELS launcher
  NO_GTEST_MAIN)

foreach(test compiler_unpack_test compiler_reachability_test)
  if(TARGET ${test})
    target_compile_definitions(${test} PRIVATE VARROW_PYTHON="${Python3_EXECUTABLE}")
  endif()
endforeach()
