# The network layer (system link transport and socket replacements), built from its own
# sources so its tests do not depend on the rest of rt_system. The shell's command-line values
# come from a stand-in (net_shell_stub.cpp).
file(GLOB net_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/runtime/system/net/net*.cpp)
set(net_tests ${CMAKE_CURRENT_LIST_DIR})

# Wire formats as pure rules, and the live layer in one process on loopback (instance 1).
varrow_add_test(net_link_test
  SOURCES ${net_tests}/net_wire_test.cpp ${net_tests}/net_link_test.cpp
          ${net_tests}/net_shell_stub.cpp ${net_sources}
  LIBS guest_kit varrow_core
  LABELS runtime TSAN
  ARGS --gtest_filter=-PeerTableFull.*)
if(TARGET net_link_test)
  target_include_directories(net_link_test PRIVATE ${PROJECT_SOURCE_DIR})
  # The full peer table stays full for the rest of the process: its test runs alone.
  varrow_add_entry(net_peer_table_full_test net_link_test --gtest_filter=PeerTableFull.*)
  set_tests_properties(net_peer_table_full_test PROPERTIES LABELS "runtime;tsan" TIMEOUT 300)
endif()

if(NOT VARROW_SANITIZE STREQUAL "thread")
  # The program the Python tests run as game instances and peers.
  varrow_shared_sources(harness_sources ${net_tests}/net_harness.cpp ${net_tests}/net_shell_stub.cpp
    ${net_sources})
  add_executable(net_harness ${harness_sources})
  target_link_libraries(net_harness PRIVATE varrow_core varrow_warnings)

  # Two instances on loopback find each other and talk; hostile senders; a relaunch.
  varrow_add_script_test(net_loopback_test
    COMMAND ${Python3_EXECUTABLE} ${net_tests}/net_loopback_test.py $<TARGET_FILE:net_harness>
    LABELS runtime)

  # Public and private addresses, room keys and the real broadcast, in network namespaces the
  # test makes (root); skipped when namespaces cannot be made.
  varrow_add_script_test(net_netns_test
    COMMAND ${Python3_EXECUTABLE} ${net_tests}/net_netns_test.py $<TARGET_FILE:net_harness>
    LABELS runtime)
  set_tests_properties(net_netns_test PROPERTIES SKIP_RETURN_CODE 77)
endif()

varrow_add_fuzzer(net_wire_fuzzer
  SOURCES ${net_tests}/net_wire_fuzz.cpp ${PROJECT_SOURCE_DIR}/runtime/system/net/netwire.cpp
  CORPUS ${net_tests}/net_wire_corpus
  SECONDS 15)
if(TARGET net_wire_fuzzer)
  target_include_directories(net_wire_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
endif()
