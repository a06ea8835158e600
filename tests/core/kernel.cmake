# Tests of the kernel core: objects, handles, waits, timers, DPCs, APCs, threads and the
# dispatch level, its mount table and diagnostics; all also run under ThreadSanitizer.

foreach(topic wait thread deferred stress first_come first_come_apc timer_setting wait_oracle)
  varrow_add_test(kernel_${topic}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_${topic}_test.cpp
    LIBS varrow_core
    LABELS core TSAN)
endforeach()

varrow_add_test(kernel_io
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernel_io_test.cpp
  LIBS varrow_core
  LABELS core TSAN)
