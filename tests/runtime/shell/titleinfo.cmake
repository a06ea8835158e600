# The game information record with the real settings loader.
varrow_add_test(titleinfo_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/titleinfo_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/shell/titleinfo.cpp ${PROJECT_SOURCE_DIR}/runtime/shell/polled_pads.cpp
          ${PROJECT_SOURCE_DIR}/runtime/sound/audio_values.cpp
          ${PROJECT_SOURCE_DIR}/runtime/game/gameplay_option.cpp
          ${PROJECT_SOURCE_DIR}/runtime/game/povcam_option.cpp
          ${PROJECT_SOURCE_DIR}/runtime/game/povcam_state.cpp
          ${PROJECT_SOURCE_DIR}/runtime/game/povcam_pad.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/fur.cpp ${PROJECT_SOURCE_DIR}/runtime/d3d/grass.cpp
          ${PROJECT_SOURCE_DIR}/runtime/d3d/lighting.cpp ${PROJECT_SOURCE_DIR}/runtime/d3d/vignette.cpp
  LIBS varrow_core
  LABELS runtime)
if(TARGET titleinfo_test)
  target_include_directories(titleinfo_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()
