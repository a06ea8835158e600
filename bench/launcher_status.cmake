# The Launcher tab's status refresh over a large work folder against du -sb of the same folder.
varrow_add_bench(launcher_status_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_status_bench.cpp
  LIBS launcher_core)
target_include_directories(launcher_status_bench PRIVATE ${PROJECT_SOURCE_DIR})
