# PLAY in the launcher's window to the sample's first frame, against the game program started
# directly, on the X display in DISPLAY or, without one, on an X server the program starts.
if(TARGET Game)
  varrow_add_bench(road_play_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/road_play_bench.cpp
            ${PROJECT_SOURCE_DIR}/tests/runtime/vulkan/vulkan_guest.cpp
    LIBS launcher_core varrow_core)
  target_include_directories(road_play_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(road_play_bench PRIVATE ROAD_GAME="$<TARGET_FILE:Game>"
                             ROAD_ASSETS="${VARROW_SAMPLE_ASSETS}")
  add_dependencies(road_play_bench Game sample_assets)
endif()
