# The threaded backend: recording a draw against copying the whole graphics state.
file(GLOB render_worker_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/runtime/d3d/render_worker/render_worker*.cpp)
varrow_add_bench(render_worker_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_worker_bench.cpp ${render_worker_sources}
  LIBS varrow_core)
