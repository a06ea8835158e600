# The gpu core's change detection: signing a texture's bytes against reading them once.
varrow_add_bench(gpu_memsig_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_memsig_bench.cpp
  LIBS varrow_core)
