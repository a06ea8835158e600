# The kernel's memory, time, string, settings, crypto and device exports, built from their own
# files (with stand-ins for the boot's services) so the tests do not depend on the rest of
# rt_system.
set(kernhle_memory_sources
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_memory.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_memory_sections.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_time.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_strings.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_settings.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_stubs.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_crypto.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/services/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernhle_memory_boot_double.cpp)

foreach(topic memory memory_stubs memory_crypto time strings)
  # The delays run on guest threads, so the time test also runs under ThreadSanitizer.
  set(tsan)
  if(topic STREQUAL "time")
    set(tsan TSAN)
  endif()
  varrow_add_test(runtime_kernhle_${topic}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernhle_${topic}_test.cpp ${kernhle_memory_sources}
    LIBS guest_kit varrow_core
    LABELS runtime ${tsan}
    ENV PYTHON=${Python3_EXECUTABLE})
endforeach()
