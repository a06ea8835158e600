# The sample title: its XBE writer and digests, its guest code, and its disc image.
if(TARGET sample_title)
  varrow_add_script_test(title_xbe_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/title_xbe_test.py
            --make-xbe ${PROJECT_SOURCE_DIR}/title/tools/make_xbe.py
            --assets ${VARROW_SAMPLE_ASSETS} --europe ${VARROW_SAMPLE_EUROPE_XBE}
            --digest ${PROJECT_BINARY_DIR}/title/generated/image_digest.cpp
            --layout ${PROJECT_BINARY_DIR}/title/generated/title/sample_layout.h
    LABELS title)

  varrow_add_test(title_sample_code_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_code_test.cpp
            ${PROJECT_SOURCE_DIR}/runtime/system/boot/disc.cpp
    LIBS sample_title guest_kit varrow_core
    LABELS title)
  if(TARGET title_sample_code_test)
    target_compile_definitions(title_sample_code_test PRIVATE
      VARROW_SAMPLE_ASSETS="${VARROW_SAMPLE_ASSETS}" VARROW_SAMPLE_ISO="${VARROW_SAMPLE_ISO}")
  endif()
endif()

# The default picture of the sample title in the game program, on an X server of its own, with
# lavapipe and the validation layer: the window grabbed and the persisted frame against numpy.
varrow_add_game_test(sample_picture_test SCRIPT sample_picture_test.py OWN_DISPLAY LABELS title)

# The GPU services show in the game program, on an X server of its own, with lavapipe and the
# validation layer: fur shells, a point sprite, patches, a surface's depth pass and
# post-processing at the HUD, against numpy and the frame capture.
varrow_add_game_test(sample_services_test SCRIPT sample_services_test.py OWN_DISPLAY LABELS title)
