# The camera probe: one pass over 64 MiB of committed guest memory against a plain sweep that
# compares the same words with a saved copy.
varrow_add_bench(camprobe_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/camprobe_bench.cpp ${PROJECT_SOURCE_DIR}/runtime/game/devtools/camprobe.cpp
  LIBS varrow_core)
