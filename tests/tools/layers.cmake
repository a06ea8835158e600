# The layers' direction: core/ includes nothing of the runtime, the title or the launcher.
varrow_add_script_test(tools_layers_test
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/layers_test.py
  LABELS tools)
