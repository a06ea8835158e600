# The push-buffer walker and its method translation, built on its own (runtime/d3d/CMakeLists.txt),
# drawing into the recording backend of the gpu test kit.

# The trace tests come first: their lines are capped per process.
set(gfxhle_walk_tests
  ${CMAKE_CURRENT_LIST_DIR}/gfxhle_walk_trace_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfxhle_walk_flow_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfxhle_walk_methods_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfxhle_deferred_compare_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gfxhle_walk_draws_test.cpp)

# The diagnostics and the walk without jumps are switched on by the environment, read once per
# process.
varrow_add_test(runtime_gfxhle_walk
  SOURCES ${gfxhle_walk_tests} ${VARROW_GFXHLE_WALK_SOURCES}
  LIBS gpu_kit varrow_core
  LABELS runtime)
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_entry(runtime_gfxhle_walk_traced runtime_gfxhle_walk --gtest_filter=Trace*:Flow.*)
  varrow_add_entry(runtime_gfxhle_walk_no_jumps runtime_gfxhle_walk --gtest_filter=Flow.*)
  set_tests_properties(runtime_gfxhle_walk_traced PROPERTIES LABELS runtime TIMEOUT 300
    ENVIRONMENT "XBE_TRACE_WALK=1;XBE_DUMP_METHODS=1")
  set_tests_properties(runtime_gfxhle_walk_no_jumps PROPERTIES LABELS runtime TIMEOUT 300
    ENVIRONMENT "XBE_NO_WALK_JUMPS=1")
endif()

# The up ring's fences are checked from a fresh ring: a program of its own, also built and run
# under ThreadSanitizer.
varrow_add_test(runtime_gfxhle_up_ring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfxhle_up_ring_test.cpp ${VARROW_GFXHLE_WALK_SOURCES}
  LIBS gpu_kit varrow_core
  LABELS runtime
  TSAN)

# Random guest words as push buffers; the walk must always end at the put pointer.
varrow_add_fuzzer(runtime_gfxhle_walk_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfxhle_walk_fuzz.cpp ${VARROW_GFXHLE_WALK_SOURCES}
  LIBS varrow_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/walk_corpus
  SECONDS 15)

varrow_add_test(runtime_gfxhle_walk_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfxhle_walk_threads_test.cpp ${VARROW_GFXHLE_WALK_SOURCES}
  LIBS gpu_kit varrow_core
  LABELS runtime TSAN)

# The device, present, vertical blank and state replacements through the guest-call kit, with
# the recording backend standing in for the renderer and doubles of the shell and the boot. The
# doubles are compiled once for the four programs that link them.
add_library(gfxhle_device_doubles OBJECT EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_LIST_DIR}/gfxhle_device_doubles.cpp)
target_link_libraries(gfxhle_device_doubles PUBLIC guest_kit gpu_kit varrow_core
  PRIVATE varrow_warnings)
set(gfxhle_device_test_sources
  ${VARROW_GFXHLE_DEVICE_SOURCES}
  ${VARROW_GFXHLE_WALK_SOURCES}
  ${PROJECT_SOURCE_DIR}/runtime/system/services/clock.cpp)
varrow_add_test(runtime_gfxhle_device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfxhle_device_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gfxhle_states_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gfxhle_bindings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gfxhle_shaders_test.cpp
          ${gfxhle_device_test_sources}
  LIBS gfxhle_device_doubles guest_kit gpu_kit varrow_core
  LABELS runtime)

# The level-of-detail trace, switched on by the environment (read once per process).
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_entry(runtime_gfxhle_lod_trace runtime_gfxhle_device --gtest_filter=*LodTrace*)
  set_tests_properties(runtime_gfxhle_lod_trace PROPERTIES LABELS runtime TIMEOUT 300
    ENVIRONMENT "XBE_LOD_TRACE=1")
endif()

# The vertical-blank thread over two seconds, in a process of its own (the thread runs for the
# life of the process).
varrow_add_test(runtime_gfxhle_vblank
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfxhle_vblank_test.cpp ${gfxhle_device_test_sources}
  LIBS gfxhle_device_doubles guest_kit gpu_kit varrow_core
  LABELS runtime
  TSAN)

# Two guest threads recording into a backend that is not thread-safe: the gamma setter's lock.
varrow_add_test(runtime_gfxhle_gamma_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfxhle_gamma_threads_test.cpp ${gfxhle_device_test_sources}
  LIBS gfxhle_device_doubles guest_kit gpu_kit varrow_core
  LABELS runtime
  TSAN)

# The texture-stage and screen-offset setters against draws on another thread.
varrow_add_test(runtime_gfxhle_setter_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfxhle_setter_threads_test.cpp ${gfxhle_device_test_sources}
  LIBS gfxhle_device_doubles guest_kit gpu_kit varrow_core
  LABELS runtime
  TSAN)

# The transform, material and light setters on a thread of their own through the threaded
# backend's recorder, which compares their regions only once they are marked: once joined, and
# once while draws are recorded.
file(GLOB gfxhle_region_marks_worker_sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/runtime/d3d/render_worker/render_worker*.cpp)
varrow_add_test(runtime_gfxhle_region_marks
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfxhle_region_marks_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/layer/layer_lock.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/layer/layer_recursive_lock.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/replaced/replaced_guest.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/replaced/replaced_transforms.cpp
          ${gfxhle_region_marks_worker_sources}
  LIBS guest_kit gpu_kit varrow_core
  LABELS runtime
  TSAN)

# The layer's lock on its own: exclusion under contention, spinning and asleep, and nesting.
varrow_add_test(runtime_gfxhle_recursive_lock
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfxhle_recursive_lock_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/layer/layer_recursive_lock.cpp
  LIBS varrow_core
  LABELS runtime
  TSAN)
