# The kernel export table, its data, the IRQL exports and the guest clock. The sources are
# listed directly: the export bodies of other files answer through their weak defaults here.
set(kernhle_sources
  ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle.cpp
  $<TARGET_OBJECTS:system_test_kernhle_not_built>
  ${PROJECT_SOURCE_DIR}/runtime/system/boot/ordinals.cpp
  ${PROJECT_SOURCE_DIR}/runtime/system/services/clock.cpp)

varrow_add_test(runtime_kernhle_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernhle_test.cpp ${kernhle_sources}
  LIBS guest_kit varrow_core
  LABELS runtime
  TSAN)

varrow_add_test(runtime_clock_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp ${PROJECT_SOURCE_DIR}/runtime/system/services/clock.cpp
  LIBS varrow_core
  LABELS runtime
  TSAN)
