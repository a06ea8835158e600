# The kernel core's wait, wake and timer latencies.
varrow_add_bench(kernel_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_bench.cpp
  LIBS varrow_core)
