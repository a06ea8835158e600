# The whole draw path: the game's Direct3D draw calls through the replaced functions, the
# threaded backend and its render thread, and the Vulkan backend on Mesa's software GPU in a
# window of an X server the program starts itself; CPU time per draw of both threads beside the
# assembly of the same draw.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  file(GLOB draw_path_worker_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/runtime/d3d/render_worker/render_worker*.cpp)
  varrow_add_bench(draw_path_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/draw_path_bench.cpp
      ${VARROW_GFXHLE_WALK_SOURCES}
      ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/layer/layer_resources.cpp
      ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/replaced/replaced_bindings.cpp
      ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/replaced/replaced_draws.cpp
      ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/replaced/replaced_render_states.cpp
      ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/replaced/replaced_vertex_shaders.cpp
      ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/replaced/replaced_viewport.cpp
      ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/replaced/replaced_guest.cpp
      ${draw_path_worker_sources}
      ${CMAKE_CURRENT_LIST_DIR}/lavapipe_window.cpp
      ${PROJECT_SOURCE_DIR}/tests/runtime/vulkan/vulkan_guest.cpp ${VARROW_VULKAN_WINDOW_SOURCES}
    LIBS varrow_core imgui volk vma varrow_glslang SDL3::SDL3)
  set_source_files_properties(${PROJECT_BINARY_DIR}/runtime/shell/hudfont_data.cpp
    PROPERTIES GENERATED TRUE)
  target_include_directories(draw_path_bench PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(draw_path_bench varrow_hud_font)
endif()
