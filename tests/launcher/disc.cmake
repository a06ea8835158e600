# The launcher's disc check and extraction. The test build of install_disc.cpp can accept an
# extra release digest, so the success road runs on images made by tools/make_xiso.py.
varrow_add_test(launcher_disc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_test.cpp
  LIBS launcher_test_disc_releases launcher_test_files Qt6::Core
  LABELS launcher
  TIMEOUT 600)
if(TARGET launcher_disc_test)
  target_include_directories(launcher_disc_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(launcher_disc_test PRIVATE
    VARROW_DISC_TEST_RELEASES VARROW_PYTHON="${Python3_EXECUTABLE}")
endif()

# Extraction on a worker thread with a cancel from another, also under ThreadSanitizer.
varrow_add_test(launcher_disc_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_threads_test.cpp
  LIBS launcher_test_disc launcher_test_files Qt6::Core Threads::Threads
  LABELS launcher
  TSAN)
if(TARGET launcher_disc_threads_test)
  target_include_directories(launcher_disc_threads_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(launcher_disc_threads_test PRIVATE VARROW_PYTHON="${Python3_EXECUTABLE}")
endif()

# Random images through the check and, when small, the extraction. The corpus is shared with
# the game program's reader.
varrow_add_fuzzer(launcher_disc_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_fuzz.cpp ${PROJECT_SOURCE_DIR}/launcher/setup/disc/install_disc.cpp
          ${PROJECT_SOURCE_DIR}/launcher/game/xbe_file.cpp
  LIBS launcher_fuzz_files Qt6::Core
  CORPUS ${PROJECT_SOURCE_DIR}/tests/runtime/system/disc_corpus
  SECONDS 15)
if(TARGET launcher_disc_fuzzer)
  target_include_directories(launcher_disc_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
endif()
