# The Vulkan renderer: its choices as pure functions, and the backend itself on Mesa's software
# GPU (lavapipe) under the shared X display with the validation layer on; every message of the
# layer fails a test.
set(vulkan_src ${PROJECT_SOURCE_DIR}/runtime/vulkan)
set(vulkan_tests ${CMAKE_CURRENT_LIST_DIR})

varrow_add_test(runtime_vulkan_choice
  SOURCES ${vulkan_tests}/vulkan_choice_test.cpp ${vulkan_src}/device/vulkan_choice.cpp
          ${vulkan_src}/device/vulkan_upload_plan.cpp ${vulkan_src}/textures/vulkan_sampler_plan.cpp
  LIBS volk vma
  LABELS runtime)
target_include_directories(runtime_vulkan_choice PRIVATE ${PROJECT_SOURCE_DIR})

varrow_add_test(runtime_vulkan_plan
  SOURCES ${vulkan_tests}/vulkan_plan_test.cpp ${vulkan_src}/frames/vulkan_present_plan.cpp
          ${vulkan_src}/targets/vulkan_target_plan.cpp
  LIBS varrow_core volk vma
  LABELS runtime)
target_include_directories(runtime_vulkan_plan PRIVATE ${PROJECT_SOURCE_DIR})

# The backend's objects with the shell's window services, in a window of the shared display.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  set(vulkan_device_sources ${vulkan_tests}/vulkan_fixture.cpp ${vulkan_tests}/vulkan_guest.cpp
      ${vulkan_tests}/vulkan_sample_kit.cpp
      ${VARROW_VULKAN_WINDOW_SOURCES})
  set_source_files_properties(${PROJECT_BINARY_DIR}/runtime/shell/hudfont_data.cpp
    PROPERTIES GENERATED TRUE)
  set(vulkan_env SDL_VIDEO_DRIVER=x11 XBE_VULKAN_DEBUG=1
      VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
      VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT)
  # The programs that start many backends one after another run in parts (SHARDS), so that
  # none holds a core for minutes: each of their cases starts a backend of its own.
  set(vulkan_shards_draw 4)
  set(vulkan_shards_present 2)
  # present grabs its window from an X server of its own (vulkan_guest.h).
  foreach(topic device pipeline warmup present targets textures copies late post capture
          draw reuse rekey retexture other_kept between late_copy late_account)
    set(shards "")
    if(vulkan_shards_${topic})
      set(shards SHARDS ${vulkan_shards_${topic}})
    endif()
    varrow_add_test(runtime_vulkan_${topic}
      SOURCES ${vulkan_tests}/vulkan_${topic}_test.cpp ${vulkan_device_sources}
      LIBS varrow_core imgui volk vma varrow_glslang SDL3::SDL3
      LABELS runtime DISPLAY
      ENV ${vulkan_env}
      ${shards})
    target_include_directories(runtime_vulkan_${topic} PRIVATE ${PROJECT_SOURCE_DIR})
    add_dependencies(runtime_vulkan_${topic} varrow_hud_font)
  endforeach()
  # between draws through the threaded backend's render thread, with frame generation on.
  file(GLOB vulkan_between_worker_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/runtime/d3d/render_worker/render_worker*.cpp)
  target_sources(runtime_vulkan_between PRIVATE ${vulkan_between_worker_sources})
  # late_copy and late_account lock and copy through the same render thread.
  target_sources(runtime_vulkan_late_copy PRIVATE ${vulkan_between_worker_sources})
  target_sources(runtime_vulkan_late_account PRIVATE ${vulkan_between_worker_sources})
  # present counts the requests on SDL's X connection with Xlib's own count.
  target_link_libraries(runtime_vulkan_present PRIVATE X11)
  # The late read-back's counters, times and "perf:" lines once more with XBE_PERF set.
  varrow_add_entry(runtime_vulkan_late_perf runtime_vulkan_late --gtest_filter=Late.Perf*)
  get_test_property(runtime_vulkan_late ENVIRONMENT late_env)
  set_tests_properties(runtime_vulkan_late_perf PROPERTIES ENVIRONMENT "${late_env};XBE_PERF=1"
    LABELS "runtime;display" RESOURCE_LOCK x-display TIMEOUT 300)
  # The occlusion reports once more with XBE_REPORTS_VISIBLE set (read once per run).
  varrow_add_entry(runtime_vulkan_draw_reports_visible runtime_vulkan_draw --gtest_filter=Draws.ReportsReadAWholeScreen*)
  set_tests_properties(runtime_vulkan_draw_reports_visible PROPERTIES
    ENVIRONMENT "${vulkan_env};XBE_REPORTS_VISIBLE=1"
    LABELS "runtime;display" RESOURCE_LOCK x-display TIMEOUT 300)
  get_test_property(runtime_vulkan_capture ENVIRONMENT capture_env)
  # The draws a capture picks by vertex shader or target (both read once per run); the target
  # is the test's second surface.
  varrow_add_entry(runtime_vulkan_capture_picked runtime_vulkan_capture --gtest_filter=Capture.DrawsPickedBy*)
  set_tests_properties(runtime_vulkan_capture_picked PROPERTIES
    ENVIRONMENT "${capture_env};XBE_CAPTURE_VS=44;XBE_CAPTURE_RT=80811000"
    LABELS "runtime;display" RESOURCE_LOCK x-display TIMEOUT 300)
  # The timed capture at the render scale, with the two variables that are read once.
  varrow_add_entry(runtime_vulkan_capture_after runtime_vulkan_capture --gtest_filter=Capture.TimedCapture*)
  set_tests_properties(runtime_vulkan_capture_after PROPERTIES
    ENVIRONMENT "${capture_env};XBE_CAPTURE_AFTER=0.5;XBE_CAPTURE_FULL=1"
    LABELS "runtime;display" RESOURCE_LOCK x-display TIMEOUT 300)
