# The XBE parser over hand-written files, and its fuzzer.
set(system_src ${PROJECT_SOURCE_DIR}/runtime/system)

varrow_add_test(runtime_xbe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xbe_test.cpp ${system_src}/boot/xbe.cpp
  LABELS runtime)
if(TARGET runtime_xbe_test)
  target_include_directories(runtime_xbe_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

varrow_add_fuzzer(runtime_xbe_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xbe_fuzz.cpp ${system_src}/boot/xbe.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/xbe_corpus
  SECONDS 15)
if(TARGET runtime_xbe_fuzzer)
  target_include_directories(runtime_xbe_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
endif()
