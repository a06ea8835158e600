# Online rooms: room codes, the router's port mapping, the STUN query and the local address.
set(online_tests ${CMAKE_CURRENT_LIST_DIR})

# The program the Python tests drive, with the room word list compiled in as in the launcher.
# The router's worker thread makes the router test a ThreadSanitizer test as well.
add_executable(online_probe ${online_tests}/online_probe.cpp
  ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc)
set_target_properties(online_probe PROPERTIES AUTORCC ON)
target_link_libraries(online_probe PRIVATE launcher_core varrow_warnings)
if(VARROW_SANITIZE STREQUAL "thread")
  add_dependencies(varrow_tsan_tests online_probe)
endif()

# The STUN query against Python responders on loopback, one per kind of reply; a name with only
# an IPv6 address, a late look-up and the local address without a route in namespaces of its
# own (root).
varrow_add_script_test(online_stun_test
  COMMAND ${Python3_EXECUTABLE} ${online_tests}/online_stun_test.py $<TARGET_FILE:online_probe>
  LABELS launcher)

# The port mapping against a real miniupnpd and the STUN query against coturn, in client,
# router and internet namespaces the test makes (root); skipped when they cannot be made.
# miniupnpc's HTTP reply parser hands strtol a buffer that ends without a NUL after the number;
# ASan's strict string checks read the whole buffer and stop the probe inside the library.
varrow_add_script_test(online_router_test
  COMMAND ${Python3_EXECUTABLE} ${online_tests}/online_router_test.py $<TARGET_FILE:online_probe>
  LABELS launcher
  ENV ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0)
set_tests_properties(online_router_test PROPERTIES SKIP_RETURN_CODE 77)

if(NOT VARROW_SANITIZE STREQUAL "thread")
  # Codes against a Python reference: random rooms, corners, golden codes, a decode table.
  varrow_add_script_test(online_codes_test
    COMMAND ${Python3_EXECUTABLE} ${online_tests}/online_codes_test.py
            $<TARGET_FILE:online_probe> ${PROJECT_SOURCE_DIR}/launcher/resources/roomwords.txt
    LABELS launcher)
endif()

# NewKey's range, and codes in a program without the word list (no resources linked).
varrow_add_test(online_keys_test
  SOURCES ${online_tests}/online_keys_test.cpp
  LIBS launcher_core
  LABELS launcher)

# Any text as a code and any bytes as a STUN reply: no crash; a code that decodes re-encodes to
# the same room.
varrow_add_fuzzer(online_fuzzer
  SOURCES ${online_tests}/online_fuzz.cpp ${PROJECT_SOURCE_DIR}/launcher/online/online_codes.cpp
          ${PROJECT_SOURCE_DIR}/launcher/online/online_stun.cpp
          ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc
  LIBS Qt6::Core Qt6::Network
  CORPUS ${online_tests}/online_corpus
  SECONDS 15)
if(TARGET online_fuzzer)
  set_target_properties(online_fuzzer PROPERTIES AUTORCC ON)
  target_include_directories(online_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(online_fuzzer PRIVATE QT_NO_KEYWORDS)
endif()

# A room hosted and joined through two launcher windows (the driver below), in the router
# test's namespaces, and two system-link harnesses started with what the launchers saved
# exchanging datagrams through the router's mapped port (root; skipped when it cannot).
if(NOT VARROW_SANITIZE STREQUAL "thread")
  add_executable(online_window_driver ${online_tests}/online_window_driver.cpp
    ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc)
  set_target_properties(online_window_driver PROPERTIES AUTORCC ON)
  target_include_directories(online_window_driver PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(online_window_driver PRIVATE launcher_core Qt6::Test varrow_warnings)
  varrow_add_script_test(online_rooms_test
    COMMAND ${Python3_EXECUTABLE} ${online_tests}/online_rooms_test.py
            $<TARGET_FILE:online_window_driver> $<TARGET_FILE:net_harness>
    LABELS launcher
    TIMEOUT 600
    ENV ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0)
  set_tests_properties(online_rooms_test PROPERTIES SKIP_RETURN_CODE 77)
  # PLAY with "close the launcher" while hosting, the router's answer in or still under way:
  # no mapping outlives the launcher or the game it watches (root; skipped when it cannot).
  varrow_add_script_test(online_play_close_test
    COMMAND ${Python3_EXECUTABLE} ${online_tests}/online_play_close_test.py
            $<TARGET_FILE:online_window_driver>
    LABELS launcher
    TIMEOUT 300
    ENV ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0)
  set_tests_properties(online_play_close_test PROPERTIES SKIP_RETURN_CODE 77)
endif()
