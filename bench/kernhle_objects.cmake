# The critical section's uncontended path and the set-event-to-woken-guest-thread time, beside a
# std::mutex and a condition-variable wake-up.
varrow_add_bench(kernhle_objects_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernhle_objects_bench.cpp
    ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle.cpp
    ${PROJECT_SOURCE_DIR}/tests/runtime/system/kernhle_not_built.cpp
    ${PROJECT_SOURCE_DIR}/runtime/system/boot/ordinals.cpp
    ${PROJECT_SOURCE_DIR}/runtime/system/services/clock.cpp
    ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_objects.cpp
    ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_objects_signal.cpp
    ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_objects_wait.cpp
    ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_objects_timer.cpp
    ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_threads.cpp
    ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle_sync.cpp
    ${PROJECT_SOURCE_DIR}/title/trap.cpp
  LIBS varrow_core Threads::Threads)
target_include_directories(kernhle_objects_bench PRIVATE ${PROJECT_SOURCE_DIR})
