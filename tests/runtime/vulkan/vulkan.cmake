# The Vulkan renderer: its choices as pure functions, and the backend itself on Mesa's software
# GPU (lavapipe) under the shared X display with the validation layer on; every message of the
# layer fails a test.
set(vulkan_src ${PROJECT_SOURCE_DIR}/runtime/vulkan)
set(vulkan_tests ${CMAKE_CURRENT_LIST_DIR})

varrow_add_test(runtime_vulkan_choice
  SOURCES ${vulkan_tests}/vulkan_choice_test.cpp ${vulkan_src}/vulkan_choice.cpp
          ${vulkan_src}/vulkan_upload_plan.cpp ${vulkan_src}/vulkan_sampler_plan.cpp
  LIBS volk vma
  LABELS runtime)
target_include_directories(runtime_vulkan_choice PRIVATE ${PROJECT_SOURCE_DIR})
