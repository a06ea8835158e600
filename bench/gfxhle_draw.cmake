# Draw submission: draws per second through the Direct3D layer's draw replacements into a
# recording backend, beside the backend's own draw called directly.
varrow_add_bench(gfxhle_draw_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gfxhle_draw_bench.cpp
    ${VARROW_GFXHLE_WALK_SOURCES}
    ${PROJECT_SOURCE_DIR}/runtime/d3d/gfxhle/replaced/replaced_draws.cpp
  LIBS varrow_core)
target_include_directories(gfxhle_draw_bench PRIVATE ${PROJECT_SOURCE_DIR})
