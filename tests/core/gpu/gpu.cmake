# The gpu core: hashing, keys, change detection, shading rows, performance lines, thread
# priority and the renderer factory. The recording backend of the test kit is shared with the
# Direct3D layer's tests.

add_library(gpu_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/kit/recording_backend.cpp)
target_include_directories(gpu_kit PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(gpu_kit PRIVATE varrow_warnings)

# Generated HLSL compiled as the renderer compiles it, and checked with spirv-val.
add_library(gpu_hlsl_kit STATIC ${PROJECT_SOURCE_DIR}/tests/core/gpu/kit/hlsl_compile.cpp
                              ${PROJECT_SOURCE_DIR}/runtime/vulkan/pipelines/vulkan_spirv.cpp)
target_include_directories(gpu_hlsl_kit PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(gpu_hlsl_kit PUBLIC varrow_glslang PRIVATE varrow_warnings)
# glslang is built without run-time type information, which the vptr check needs.
if(VARROW_SANITIZE STREQUAL "address")
  target_compile_options(gpu_hlsl_kit PRIVATE -fno-sanitize=vptr)
endif()

varrow_add_test(core_gpu_hlsl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_hlsl_test.cpp
  LIBS gpu_hlsl_kit varrow_core
  LABELS core)

# Guest textures and vertex data read from hand-made guest memory.
varrow_add_test(core_gpu_guest_data
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_textures_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gpu_assemble_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gpu_draw_assembler_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gpu_surfaces_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gpu_surface_copy_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gpu_stage_textures_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gpu_capture_lines_test.cpp
  LIBS guest_kit varrow_core
  LABELS core)

varrow_add_test(core_gpu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_hash_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gpu_change_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gpu_shading_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gpu_perf_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gpu_system_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gpu_factory_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gpu_surfaces_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gpu_pipeline_keys_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gpu_constants_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gpu_constants_bytes_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gpu_constant_groups_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gpu_kept_draw_constants_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gpu_facts_test.cpp
  LIBS gpu_kit varrow_core
  LABELS core)

# Linked without a renderer.
varrow_add_test(core_gpu_no_renderer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_no_renderer_test.cpp
  LIBS varrow_core
  LABELS core)

varrow_add_test(core_gpu_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_threads_test.cpp
  LIBS varrow_core
  LABELS core TSAN)

# Key bytes and hashes are the same in separate processes, whatever the memory held before the
# keys were filled; hashes agree with the reference XXH64 library when it is installed.
add_executable(gpu_keys_probe ${CMAKE_CURRENT_LIST_DIR}/gpu_keys_probe.cpp
  ${PROJECT_SOURCE_DIR}/runtime/d3d/shaderlog/shaderlog.cpp ${PROJECT_SOURCE_DIR}/runtime/d3d/shaderlog/shaderlog_files.cpp)
target_link_libraries(gpu_keys_probe PRIVATE varrow_core varrow_warnings)
varrow_add_script_test(core_gpu_keys_processes
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gpu_keys_test.py $<TARGET_FILE:gpu_keys_probe>
  LABELS core)

# Every texture format decoded by the core and by an independent Python decoder: swizzled,
# linear with odd sizes, mip chains down to one texel, cube faces and volumes.
add_executable(gpu_texture_probe ${CMAKE_CURRENT_LIST_DIR}/gpu_texture_probe.cpp)
target_link_libraries(gpu_texture_probe PRIVATE varrow_core varrow_warnings)
varrow_add_script_test(core_gpu_texture_formats
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gpu_texture_test.py $<TARGET_FILE:gpu_texture_probe>
  LABELS core)

# Chip vertex programs: a table of hand-assembled programs run by a Python interpreter of the
# chip's vertex-program semantics and, translated to HLSL, on lavapipe; every value the vertex
# stage hands on agrees; illegal encodings are refused.
add_library(gpu_vertex_runner STATIC ${CMAKE_CURRENT_LIST_DIR}/kit/vertex_runner.cpp)
target_include_directories(gpu_vertex_runner PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(gpu_vertex_runner PUBLIC gpu_hlsl_kit volk PRIVATE varrow_warnings)
add_executable(gpu_vertex_program_probe ${CMAKE_CURRENT_LIST_DIR}/gpu_vertex_program_probe.cpp)
target_link_libraries(gpu_vertex_program_probe PRIVATE gpu_vertex_runner varrow_core varrow_warnings)
if(VARROW_SANITIZE STREQUAL "address")
  target_compile_options(gpu_vertex_program_probe PRIVATE -fno-sanitize=vptr)
endif()
varrow_add_script_test(core_gpu_vertex_programs
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gpu_vertex_program_test.py $<TARGET_FILE:gpu_vertex_program_probe>
  ENV VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
  LABELS core)

# Combiner setups: a table run by a Python interpreter of the register-combiner semantics and,
# translated to HLSL, on lavapipe; the pixels agree.
add_executable(gpu_combiner_probe ${CMAKE_CURRENT_LIST_DIR}/gpu_combiner_probe.cpp)
target_link_libraries(gpu_combiner_probe PRIVATE gpu_vertex_runner varrow_core varrow_warnings)
if(VARROW_SANITIZE STREQUAL "address")
  target_compile_options(gpu_combiner_probe PRIVATE -fno-sanitize=vptr)
endif()
varrow_add_script_test(core_gpu_combiners
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gpu_combiner_test.py $<TARGET_FILE:gpu_combiner_probe>
  ENV VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
  LABELS core)

# Random program words and pixel keys through both translators and glslang.
varrow_add_fuzzer(core_gpu_translators_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_translators_fuzz.cpp
          # Built here so that the fuzzer sees the translators' coverage.
          ${PROJECT_SOURCE_DIR}/core/gpu/programs/vertex_program.cpp ${PROJECT_SOURCE_DIR}/core/gpu/programs/combiners.cpp
          ${PROJECT_SOURCE_DIR}/core/gpu/hlsl/hlsl_vertex.cpp ${PROJECT_SOURCE_DIR}/core/gpu/hlsl/hlsl_pixel.cpp
          ${PROJECT_SOURCE_DIR}/core/gpu/hlsl/hlsl_skeleton.cpp
          "$<FILTER:$<TARGET_OBJECTS:varrow_core>,EXCLUDE,/gpu/(programs/vertex_program|programs/combiners|hlsl/hlsl_vertex|hlsl/hlsl_pixel|hlsl/hlsl_skeleton)\\.cpp\\.o$>"
  LIBS gpu_hlsl_kit Threads::Threads SDL3::SDL3 PkgConfig::TOMLPP volk vma imgui ${CMAKE_DL_LIBS}
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/translators_corpus
  SECONDS 20)
if(TARGET core_gpu_translators_fuzzer)
  target_include_directories(core_gpu_translators_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(core_gpu_translators_fuzzer PRIVATE -fno-sanitize=vptr)
endif()

# The game program defines every draw service of the gpu core strongly and nothing of the gpu
# core weakly.
if(TARGET Game)
  varrow_add_script_test(core_gpu_strong_services
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gpu_strong_services_test.py
            --game $<TARGET_FILE:Game>
    LABELS core)
endif()
