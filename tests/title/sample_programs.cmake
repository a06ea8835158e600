# The sample's programs show in the game program, on an X server of its own, with lavapipe and
# the Vulkan validation layer: the window's pixels against the reference interpreters of the
# chip's vertex programs and register combiners.
if(TARGET Game AND TARGET game_entry_msgbox_shim AND NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_script_test(title_programs_show_test
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/runtime/shell/own_display.py
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/sample_programs_test.py
            --game $<TARGET_FILE:Game> --shim $<TARGET_FILE:game_entry_msgbox_shim>
            --assets ${VARROW_SAMPLE_ASSETS}
            --work ${CMAKE_CURRENT_BINARY_DIR}/programs_show_work
    LABELS title
    ENV SDL_VIDEO_DRIVER=x11 VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
    TIMEOUT 600)
endif()
