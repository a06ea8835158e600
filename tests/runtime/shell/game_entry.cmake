# The game program's start-up and event loop: the pure rules (command line, names, shell keys,
# wheel and motion arithmetic) as a unit test, and the whole program under the X server.
set(entry_src ${PROJECT_SOURCE_DIR}/runtime/shell)
set(entry_tests ${CMAKE_CURRENT_LIST_DIR})

varrow_add_test(game_entry_rules_test
  SOURCES ${entry_tests}/game_entry_rules_test.cpp ${entry_src}/input/game_input_map.cpp
  LABELS runtime)
if(TARGET game_entry_rules_test)
  target_include_directories(game_entry_rules_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

if(TARGET Game AND NOT VARROW_SANITIZE STREQUAL "thread")
  # Stands in for SDL's message boxes inside the program under test (preloaded). Built without
  # sanitizers: it is loaded into a program that carries its own.
  add_library(game_entry_msgbox_shim SHARED ${entry_tests}/game_entry_msgbox_shim.c)
  target_link_libraries(game_entry_msgbox_shim PRIVATE SDL3::Headers)
  target_compile_options(game_entry_msgbox_shim PRIVATE -fno-sanitize=all)
  target_link_options(game_entry_msgbox_shim PRIVATE -fno-sanitize=all)
  # A Vulkan driver that lists no GPU (the loader's only driver in the no-GPU start-up case).
  add_library(game_entry_no_gpu_driver SHARED ${entry_tests}/no_gpu_driver.c)
  target_link_libraries(game_entry_no_gpu_driver PRIVATE Vulkan::Headers)
  target_compile_options(game_entry_no_gpu_driver PRIVATE -fno-sanitize=all)
  target_link_options(game_entry_no_gpu_driver PRIVATE -fno-sanitize=all)

  varrow_add_script_test(game_entry_window_test
    COMMAND ${Python3_EXECUTABLE} ${entry_tests}/game_entry_window_test.py
            --game $<TARGET_FILE:Game> --shim $<TARGET_FILE:game_entry_msgbox_shim>
            --assets ${VARROW_SAMPLE_ASSETS} --iso ${VARROW_SAMPLE_ISO}
            --make-xbe ${PROJECT_SOURCE_DIR}/title/tools/make_xbe.py
            --work ${CMAKE_CURRENT_BINARY_DIR}/game_entry_work
    LABELS runtime
    DISPLAY
    ENV SDL_VIDEO_DRIVER=x11
    TIMEOUT 600)

  # The X server killed under the running game (an X server of the test's own).
  varrow_add_script_test(game_display_lost_test
    COMMAND ${Python3_EXECUTABLE} ${entry_tests}/game_display_lost_test.py
            --game $<TARGET_FILE:Game> --assets ${VARROW_SAMPLE_ASSETS}
            --work ${CMAKE_CURRENT_BINARY_DIR}/game_display_lost_work
    LABELS runtime
    TIMEOUT 600)
endif()

# The input layer the event loop feeds (devices, keys, buttons) and the ports it fills.
varrow_add_test(game_entry_input_test
  SOURCES ${entry_tests}/game_entry_input_test.cpp
  LIBS varrow_core
  LABELS runtime)
if(TARGET game_entry_input_test)
  target_include_directories(game_entry_input_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# The start-up failures after the game was found: no video, no window, a boot that fails, no GPU.
if(TARGET game_entry_msgbox_shim)
  varrow_add_script_test(game_entry_failures_test
    COMMAND ${Python3_EXECUTABLE} ${entry_tests}/game_entry_failures_test.py
            --game $<TARGET_FILE:Game> --shim $<TARGET_FILE:game_entry_msgbox_shim>
            --no-gpu-driver $<TARGET_FILE:game_entry_no_gpu_driver>
            --assets ${VARROW_SAMPLE_ASSETS}
            --work ${CMAKE_CURRENT_BINARY_DIR}/game_entry_failures_work
    LABELS runtime
    DISPLAY
    ENV SDL_VIDEO_DRIVER=x11
    TIMEOUT 600)
endif()

# The lost X server under ThreadSanitizer: a window program of its own, with threads reading
# state that static destructors would free, ends through the orderly stop (its own Xvfb).
varrow_add_test(display_lost_threads_test
  SOURCES ${entry_tests}/display_lost_threads_test.cpp
          ${entry_src}/window/display_lost.cpp
          $<TARGET_OBJECTS:system_test_relaunch_doubles>
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/boot_exit.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/boot.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/xbe.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle.cpp
          $<TARGET_OBJECTS:system_test_kernhle_not_built>
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/ordinals.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/services/clock.cpp
  LIBS guest_kit varrow_core SDL3::SDL3
  LABELS runtime
  NO_GTEST_MAIN
  TSAN
  TIMEOUT 300)
if(TARGET display_lost_threads_test)
  target_include_directories(display_lost_threads_test PRIVATE ${PROJECT_SOURCE_DIR})
  set_tests_properties(display_lost_threads_test PROPERTIES SKIP_RETURN_CODE 77)
endif()
