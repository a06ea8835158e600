# The renderer's texture cache: finding a draw's four stage textures in the cache (checked
# already in this frame, and at their first use in a frame) against reading their headers.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  set(bench_shell ${PROJECT_SOURCE_DIR}/runtime/shell)
  varrow_add_bench(vulkan_textures_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vulkan_textures_bench.cpp $<TARGET_OBJECTS:rt_vulkan>
            ${bench_shell}/game_main.cpp ${bench_shell}/shell_state.cpp ${bench_shell}/keymap.cpp
            ${bench_shell}/display_modes.cpp ${bench_shell}/pacer.cpp ${bench_shell}/utf8.cpp
            ${bench_shell}/hudfont.cpp ${PROJECT_BINARY_DIR}/runtime/shell/hudfont_data.cpp
            ${PROJECT_SOURCE_DIR}/tests/runtime/shell/test_names.cpp
            ${PROJECT_SOURCE_DIR}/runtime/d3d/shaderlog.cpp
            ${PROJECT_SOURCE_DIR}/runtime/d3d/shaderlog_files.cpp
            ${PROJECT_SOURCE_DIR}/runtime/d3d/render_worker_perf.cpp
    LIBS varrow_core imgui volk vma varrow_glslang SDL3::SDL3)
  target_include_directories(vulkan_textures_bench PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(vulkan_textures_bench varrow_hud_font)
endif()
