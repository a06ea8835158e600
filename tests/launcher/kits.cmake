# Sources that many launcher test programs share, each compiled once: an object library per kit,
# linked by every program that uses it (its objects go into that program's link, ahead of
# launcher_core's archive). A kit's compile line carries only what the kit itself reads, and
# what its users must agree on (VARROW_DISC_TEST_RELEASES changes install_disc.h) is PUBLIC, so
# a program cannot see the disc code's header otherwise than its object was built.

# The disc code as shipped, for the programs that need nothing of the launcher but Qt Core, with
# the finder of the game's program file that it shares with the mods engine. It writes through
# the file layer: a program without launcher_core links launcher_test_files too.
add_library(launcher_test_disc OBJECT EXCLUDE_FROM_ALL
  ${PROJECT_SOURCE_DIR}/launcher/setup/disc/install_disc.cpp
  ${PROJECT_SOURCE_DIR}/launcher/game/xbe_file.cpp)
target_include_directories(launcher_test_disc PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(launcher_test_disc PUBLIC Qt6::Core PRIVATE varrow_warnings)

# The disc code with its test release table: the committed test disc and images made on the spot
# count as supported releases, and the free space can be set.
add_library(launcher_test_disc_releases OBJECT EXCLUDE_FROM_ALL
  ${PROJECT_SOURCE_DIR}/launcher/setup/disc/install_disc.cpp
  ${PROJECT_SOURCE_DIR}/launcher/game/xbe_file.cpp)
target_include_directories(launcher_test_disc_releases PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(launcher_test_disc_releases PUBLIC VARROW_DISC_TEST_RELEASES)
target_link_libraries(launcher_test_disc_releases PUBLIC Qt6::Core PRIVATE varrow_warnings)

# The file layer on its own, for the programs that need nothing else of the launcher.
add_library(launcher_test_files OBJECT EXCLUDE_FROM_ALL ${VARROW_FILE_LAYER_SOURCES})
target_include_directories(launcher_test_files PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(launcher_test_files PUBLIC Qt6::Core PRIVATE varrow_warnings)

# The file layer with the fuzzers' coverage instrumentation, for the fuzzers that write files.
if(VARROW_CLANG AND VARROW_SANITIZE STREQUAL "address")
  add_library(launcher_fuzz_files OBJECT EXCLUDE_FROM_ALL ${VARROW_FILE_LAYER_SOURCES})
  target_include_directories(launcher_fuzz_files PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(launcher_fuzz_files PRIVATE -fsanitize=fuzzer-no-link)
  target_link_libraries(launcher_fuzz_files PUBLIC Qt6::Core PRIVATE varrow_warnings)
endif()

# The mods engine on its own (it needs the game's program finder, which the disc kit holds, and
# the file layer too: link launcher_test_disc and launcher_test_files).
add_library(launcher_test_mods OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/launcher/mods/mods.cpp
  ${PROJECT_SOURCE_DIR}/launcher/mods/file_ops.cpp ${PROJECT_SOURCE_DIR}/launcher/mods/names.cpp
  ${PROJECT_SOURCE_DIR}/launcher/mods/assets_lock.cpp ${PROJECT_SOURCE_DIR}/launcher/mods/engine_parts.cpp
  ${PROJECT_SOURCE_DIR}/launcher/mods/sync_run.cpp ${PROJECT_SOURCE_DIR}/launcher/mods/mod_files.cpp)
target_include_directories(launcher_test_mods PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(launcher_test_mods PUBLIC Qt6::Core PRIVATE varrow_warnings)

# GoogleTest's entry for the Qt tests: an application object for the whole run.
add_library(launcher_test_main OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/startup_test_main.cpp)
target_link_libraries(launcher_test_main PUBLIC launcher_core GTest::gtest PRIVATE varrow_warnings)
target_include_directories(launcher_test_main PRIVATE ${PROJECT_SOURCE_DIR})

# The setup page's scratch install folder; it builds on the disc code with the test releases
# (link launcher_test_disc_releases too).
add_library(launcher_test_setup_fixture OBJECT EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_LIST_DIR}/setup_test_fixture.cpp)
target_compile_definitions(launcher_test_setup_fixture PUBLIC VARROW_DISC_TEST_RELEASES
  PRIVATE VARROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VARROW_PYTHON3="${Python3_EXECUTABLE}")
target_link_libraries(launcher_test_setup_fixture PUBLIC launcher_core PRIVATE varrow_warnings)

# Looking at the main window from a test, and at the game program its PLAY started.
add_library(launcher_test_window_kit OBJECT EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_LIST_DIR}/window_test_kit.cpp ${CMAKE_CURRENT_LIST_DIR}/game_window_kit.cpp)
target_compile_definitions(launcher_test_window_kit
  PRIVATE VARROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VARROW_PYTHON3="${Python3_EXECUTABLE}")
target_link_libraries(launcher_test_window_kit PUBLIC launcher_core GTest::gtest
  PRIVATE Qt6::Test varrow_warnings)

# The compiler toolchain tests' archive helpers and their entry.
add_library(launcher_test_compiler_kit OBJECT EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_LIST_DIR}/compiler_support.cpp ${CMAKE_CURRENT_LIST_DIR}/compiler_test_main.cpp)
target_compile_definitions(launcher_test_compiler_kit
  PRIVATE VARROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VARROW_PYTHON="${Python3_EXECUTABLE}")
target_link_libraries(launcher_test_compiler_kit PUBLIC launcher_core GTest::gtest
  PRIVATE varrow_warnings)

# The Qt kits are the tests' own code too, read against the Qt tests' precompiled header.
foreach(kit launcher_test_setup_fixture launcher_test_window_kit launcher_test_compiler_kit
        launcher_test_main)
  varrow_test_code(${kit} QT_PCH)
endforeach()
