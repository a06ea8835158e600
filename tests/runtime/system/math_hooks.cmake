# The C runtime maths replacements, built on their own.
varrow_add_test(runtime_math_hooks
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/math_hooks_test.cpp ${PROJECT_SOURCE_DIR}/runtime/system/services/math_hooks.cpp
  LIBS guest_kit varrow_core
  LABELS runtime)
