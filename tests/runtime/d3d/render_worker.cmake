# The threaded backend: its recording side and the render thread, drawing into fake backends.

file(GLOB render_worker_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/runtime/d3d/render_worker/render_worker*.cpp)

varrow_add_test(runtime_render_worker_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_worker_record_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/render_worker_sent_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/render_worker_waits_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/render_worker_changes_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/render_worker_marks_test.cpp
          ${render_worker_sources}
  LIBS gpu_kit varrow_core
  LABELS runtime)

# Random recording against snapshots taken at every replayed draw; threaded, so also under
# ThreadSanitizer.
varrow_add_test(runtime_render_worker_property_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_worker_property_test.cpp ${render_worker_sources}
  LIBS gpu_kit varrow_core
  LABELS runtime TSAN)

# Frame generation with a scripted frame interpolation in place of the gpu core's.
varrow_add_test(runtime_render_worker_replay_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_worker_replay_test.cpp ${render_worker_sources}
  LIBS gpu_kit varrow_core
  LABELS runtime TSAN)

# The gpu core's frame interpolation through the render thread's replay: moving quads at their
# fraction in every in-between picture, and draws that appear, vanish or change never blended.
varrow_add_test(runtime_render_worker_interp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_worker_interp_test.cpp ${render_worker_sources}
  LIBS gpu_kit varrow_core
  LABELS runtime TSAN)
# The same in a run that keeps pictures for inspection and traces every frame's pairing.
varrow_add_test(runtime_render_worker_interp_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_worker_interp_test.cpp ${render_worker_sources}
  LIBS gpu_kit varrow_core
  LABELS runtime TSAN
  ENV XBE_INTERP_RECORD=8 XBE_INTERP_TRACE=1
  ARGS --gtest_filter=RecordingRun.*)
