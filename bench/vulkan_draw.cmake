# The renderer's draw path on Mesa's software GPU in a window of an X server the program starts
# itself: unchanged list draws joined into runs and draws that take the full path, beside the
# assembly of the same draw (the work no draw can skip).
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_bench(vulkan_draw_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vulkan_draw_bench.cpp
      ${CMAKE_CURRENT_LIST_DIR}/lavapipe_window.cpp
      ${PROJECT_SOURCE_DIR}/tests/runtime/vulkan/vulkan_guest.cpp ${VARROW_VULKAN_WINDOW_SOURCES}
    LIBS varrow_core imgui volk vma varrow_glslang SDL3::SDL3)
  set_source_files_properties(${PROJECT_BINARY_DIR}/runtime/shell/hudfont_data.cpp
    PROPERTIES GENERATED TRUE)
  target_include_directories(vulkan_draw_bench PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(vulkan_draw_bench varrow_hud_font)
endif()
