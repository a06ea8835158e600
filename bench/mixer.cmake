# One mixer block of 64 and 256 voices against the 10 ms it lasts, and Xbox ADPCM decoding
# against sox decoding the same blocks.
varrow_add_bench(mixer_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mixer_bench.cpp ${VARROW_AUDIOHLE_SOURCES}
          ${PROJECT_SOURCE_DIR}/tests/runtime/sound/background_kit.cpp
  LIBS varrow_core)
target_include_directories(mixer_bench PRIVATE ${PROJECT_SOURCE_DIR})
