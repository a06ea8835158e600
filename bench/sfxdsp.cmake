# A slot of the DSP effects (reverb, crosstalk, iir2, 2:1 mixer) against the time the slot lasts.
varrow_add_bench(sfxdsp_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sfxdsp_bench.cpp
          ${PROJECT_SOURCE_DIR}/runtime/sound/effects/sfxdsp.cpp
          ${PROJECT_SOURCE_DIR}/runtime/sound/effects/sfxdsp_filters.cpp
          ${PROJECT_SOURCE_DIR}/runtime/sound/effects/sfxdsp_reverb.cpp
  LIBS varrow_core)
target_include_directories(sfxdsp_bench PRIVATE ${PROJECT_SOURCE_DIR})
