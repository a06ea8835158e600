# Whole game files from the game's folder or the mounted disc image.
varrow_add_test(runtime_game_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_file_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/game_file.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/disc.cpp
  LIBS varrow_core
  LABELS runtime
  TIMEOUT 600)
if(TARGET runtime_game_file_test)
  target_include_directories(runtime_game_file_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(runtime_game_file_test PRIVATE VARROW_PYTHON="${Python3_EXECUTABLE}")
endif()
