# The disc image writer used by the disc tests and by the sample title's build.
varrow_add_script_test(tools_make_xiso_test
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_xiso_test.py
  LABELS tools)
