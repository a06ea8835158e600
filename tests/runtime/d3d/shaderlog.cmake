# The Direct3D layer's records: the graphics state and its live copy, the backend interface and
# the shader record files.

varrow_add_test(runtime_gpu_state_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_state_test.cpp ${CMAKE_CURRENT_LIST_DIR}/backend_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/layer/layer_lock.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/layer/layer_recursive_lock.cpp
  LIBS gpu_kit varrow_core
  LABELS runtime)

set(shaderlog_sources ${PROJECT_SOURCE_DIR}/runtime/d3d/shaderlog/shaderlog.cpp
                      ${PROJECT_SOURCE_DIR}/runtime/d3d/shaderlog/shaderlog_files.cpp)

# Its cases past the read cap write, sync and read back files of over 64 MiB under a sanitizer:
# a busy disk beside the other tests can stretch it past the usual limit. In three parts, so
# that those cases run beside each other.
varrow_add_test(runtime_shaderlog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaderlog_test.cpp ${shaderlog_sources}
  LIBS varrow_core
  LABELS runtime
  TIMEOUT 900
  SHARDS 3)

# Two programs over one cache folder at the same time.
add_executable(shaderlog_peer ${CMAKE_CURRENT_LIST_DIR}/shaderlog_peer.cpp ${shaderlog_sources})
target_link_libraries(shaderlog_peer PRIVATE varrow_core varrow_warnings)
varrow_add_script_test(runtime_shaderlog_processes
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/shaderlog_processes_test.py
          $<TARGET_FILE:shaderlog_peer>
  LABELS runtime)

varrow_add_fuzzer(runtime_shaderlog_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaderlog_fuzz.cpp ${shaderlog_sources}
  LIBS varrow_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/shaderlog_corpus
  SECONDS 15)
if(TARGET runtime_shaderlog_fuzzer)
  target_include_directories(runtime_shaderlog_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
  # The fuzzer killed, interrupted and crashed leaves no working folder behind.
  varrow_add_fuzz_ends_test(runtime_shaderlog_fuzzer_ends runtime_shaderlog_fuzzer
    ${CMAKE_CURRENT_LIST_DIR}/shaderlog_corpus LABELS runtime)
endif()
