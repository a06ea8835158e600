# The XAPI replacements over scripted controller ports (the boot's title lookup stood in for).
varrow_add_test(runtime_syshle
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/syshle_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/services/syshle.cpp
          ${CMAKE_CURRENT_LIST_DIR}/kernhle_memory_boot_double.cpp
  LIBS guest_kit varrow_core
  LABELS runtime TSAN)
