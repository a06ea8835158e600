# The game program's disc reader, built on its own so its test does not depend on the rest of
# rt_system. Its images of several GiB (sparse) run in two parts beside each other.
varrow_add_test(runtime_disc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_test.cpp ${PROJECT_SOURCE_DIR}/runtime/system/boot/disc.cpp
  LIBS Threads::Threads
  LABELS runtime
  TIMEOUT 600
  SHARDS 2)
if(TARGET runtime_disc_test)
  target_include_directories(runtime_disc_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(runtime_disc_test PRIVATE VARROW_PYTHON="${Python3_EXECUTABLE}")
endif()

varrow_add_fuzzer(runtime_disc_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_fuzz.cpp ${PROJECT_SOURCE_DIR}/runtime/system/boot/disc.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/disc_corpus
  SECONDS 15)
if(TARGET runtime_disc_fuzzer)
  target_include_directories(runtime_disc_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# Lock-free reads from many guest threads, also under ThreadSanitizer.
varrow_add_test(runtime_disc_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_threads_test.cpp ${PROJECT_SOURCE_DIR}/runtime/system/boot/disc.cpp
  LIBS Threads::Threads
  LABELS runtime
  TSAN)
if(TARGET runtime_disc_threads_test)
  target_include_directories(runtime_disc_threads_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(runtime_disc_threads_test PRIVATE VARROW_PYTHON="${Python3_EXECUTABLE}")
endif()
