# The relaunch, the orderly stop, launch.bin and display.bin as written. relaunch_probe stands
# in for the game program a relaunch starts: it records its process id, arguments and inherited
# descriptors. The sources are listed directly, with relaunch_doubles.cpp for the shell's command
# line, the network stack and the title record.
add_executable(relaunch_probe ${CMAKE_CURRENT_LIST_DIR}/relaunch_probe.cpp)
target_link_libraries(relaunch_probe PRIVATE varrow_warnings)

varrow_add_test(runtime_relaunch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relaunch_test.cpp
          $<TARGET_OBJECTS:system_test_relaunch_doubles>
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/boot_exit.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/boot.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/xbe.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle.cpp
          $<TARGET_OBJECTS:system_test_kernhle_not_built>
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/ordinals.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/services/clock.cpp
  LIBS guest_kit varrow_core
  LABELS runtime)
add_dependencies(runtime_relaunch_test relaunch_probe)

# The relaunch end to end: the game program as title/CMakeLists.txt links it, with the sample's
# entry point replaced by relaunch_title.cpp (a runtime-style replacement of sub_00011000).
if(TARGET Game AND TARGET sample_title AND NOT VARROW_SANITIZE STREQUAL "thread")
  add_executable(relaunch_game ${VARROW_GAME_ENTRY} ${CMAKE_CURRENT_LIST_DIR}/relaunch_title.cpp)
  get_target_property(relaunch_game_libraries Game LINK_LIBRARIES)
  target_link_libraries(relaunch_game PRIVATE ${relaunch_game_libraries})

  set(relaunch_shim)
  if(TARGET game_entry_msgbox_shim)
    set(relaunch_shim --shim $<TARGET_FILE:game_entry_msgbox_shim>)
  endif()
  varrow_add_script_test(runtime_relaunch_game_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/relaunch_game_test.py
            --game $<TARGET_FILE:relaunch_game> --assets ${VARROW_SAMPLE_ASSETS}
            --work ${CMAKE_CURRENT_BINARY_DIR}/relaunch_game_work ${relaunch_shim}
    LABELS runtime
    DISPLAY
    ENV SDL_VIDEO_DRIVER=x11
    TIMEOUT 600)
endif()
