# Finding and checking the game's files, against disc images written by tools/make_xiso.py.
varrow_add_test(gamedata_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gamedata_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/shell/title/gamedata.cpp
          ${PROJECT_SOURCE_DIR}/runtime/shell/window/utf8.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/disc.cpp
  LIBS varrow_core
  LABELS runtime)
if(TARGET gamedata_test)
  target_include_directories(gamedata_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(gamedata_test PRIVATE VARROW_PYTHON="${Python3_EXECUTABLE}")
endif()
