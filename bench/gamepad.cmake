# One gamepad tick on the full main window against the 16 ms period of its timer.
varrow_add_bench(gamepad_poll_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gamepad_poll_bench.cpp
  LIBS launcher_core)
target_include_directories(gamepad_poll_bench PRIVATE ${PROJECT_SOURCE_DIR})
