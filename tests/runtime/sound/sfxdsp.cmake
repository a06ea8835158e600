# The DSP effects run natively. Their oracles are numpy and scipy, which the build's Python (Debian's)
# carries.
set(VARROW_NUMPY_PYTHON ${Python3_EXECUTABLE})

set(sfxdsp_sources ${PROJECT_SOURCE_DIR}/runtime/sound/effects/sfxdsp.cpp
                   ${PROJECT_SOURCE_DIR}/runtime/sound/effects/sfxdsp_filters.cpp
                   ${PROJECT_SOURCE_DIR}/runtime/sound/effects/sfxdsp_reverb.cpp)

varrow_add_test(runtime_sfxdsp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sfxdsp_load_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sfxdsp_process_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sfxdsp_reverb_test.cpp
          ${sfxdsp_sources}
  LIBS varrow_core
  LABELS runtime
  TIMEOUT 600)
if(TARGET runtime_sfxdsp_test)
  target_include_directories(runtime_sfxdsp_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(runtime_sfxdsp_test PRIVATE VARROW_NUMPY_PYTHON="${VARROW_NUMPY_PYTHON}")
endif()

varrow_add_fuzzer(runtime_sfxdsp_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sfxdsp_fuzz.cpp ${sfxdsp_sources}
  LIBS varrow_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/sfxdsp_corpus
  SECONDS 15)
if(TARGET runtime_sfxdsp_fuzzer)
  target_include_directories(runtime_sfxdsp_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# The effects-image downloads and effect parameters through the guest-call kit, over the sound
# layer's frame.
varrow_add_test(runtime_dsp_downloads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dsp_downloads_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/sound/effects/dsp_downloads.cpp
          ${PROJECT_SOURCE_DIR}/runtime/sound/effects/dsp_parameters.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/game_file.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/disc.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/xbe.cpp
          ${VARROW_AUDIOHLE_SOURCES}
  LIBS guest_kit varrow_core
  LABELS runtime
  TIMEOUT 600)
if(TARGET runtime_dsp_downloads_test)
  target_include_directories(runtime_dsp_downloads_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(runtime_dsp_downloads_test PRIVATE VARROW_NUMPY_PYTHON="${VARROW_NUMPY_PYTHON}"
                                                                VARROW_PYTHON="${Python3_EXECUTABLE}")
endif()
