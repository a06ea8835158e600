# The renderer's texture cache: finding a draw's four stage textures in the cache (checked
# already in this frame, and at their first use in a frame) against reading their headers.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_bench(vulkan_textures_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vulkan_textures_bench.cpp
            ${VARROW_VULKAN_WINDOW_SOURCES}
    LIBS varrow_core imgui volk vma varrow_glslang SDL3::SDL3)
  target_include_directories(vulkan_textures_bench PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(vulkan_textures_bench varrow_hud_font)
endif()
