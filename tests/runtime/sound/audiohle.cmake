# The sound replacements and the voice store through the guest-call kit.
set(audiohle_tests
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_frame_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_device_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_buffers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_memory_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_trace_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_streams_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audiohle_exit_test.cpp)
varrow_add_test(runtime_audiohle
  SOURCES ${audiohle_tests} ${VARROW_AUDIOHLE_SOURCES}
  LIBS guest_kit varrow_core
  LABELS runtime)
# The speaker query reads XBE_AUDIO_FLAGS once per process: one run per value.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  foreach(flags 1 2 6)
    add_test(NAME runtime_audiohle_speakers_${flags}
      COMMAND runtime_audiohle --gtest_filter=Device.SpeakerConfiguration)
    set_tests_properties(runtime_audiohle_speakers_${flags} PROPERTIES LABELS runtime TIMEOUT 300
      ENVIRONMENT "XBE_AUDIO_FLAGS=${flags}")
  endforeach()
  # The device's first creation, when the system pool is used up.
  add_test(NAME runtime_audiohle_device_memory
    COMMAND runtime_audiohle --gtest_filter=Memory.DeviceThatCannotBeAllocated)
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
