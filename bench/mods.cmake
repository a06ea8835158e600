# Applying a mod of a few thousand files against cp -r, and an unchanged re-sync against a
# bare stat walk of the two trees.
varrow_add_bench(mods_sync_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mods_sync_bench.cpp
  LIBS launcher_test_mods launcher_test_disc launcher_test_files Qt6::Core)
target_include_directories(mods_sync_bench PRIVATE ${PROJECT_SOURCE_DIR})

# The Mods tab over a mod of 100,000 files (the event loop's longest wait while the window opens,
# a row is ticked and the mod applied), and the restore's time per file at 20,000, 40,000 and
# 80,000 files.
varrow_add_bench(mods_window_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mods_window_bench.cpp
  LIBS launcher_core)
target_include_directories(mods_window_bench PRIVATE ${PROJECT_SOURCE_DIR})
