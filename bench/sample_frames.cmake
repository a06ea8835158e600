# The sample's frame time in the game program on the software GPU (lavapipe, in an X server the
# program starts itself) beside a bare Vulkan clear-and-present loop in a window of the same size.
# The game's presents are stamped by a small Vulkan layer loaded into it through the loader's
# variables; the layer is built without sanitizers, as it is loaded into programs that may
# carry their own.
if(TARGET Game AND NOT VARROW_SANITIZE STREQUAL "thread")
  add_library(varrow_present_clock MODULE ${CMAKE_CURRENT_LIST_DIR}/present_clock_layer.cpp)
  target_link_libraries(varrow_present_clock PRIVATE varrow_warnings)
  target_compile_options(varrow_present_clock PRIVATE -fno-sanitize=all)
  target_link_options(varrow_present_clock PRIVATE -fno-sanitize=all)
  target_include_directories(varrow_present_clock PRIVATE ${PROJECT_SOURCE_DIR})
  set(clock_folder ${CMAKE_CURRENT_BINARY_DIR}/present_clock)
  file(GENERATE OUTPUT ${clock_folder}/VkLayer_varrow_present_clock.json CONTENT
"{
  \"file_format_version\": \"1.1.2\",
  \"layer\": {
    \"name\": \"VK_LAYER_VARROW_present_clock\",
    \"type\": \"GLOBAL\",
    \"library_path\": \"$<TARGET_FILE:varrow_present_clock>\",
    \"api_version\": \"1.3.0\",
    \"implementation_version\": \"1\",
    \"description\": \"stamps every present into a pipe\"
  }
}
")
  varrow_add_bench(sample_frame_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_frame_bench.cpp
            ${CMAKE_CURRENT_LIST_DIR}/clear_present_loop.cpp ${CMAKE_CURRENT_LIST_DIR}/sample_run.cpp
            ${CMAKE_CURRENT_LIST_DIR}/frame_turns.cpp ${CMAKE_CURRENT_LIST_DIR}/frame_verdict.cpp
            ${CMAKE_CURRENT_LIST_DIR}/task_times.cpp ${CMAKE_CURRENT_LIST_DIR}/thread_split.cpp
            ${CMAKE_CURRENT_LIST_DIR}/thread_rates.cpp
            ${PROJECT_SOURCE_DIR}/tests/runtime/vulkan/vulkan_guest.cpp
            ${PROJECT_SOURCE_DIR}/runtime/vulkan/device/vulkan_choice.cpp
    LIBS varrow_core volk SDL3::SDL3)
  target_include_directories(sample_frame_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(sample_frame_bench PRIVATE VARROW_GAME="$<TARGET_FILE:Game>"
    VARROW_SAMPLE_ASSETS="${VARROW_SAMPLE_ASSETS}" VARROW_PRESENT_CLOCK_FOLDER="${clock_folder}")
  add_dependencies(sample_frame_bench Game varrow_present_clock)
endif()
