# The shader warm-up inside the game program: the sample title run twice over one cache folder
# on the software GPU with the validation layer on, on the test X server.
if(TARGET Game AND NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_script_test(vulkan_warmup_game_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/warmup_game_test.py
            --game $<TARGET_FILE:Game> --shim $<TARGET_FILE:game_entry_msgbox_shim>
            --assets ${VARROW_SAMPLE_ASSETS}
            --work ${CMAKE_CURRENT_BINARY_DIR}/warmup_game_work
    LABELS runtime
    DISPLAY
    ENV SDL_VIDEO_DRIVER=x11
    TIMEOUT 1500)
endif()
