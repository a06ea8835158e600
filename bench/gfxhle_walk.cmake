# The push-buffer walker: methods per second over a 64 KiB mixed buffer and the cost of a walk
# with nothing to do, beside a plain loop over the same words.
varrow_add_bench(gfxhle_walk_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfxhle_walk_bench.cpp
    ${VARROW_GFXHLE_WALK_SOURCES}
  LIBS varrow_core)
target_include_directories(gfxhle_walk_bench PRIVATE ${PROJECT_SOURCE_DIR})
