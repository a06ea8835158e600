# The decensor mod: the archive's reading over fixtures made by Python (and 7-Zip).
varrow_add_test(decensor_extract_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decensor_extract_test.cpp
          ${PROJECT_SOURCE_DIR}/launcher/mods/decensor_extract.cpp
          ${PROJECT_SOURCE_DIR}/launcher/mods/names.cpp
  LIBS launcher_test_files Qt6::Core LibArchive::LibArchive
  LABELS launcher)
if(TARGET decensor_extract_test)
  target_include_directories(decensor_extract_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(decensor_extract_test PRIVATE VARROW_PYTHON="${Python3_EXECUTABLE}")
endif()

# Check and install against a local HTTPS server with a throwaway certificate authority.
varrow_add_test(decensor_test NO_GTEST_MAIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decensor_test.cpp
  LIBS launcher_core Qt6::Test GTest::gtest
  LABELS launcher
  TIMEOUT 600)
if(TARGET decensor_test)
  target_include_directories(decensor_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(decensor_test PRIVATE VARROW_PYTHON="${Python3_EXECUTABLE}")
endif()

# Any bytes as the release feed, and as the downloaded archive.
varrow_add_fuzzer(decensor_feed_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decensor_fuzz.cpp ${PROJECT_SOURCE_DIR}/launcher/mods/decensor_feed.cpp
  LIBS Qt6::Core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/feed_corpus)
varrow_add_fuzzer(decensor_extract_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decensor_fuzz.cpp ${PROJECT_SOURCE_DIR}/launcher/mods/decensor_extract.cpp
          ${PROJECT_SOURCE_DIR}/launcher/mods/names.cpp
  LIBS launcher_fuzz_files Qt6::Core LibArchive::LibArchive
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/decensor_corpus)
foreach(fuzzer decensor_feed_fuzzer decensor_extract_fuzzer)
  if(TARGET ${fuzzer})
    target_include_directories(${fuzzer} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${fuzzer} PRIVATE QT_NO_KEYWORDS)
  endif()
endforeach()
if(TARGET decensor_feed_fuzzer)
  target_compile_definitions(decensor_feed_fuzzer PRIVATE DECENSOR_FUZZ_FEED)
endif()
# Killed or interrupted, the archive's fuzzer leaves no scratch folder anywhere.
varrow_add_fuzz_ends_test(decensor_extract_fuzzer_ends decensor_extract_fuzzer
  ${CMAKE_CURRENT_LIST_DIR}/decensor_corpus NO_CRASH LABELS launcher)

# The swap's failing renames and a kill between them (strace), and a full disc (a tmpfs in a
# private namespace), on an install driven from outside.
add_executable(decensor_install_tool ${CMAKE_CURRENT_LIST_DIR}/decensor_install_tool.cpp)
target_include_directories(decensor_install_tool PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(decensor_install_tool PRIVATE launcher_core varrow_warnings)
varrow_add_script_test(decensor_swap_test
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/decensor_swap_test.py
          $<TARGET_FILE:decensor_install_tool> ${CMAKE_CURRENT_LIST_DIR}/decensor_server.py
  LABELS launcher
  TIMEOUT 600)
set_tests_properties(decensor_swap_test PROPERTIES SKIP_RETURN_CODE 77)
