# Frame interpolation: recording, pairing and blending 2,000 draws a frame, beside the same frame
# drawn through the render thread with and without an in-between picture.
file(GLOB interp_render_worker_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/runtime/d3d/render_worker/render_worker*.cpp)
varrow_add_bench(interp_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/interp_bench.cpp ${interp_render_worker_sources}
  LIBS varrow_core)
target_include_directories(interp_bench PRIVATE ${PROJECT_SOURCE_DIR})
