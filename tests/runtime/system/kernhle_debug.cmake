# The exception, debug-output and fatal-exit exports, the guest formatter behind them, and the
# relaunch, the orderly stop and the files a relaunch carries over. The sources are listed
# directly; relaunch_doubles.cpp stands in for the shell's command line, the network stack, the
# converted code's trap routine and the title record.
set(debug_sources
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_debug.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_format.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/boot/boot_exit.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/boot/boot.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/boot/xbe.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle.cpp
  $<TARGET_OBJECTS:system_test_kernhle_not_built>
  ${PROJECT_SOURCE_DIR}/runtime/system/boot/ordinals.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/services/clock.cpp
  $<TARGET_OBJECTS:system_test_relaunch_doubles>)

varrow_add_test(runtime_kernhle_debug_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernhle_debug_test.cpp ${debug_sources}
  LIBS guest_kit varrow_core
  LABELS runtime)

# The formatter against Python's % formatting (format_cases.py prints the cases and what Python
# makes of them), plus the conversions where the host's printf rules differ from Python's.
varrow_add_test(runtime_format_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_format.cpp
  LIBS guest_kit varrow_core
  LABELS runtime
  ENV PYTHON=${Python3_EXECUTABLE} FORMAT_CASES=${CMAKE_CURRENT_LIST_DIR}/format_cases.py)

varrow_add_fuzzer(runtime_format_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/format_fuzzer.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_format.cpp
  LIBS varrow_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/format_corpus
  SECONDS 20)
