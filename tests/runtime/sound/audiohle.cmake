# The sound replacements and the voice store through the guest-call kit. Every program here
# builds the sound layer with the test's own focus flag of the shell.
# The test doubles among them (the boot's parsed image, the silent host output and the focus
# flag) are compiled once and linked by every program; the fuzzer compiles its whole list itself,
# with its coverage instrumentation.
set(sound_fuzz_sources ${VARROW_AUDIOHLE_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/background_kit.cpp)
list(REMOVE_ITEM VARROW_AUDIOHLE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/boot_image_double.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_out_double.cpp)
foreach(kit background_kit boot_image_double audio_out_double)
  add_library(sound_test_${kit} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/${kit}.cpp)
  target_link_libraries(sound_test_${kit} PUBLIC guest_kit varrow_core PRIVATE varrow_warnings)
  list(APPEND VARROW_AUDIOHLE_SOURCES $<TARGET_OBJECTS:sound_test_${kit}>)
endforeach()
set(audiohle_tests
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_frame_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_device_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_buffers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_memory_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_trace_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_streams_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_exit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_sample_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_play_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_runs_test.cpp)
varrow_add_test(runtime_audiohle
  SOURCES ${audiohle_tests} ${VARROW_AUDIOHLE_SOURCES}
  LIBS guest_kit varrow_core
  LABELS runtime)
if(TARGET runtime_audiohle)
  # numpy is the oracle of the resampling tests.
  target_compile_definitions(runtime_audiohle PRIVATE VARROW_NUMPY_PYTHON="${Python3_EXECUTABLE}"
                                                      VARROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
# The speaker query reads XBE_AUDIO_FLAGS once per process: one run per value.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  foreach(flags 1 2 6)
    varrow_add_entry(runtime_audiohle_speakers_${flags} runtime_audiohle --gtest_filter=Device.SpeakerConfiguration)
    set_tests_properties(runtime_audiohle_speakers_${flags} PROPERTIES LABELS runtime TIMEOUT 300
      ENVIRONMENT "XBE_AUDIO_FLAGS=${flags}")
  endforeach()
  # The device's first creation, when the system pool is used up.
  varrow_add_entry(runtime_audiohle_device_memory runtime_audiohle --gtest_filter=Memory.DeviceThatCannotBeAllocated)
  set_tests_properties(runtime_audiohle_device_memory PROPERTIES LABELS runtime TIMEOUT 300)
endif()

varrow_add_test(runtime_audiohle_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audiohle_threads_test.cpp ${VARROW_AUDIOHLE_SOURCES}
  LIBS guest_kit varrow_core
  LABELS runtime TSAN)

# The delivery roads with the completion thread and a stand-in mixer thread, in a process of
# their own (the completion thread runs for the life of the process).
varrow_add_test(runtime_audiohle_pump
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audiohle_pump_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/audiohle_streams_threads_test.cpp ${VARROW_AUDIOHLE_SOURCES}
  LIBS guest_kit varrow_core
  LABELS runtime TSAN)

# Voice routing and 3D gains, with a numpy model of the 3D gains, and voices mixed through it.
varrow_add_test(runtime_routes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/routes_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mix_voices_test.cpp
          ${VARROW_AUDIOHLE_SOURCES}
  LIBS guest_kit varrow_core
  LABELS runtime)
if(TARGET runtime_routes)
  target_include_directories(runtime_routes PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(runtime_routes PRIVATE VARROW_NUMPY_PYTHON="${Python3_EXECUTABLE}"
                                                    VARROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
# The routing switches are read once per process: one run per setting.
if(TARGET runtime_routes)
  foreach(setting "XBE_AUDIO_FB=0" "XBE_AUDIO_PAIRB=0" "XBE_XTALK_DB=-6.5" "XBE_AUDIO_FB=1x")
    string(MAKE_C_IDENTIFIER "${setting}" suffix)
    varrow_add_entry(runtime_routes_${suffix} runtime_routes --gtest_filter=Routing.Switches)
    set_tests_properties(runtime_routes_${suffix} PROPERTIES LABELS runtime TIMEOUT 300
      ENVIRONMENT "${setting}")
  endforeach()
endif()

# Whole blocks through the mixer, with a host output of the program's own that keeps the render
# function and adds chosen cues; numpy is the resampling and dump oracle. The dumps are opened
# once per process: their tests run alone with both variables set.
varrow_add_test(runtime_mixer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mixer_dumps_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/mixer_start_test.cpp
          ${VARROW_AUDIOHLE_SOURCES}
  LIBS guest_kit varrow_core
  LABELS runtime
  ARGS --gtest_filter=-MixerDumps.*)
if(TARGET runtime_mixer)
  target_compile_definitions(runtime_mixer PRIVATE VARROW_NUMPY_PYTHON="${Python3_EXECUTABLE}")
  if(NOT VARROW_SANITIZE STREQUAL "thread")
    set(dumps ${CMAKE_CURRENT_BINARY_DIR}/mixer_dumps)
    file(MAKE_DIRECTORY ${dumps})
    varrow_add_entry(runtime_mixer_dumps runtime_mixer --gtest_filter=MixerDumps.RawHoldsTheBlocksAndStemsTheEnergies)
    set_tests_properties(runtime_mixer_dumps PROPERTIES LABELS runtime TIMEOUT 300
      ENVIRONMENT "XBE_AUDIO_RAW=${dumps}/raw.f32;XBE_AUDIO_STEMS=${dumps}/stems.f32")
    varrow_add_entry(runtime_mixer_dumps_unopenable runtime_mixer --gtest_filter=MixerDumps.UnopenablePathsAreReportedOnce)
    set_tests_properties(runtime_mixer_dumps_unopenable PROPERTIES LABELS runtime TIMEOUT 300
      ENVIRONMENT "XBE_AUDIO_RAW=${dumps}/missing/raw.f32;XBE_AUDIO_STEMS=${dumps}/missing/stems.f32")
  endif()
endif()

# Random call sequences with blocks rendered between.
varrow_add_fuzzer(runtime_mixer_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_fuzz.cpp ${sound_fuzz_sources}
  LIBS varrow_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/mixer_corpus
  SECONDS 15)

# Guest threads changing voices while an audio thread renders, and the calls that take effect
# on a block boundary.
varrow_add_test(runtime_mixer_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_threads_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/mixer_block_boundary_test.cpp ${VARROW_AUDIOHLE_SOURCES}
  LIBS guest_kit varrow_core
  LABELS runtime TSAN)
