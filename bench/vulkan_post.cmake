# The post-processing chain on the software GPU (lavapipe, in an X server of its own): each
# pass sequence with its submission against one full-screen blit of the same picture.
if(TARGET rt_vulkan)
  set(shell_src ${PROJECT_SOURCE_DIR}/runtime/shell)
  set(vk_tests ${PROJECT_SOURCE_DIR}/tests/runtime/vulkan)
  varrow_add_bench(vulkan_post_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vulkan_post_bench.cpp
            ${vk_tests}/vulkan_fixture.cpp ${vk_tests}/vulkan_guest.cpp
            $<TARGET_OBJECTS:rt_vulkan>
            ${shell_src}/game_main.cpp ${shell_src}/shell_state.cpp ${shell_src}/keymap.cpp
            ${shell_src}/display_modes.cpp ${shell_src}/pacer.cpp ${shell_src}/utf8.cpp
            ${shell_src}/hudfont.cpp ${PROJECT_BINARY_DIR}/runtime/shell/hudfont_data.cpp
            ${PROJECT_SOURCE_DIR}/tests/runtime/shell/test_names.cpp
            ${PROJECT_SOURCE_DIR}/runtime/d3d/shaderlog.cpp
            ${PROJECT_SOURCE_DIR}/runtime/d3d/shaderlog_files.cpp
            ${PROJECT_SOURCE_DIR}/runtime/d3d/render_worker_perf.cpp
    LIBS varrow_core imgui volk vma varrow_glslang SDL3::SDL3 GTest::gtest)
  set_source_files_properties(${PROJECT_BINARY_DIR}/runtime/shell/hudfont_data.cpp
    PROPERTIES GENERATED TRUE)
  target_include_directories(vulkan_post_bench PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(vulkan_post_bench varrow_hud_font)
endif()
