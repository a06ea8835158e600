# The boot over a hand-written XBE. The test defines the converted code's entry point and the
# title record itself, so it links none of the shell or the sample title.
varrow_add_test(runtime_boot_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/boot_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/xbe.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/kernhle.cpp
          ${PROJECT_SOURCE_DIR}/tests/runtime/system/kernhle_not_built.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/ordinals.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/clock.cpp
  LIBS guest_kit varrow_core
  LABELS runtime)

# The boot inside the game program over the sample title, on the test X server. The message
# box stand-in of the shell's tests keeps a failed start from waiting for a click.
if(TARGET Game AND TARGET game_entry_msgbox_shim AND NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_script_test(runtime_boot_sample_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/boot_sample_test.py
            --game $<TARGET_FILE:Game> --shim $<TARGET_FILE:game_entry_msgbox_shim>
            --assets ${VARROW_SAMPLE_ASSETS}
            --work ${CMAKE_CURRENT_BINARY_DIR}/boot_sample_work
    LABELS runtime
    DISPLAY
    ENV SDL_VIDEO_DRIVER=x11
    TIMEOUT 600)
endif()
