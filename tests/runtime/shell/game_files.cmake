# The game program's loose default.xbe, found by its name in any letter case, and a pipe in its
# place passed over at once; the whole program under the X server.
if(TARGET Game AND NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_script_test(game_files_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/game_files_test.py
            --game $<TARGET_FILE:Game> --shim $<TARGET_FILE:game_entry_msgbox_shim>
            --assets ${VARROW_SAMPLE_ASSETS}
            --make-xbe ${PROJECT_SOURCE_DIR}/title/tools/make_xbe.py
            --make-xiso ${PROJECT_SOURCE_DIR}/tools/make_xiso.py
            --work ${CMAKE_CURRENT_BINARY_DIR}/game_files_work
    LABELS runtime
    DISPLAY
    ENV SDL_VIDEO_DRIVER=x11
    TIMEOUT 600)
endif()
