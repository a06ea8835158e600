# The shading rows of fur, grass and lighting, compiled inside the gpu core's shader frame, and
# the vignette switch over guest memory.

varrow_add_test(runtime_shading_rows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shading_rows_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/shading/fur.cpp ${PROJECT_SOURCE_DIR}/runtime/d3d/shading/grass.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/shading/lighting.cpp
  LIBS gpu_hlsl_kit varrow_core
  LABELS runtime)

# XBE_VIGNETTE is read once per process: one run per value.
varrow_add_test(runtime_vignette
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vignette_test.cpp ${PROJECT_SOURCE_DIR}/runtime/d3d/shading/vignette.cpp
  LIBS guest_kit varrow_core
  LABELS runtime)
if(NOT VARROW_SANITIZE STREQUAL "thread")
  foreach(value 0 0ff off false)
    varrow_add_entry(runtime_vignette_env_${value} runtime_vignette)
    set_tests_properties(runtime_vignette_env_${value} PROPERTIES LABELS runtime TIMEOUT 300
      ENVIRONMENT "XBE_VIGNETTE=${value}")
  endforeach()
endif()

# The grass row's bend limit run on lavapipe against a numpy model, up to the 1e30 cap.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  add_executable(shading_grass_probe ${CMAKE_CURRENT_LIST_DIR}/shading_grass_probe.cpp
    ${PROJECT_SOURCE_DIR}/runtime/d3d/shading/grass.cpp)
  target_link_libraries(shading_grass_probe PRIVATE gpu_vertex_runner varrow_core varrow_warnings)
  if(VARROW_SANITIZE STREQUAL "address")
    target_compile_options(shading_grass_probe PRIVATE -fno-sanitize=vptr)
  endif()
  varrow_add_script_test(runtime_shading_grass
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/shading_grass_test.py
            $<TARGET_FILE:shading_grass_probe>
    LABELS runtime
    ENV VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json)
endif()

# The vertex side of the fur shells' row and of a lighting row run on lavapipe against numpy.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  add_executable(shading_vertex_probe ${CMAKE_CURRENT_LIST_DIR}/shading_vertex_probe.cpp
    ${PROJECT_SOURCE_DIR}/runtime/d3d/shading/fur.cpp ${PROJECT_SOURCE_DIR}/runtime/d3d/shading/lighting.cpp)
  target_link_libraries(shading_vertex_probe PRIVATE gpu_vertex_runner varrow_core varrow_warnings)
  if(VARROW_SANITIZE STREQUAL "address")
    target_compile_options(shading_vertex_probe PRIVATE -fno-sanitize=vptr)
  endif()
  varrow_add_script_test(runtime_shading_vertex
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/shading_vertex_test.py
            $<TARGET_FILE:shading_vertex_probe>
    LABELS runtime
    ENV VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json)
endif()