endif()

# The pure tables of shaders and pipelines, and the warm-up's worker pool (also under TSan).
varrow_add_test(runtime_vulkan_keys
  SOURCES ${vulkan_tests}/vulkan_keys_test.cpp ${vulkan_src}/pipelines/vulkan_pipeline_keys.cpp
          ${vulkan_src}/device/vulkan_parallel.cpp
  LIBS varrow_core volk
  LABELS runtime
  TSAN)
target_include_directories(runtime_vulkan_keys PRIVATE ${PROJECT_SOURCE_DIR})

# The HLSL compile: SPIR-V checked with spirv-val and read back with spirv-dis.
varrow_add_test(runtime_vulkan_spirv
  SOURCES ${vulkan_tests}/vulkan_spirv_test.cpp ${vulkan_src}/pipelines/vulkan_pipeline_keys.cpp
  LIBS gpu_hlsl_kit varrow_core volk
  LABELS runtime)
target_include_directories(runtime_vulkan_spirv PRIVATE ${PROJECT_SOURCE_DIR})

# Texture, sampler and copy arithmetic apart from any device.
varrow_add_test(runtime_vulkan_texture_plan
  SOURCES ${vulkan_tests}/vulkan_texture_plan_test.cpp ${vulkan_src}/textures/vulkan_texture_plan.cpp
          ${vulkan_src}/targets/vulkan_copy_plan.cpp ${vulkan_src}/textures/vulkan_stage_sampler_tables.cpp
  LIBS varrow_core volk
  LABELS runtime)
target_include_directories(runtime_vulkan_texture_plan PRIVATE ${PROJECT_SOURCE_DIR})

# The late rings' slot choice and delivery, with a guest thread delivering while copies are
# recorded (also under TSan).
varrow_add_test(runtime_vulkan_late_ring
  SOURCES ${vulkan_tests}/vulkan_late_ring_test.cpp ${vulkan_src}/targets/vulkan_late_ring.cpp
          ${vulkan_src}/targets/vulkan_target_plan.cpp ${vulkan_src}/device/vulkan_vma.cpp
  LIBS varrow_core volk vma
  LABELS runtime
  TSAN)
target_include_directories(runtime_vulkan_late_ring PRIVATE ${PROJECT_SOURCE_DIR})

# The occlusion constants and SMAA's tables.
varrow_add_test(runtime_vulkan_post_plan
  SOURCES ${vulkan_tests}/vulkan_post_plan_test.cpp ${vulkan_src}/post/vulkan_post_plan.cpp
  LIBS varrow_core
  LABELS runtime)
target_include_directories(runtime_vulkan_post_plan PRIVATE ${PROJECT_SOURCE_DIR})

# Frame interpolation in the game program over the sample's moving quads, with 2 and 4 pictures
# a frame: the pictures F4 saves, on an X server of its own with a window manager.
varrow_add_game_test(interp_moving_test SCRIPT interp_moving_test.py SHIM OWN_DISPLAY WINDOW_MANAGER
  LABELS runtime
  TIMEOUT 900)

# A command pool's host memory: size classes and free lists apart from any device.
varrow_add_test(runtime_vulkan_pool_memory
  SOURCES ${vulkan_tests}/vulkan_pool_memory_test.cpp ${vulkan_src}/frames/vulkan_pool_memory.cpp
  LIBS volk
  LABELS runtime)
target_include_directories(runtime_vulkan_pool_memory PRIVATE ${PROJECT_SOURCE_DIR})

# Uploads recorded in a command buffer, settled when the queue accepts or refuses it.
varrow_add_test(runtime_vulkan_recorded_uploads
  SOURCES ${vulkan_tests}/vulkan_recorded_uploads_test.cpp
  LABELS runtime)
target_include_directories(runtime_vulkan_recorded_uploads PRIVATE ${PROJECT_SOURCE_DIR})

# The dynamic state a kept draw finds still set from the kept draw before it.
varrow_add_test(runtime_vulkan_kept_state_memo
  SOURCES ${vulkan_tests}/vulkan_kept_state_memo_test.cpp
  LIBS varrow_core
  LABELS runtime)
target_include_directories(runtime_vulkan_kept_state_memo PRIVATE ${PROJECT_SOURCE_DIR})

# The vertex entries' shading rows and keys kept from one draw to the next.
varrow_add_test(runtime_vulkan_vertex_key_memo
  SOURCES ${vulkan_tests}/vulkan_vertex_key_memo_test.cpp
  LIBS varrow_core
  LABELS runtime)
target_include_directories(runtime_vulkan_vertex_key_memo PRIVATE ${PROJECT_SOURCE_DIR})

# Two kept draws and the State words between them: when a draw is back at the other's state.
varrow_add_test(runtime_vulkan_kept_pair
  SOURCES ${vulkan_tests}/vulkan_kept_pair_test.cpp
  LIBS varrow_core
  LABELS runtime)
target_include_directories(runtime_vulkan_kept_pair PRIVATE ${PROJECT_SOURCE_DIR})
