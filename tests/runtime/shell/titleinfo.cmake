# The game information record with the real settings loader.
varrow_add_test(titleinfo_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/titleinfo_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/shell/title/titleinfo.cpp ${PROJECT_SOURCE_DIR}/runtime/shell/input/polled_pads.cpp
          ${PROJECT_SOURCE_DIR}/runtime/sound/output/audio_values.cpp
          ${PROJECT_SOURCE_DIR}/runtime/game/gameplay_option.cpp
          ${PROJECT_SOURCE_DIR}/runtime/game/povcam/povcam_option.cpp
          ${PROJECT_SOURCE_DIR}/runtime/game/povcam/povcam_state.cpp
          ${PROJECT_SOURCE_DIR}/runtime/game/povcam/povcam_pad.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/shading/fur.cpp ${PROJECT_SOURCE_DIR}/runtime/d3d/shading/grass.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/shading/lighting.cpp ${PROJECT_SOURCE_DIR}/runtime/d3d/shading/vignette.cpp
  LIBS varrow_core
  LABELS runtime)
if(TARGET titleinfo_test)
  target_include_directories(titleinfo_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()
