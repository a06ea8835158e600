# The kernel's object, wait, timer, DPC, thread and critical-section exports, built with the
# export table and its weak defaults only (not the rest of rt_system), and the converted code's
# trap routine that fatal guest errors end in.
set(kernhle_objects_sources
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle.cpp
  $<TARGET_OBJECTS:system_test_kernhle_not_built>
  ${PROJECT_SOURCE_DIR}/runtime/system/boot/ordinals.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/services/clock.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_objects.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_objects_signal.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_objects_wait.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_objects_timer.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_threads.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_sync.cpp
  ${PROJECT_SOURCE_DIR}/title/trap.cpp)

varrow_add_test(kernhle_objects_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernhle_objects_test.cpp ${kernhle_objects_sources}
  LIBS guest_kit varrow_core Threads::Threads
  LABELS runtime TSAN)

varrow_add_test(kernhle_objects_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernhle_objects_threads_test.cpp ${kernhle_objects_sources}
  LIBS guest_kit varrow_core Threads::Threads
  LABELS runtime TSAN)
