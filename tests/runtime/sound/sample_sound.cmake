# The sample title's sound thread end to end on the test X server: SDL's disk output and the raw
# mix dump read with numpy against independent oracles (numpy.interp, sox for ADPCM), the
# thread's printed outcomes, the F3 sound state dump and a 5.1 run.
if(TARGET Game AND NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_script_test(sample_sound_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/sample_sound_test.py
            --game $<TARGET_FILE:Game> --assets ${VARROW_SAMPLE_ASSETS}
            --work ${CMAKE_CURRENT_BINARY_DIR}/sample_sound_work
    LABELS runtime
    DISPLAY
    ENV SDL_VIDEO_DRIVER=x11
    TIMEOUT 600)
endif()
