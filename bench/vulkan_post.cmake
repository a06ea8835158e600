# The post-processing chain on the software GPU (lavapipe, in an X server of its own): each
# pass sequence with its submission against one full-screen blit of the same picture.
if(TARGET rt_vulkan)
  set(vk_tests ${PROJECT_SOURCE_DIR}/tests/runtime/vulkan)
  varrow_add_bench(vulkan_post_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vulkan_post_bench.cpp
            ${vk_tests}/vulkan_fixture.cpp ${vk_tests}/vulkan_guest.cpp
            ${VARROW_VULKAN_WINDOW_SOURCES}
    LIBS varrow_core imgui volk vma varrow_glslang SDL3::SDL3 GTest::gtest)
  set_source_files_properties(${PROJECT_BINARY_DIR}/runtime/shell/hudfont_data.cpp
    PROPERTIES GENERATED TRUE)
  target_include_directories(vulkan_post_bench PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(vulkan_post_bench varrow_hud_font)
endif()
