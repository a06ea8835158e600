# The mods engine: a table over small fixture trees with Python as the oracle of the manifest,
# kills and failing calls injected under strace, and arbitrary manifests through a fuzzer.
# The engine is linked into each program on its own, with the game-file check it shares
# with the disc installer: it needs nothing else of the launcher but Qt Core. The fuzzer compiles
# both with its coverage instrumentation (the file layer's instrumented objects are a kit).
set(mods_engine ${PROJECT_SOURCE_DIR}/launcher/mods/mods.cpp
    ${PROJECT_SOURCE_DIR}/launcher/mods/file_ops.cpp ${PROJECT_SOURCE_DIR}/launcher/mods/names.cpp
    ${PROJECT_SOURCE_DIR}/launcher/mods/assets_lock.cpp ${PROJECT_SOURCE_DIR}/launcher/mods/engine_parts.cpp
    ${PROJECT_SOURCE_DIR}/launcher/mods/sync_run.cpp ${PROJECT_SOURCE_DIR}/launcher/mods/mod_files.cpp
    ${PROJECT_SOURCE_DIR}/launcher/game/xbe_file.cpp)

add_executable(mods_sync_tool ${CMAKE_CURRENT_LIST_DIR}/mods_sync_tool.cpp)
target_include_directories(mods_sync_tool PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(mods_sync_tool PRIVATE launcher_test_mods launcher_test_disc launcher_test_files Qt6::Core
  varrow_warnings)

# Killed at every file-changing call, and single calls failing: no original is ever lost. One
# ctest entry per sync killed and one for the failing calls, so that they run beside each other.
foreach(part apply hand-over restore failures)
  varrow_add_script_test(mods_kill_test_${part}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/mods_kill_test.py
            $<TARGET_FILE:mods_sync_tool> ${part}
    LABELS launcher
    TIMEOUT 600)
  set_tests_properties(mods_kill_test_${part} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()

# Listing and syncs over fixture trees, each sync's manifest read back by Python.
varrow_add_test(mods_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mods_test.cpp
  LIBS launcher_test_mods launcher_test_disc launcher_test_files Qt6::Core
  LABELS launcher)
if(TARGET mods_test)
  target_include_directories(mods_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(mods_test PRIVATE VARROW_PYTHON="${Python3_EXECUTABLE}")
endif()

# Arbitrary manifests: no crash, nothing written outside the assets folder, every original back.
varrow_add_fuzzer(mods_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mods_fuzz.cpp ${mods_engine}
  LIBS launcher_fuzz_files Qt6::Core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/mods_corpus)
if(TARGET mods_fuzzer)
  target_include_directories(mods_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
endif()
# Killed or interrupted, it leaves no scratch folder anywhere.
varrow_add_fuzz_ends_test(mods_fuzzer_ends mods_fuzzer ${CMAKE_CURRENT_LIST_DIR}/mods_corpus
  NO_CRASH LABELS launcher)

# Folders swapped for links to a folder of the user's while syncs run: nothing outside changes.
# The swapping runs on a second thread, so the test runs under ThreadSanitizer too.
varrow_add_test(mods_race_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mods_race_test.cpp
  LIBS launcher_test_mods launcher_test_disc launcher_test_files Qt6::Core
  LABELS launcher)
if(TARGET mods_race_test)
  target_include_directories(mods_race_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# Mods of any width and depth within the descriptors the process may open: 2,000 folders under a
# limit of 1,024, 1,000 deep under 128, deep mods under 64 (applied right or refused with the
# reason, never "ok" with a copy left), and 5,000 deep with paths far past PATH_MAX.
varrow_add_script_test(mods_limits_test
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/mods_limits_test.py
          $<TARGET_FILE:mods_sync_tool>
  LABELS launcher
  DEPENDS mods_sync_tool
  TIMEOUT 900)

# Two syncs started together on one assets folder, a hundred times: one waits for the other, no
# original is lost and every game file is the original or an enabled mod's.
varrow_add_script_test(mods_concurrent_test
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/mods_concurrent_test.py
          $<TARGET_FILE:mods_sync_tool> 100
  LABELS launcher
  DEPENDS mods_sync_tool
  TIMEOUT 600)

# One launcher holds an assets folder's lock while another process removes or replaces entries
# of that folder, a hundred times: a second launcher's sync never gets in until the holder lets
# go; and odd things at the name earlier versions locked neither stop a sync nor change.
varrow_add_script_test(mods_lock_test
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/mods_lock_test.py
          $<TARGET_FILE:mods_sync_tool> 100
  LABELS launcher
  DEPENDS mods_sync_tool
  TIMEOUT 600)
