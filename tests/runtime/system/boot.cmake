# The boot over a hand-written XBE. The test defines the converted code's entry point and the
# title record itself, so it links none of the shell or the sample title.
varrow_add_test(runtime_boot_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/boot_test.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/boot.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/xbe.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/kernel/kernhle.cpp
          $<TARGET_OBJECTS:system_test_kernhle_not_built>
          ${PROJECT_SOURCE_DIR}/runtime/system/boot/ordinals.cpp
          ${PROJECT_SOURCE_DIR}/runtime/system/services/clock.cpp
  LIBS guest_kit varrow_core
  LABELS runtime)

# The boot inside the game program over the sample title, on the test X server. The message
# box stand-in of the shell's tests keeps a failed start from waiting for a click.
varrow_add_game_test(runtime_boot_sample_test SCRIPT boot_sample_test.py SHIM LABELS runtime)
