# The host audio output through SDL's disk driver (never a real sound card) at its real-time pace,
# and the interface cues, with numpy as the cues' oracle. SDL's driver is chosen once per
# process: one run per driver case. SDL's audio thread pulls while the test re-opens:
# ThreadSanitizer runs them too. (The file is named to come after audiohle.cmake, whose
# additions to the shared source list it takes.)
set(audio_out_sources ${PROJECT_SOURCE_DIR}/runtime/sound/output/audio_out.cpp
                      ${PROJECT_SOURCE_DIR}/runtime/sound/output/silent_clock.cpp
                      ${PROJECT_SOURCE_DIR}/runtime/sound/output/cue.cpp
                      ${VARROW_CUE_WAV_SOURCE} ${VARROW_AUDIOHLE_SOURCES})
list(REMOVE_DUPLICATES audio_out_sources)
set_source_files_properties(${VARROW_CUE_WAV_SOURCE} PROPERTIES GENERATED TRUE)
varrow_add_test(runtime_audio_out
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_out_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cue_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/no_output_test.cpp ${audio_out_sources}
  LIBS guest_kit varrow_core SDL3::SDL3
  LABELS runtime TSAN
  ENV SDL_AUDIO_DRIVER=dummy)
if(TARGET runtime_audio_out)
  add_dependencies(runtime_audio_out varrow_cue_wav)
  target_include_directories(runtime_audio_out PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(runtime_audio_out PRIVATE VARROW_NUMPY_PYTHON="${Python3_EXECUTABLE}")
  foreach(case "Disk.Output" "Disk.FolderMissing" "NoDriver.RunsSilent" "Exit.StateOutlivesStatics"
               "Start.SlowOutputKeepsNoSoundCallWaiting")
    string(MAKE_C_IDENTIFIER "${case}" suffix)
    set(driver disk)
    set(alone "")
    if(case STREQUAL "NoDriver.RunsSilent")
      set(driver no_such_driver)
    elseif(case STREQUAL "Start.SlowOutputKeepsNoSoundCallWaiting")
      set(driver dummy)
      set(alone ";VARROW_SOUND_START_ALONE=1")
    endif()
    varrow_add_entry(runtime_audio_out_${suffix} runtime_audio_out --gtest_filter=${case})
    set_tests_properties(runtime_audio_out_${suffix} PROPERTIES LABELS "runtime;tsan" TIMEOUT 300
      ENVIRONMENT "SDL_AUDIO_DRIVER=${driver};SDL_AUDIO_DISK_TIMESCALE=1${alone}")
  endforeach()
endif()

# The cues through the mixer's block while the guest clock holds the voices: with the mixer and
# its test kit in the tree.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/mixer_kit.h)
  set(cue_mix_sources ${PROJECT_SOURCE_DIR}/runtime/sound/output/cue.cpp ${VARROW_CUE_WAV_SOURCE}
                      ${VARROW_AUDIOHLE_SOURCES})
  list(REMOVE_DUPLICATES cue_mix_sources)
  varrow_add_test(runtime_cue_mix
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/cue_mix_test.cpp ${cue_mix_sources}
    LIBS guest_kit varrow_core
    LABELS runtime)
  if(TARGET runtime_cue_mix)
    add_dependencies(runtime_cue_mix varrow_cue_wav)
  endif()
endif()
