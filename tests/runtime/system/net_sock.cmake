# The socket, overlapped and XNet replacements driven through guest calls, with the network
# layer built from its own sources (as in net.cmake) and Python peers on loopback.
file(GLOB net_sock_layer CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/runtime/system/net/net*.cpp)
set(net_sock_dir ${CMAKE_CURRENT_LIST_DIR})
set(net_sock_common ${net_sock_dir}/net_sock_kit.cpp ${net_sock_dir}/net_shell_stub.cpp ${net_sock_layer})
set(net_sock_env VARROW_PYTHON=${Python3_EXECUTABLE} VARROW_NET_PEER=${net_sock_dir}/net_sock_peer.py)

# Stream and datagram sockets, select, ioctlsocket and the socket options.
varrow_add_test(net_sock_test
  SOURCES ${net_sock_dir}/net_sock_test.cpp ${net_sock_common}
  LIBS guest_kit varrow_core
  LABELS runtime TSAN
  ENV ${net_sock_env})

# Overlapped receives and sends, the receive pump, abort on close and cancel.
varrow_add_test(net_overlapped_test
  SOURCES ${net_sock_dir}/net_overlapped_test.cpp ${net_sock_common}
  LIBS guest_kit varrow_core
  LABELS runtime TSAN
  ENV ${net_sock_env})

# Stream sends on blocking sockets through every sending call, to a peer that reads slowly,
# and a close from another thread while such a send waits.
varrow_add_test(net_stream_send_test
  SOURCES ${net_sock_dir}/net_stream_send_test.cpp ${net_sock_common}
  LIBS guest_kit varrow_core
  LABELS runtime TSAN
  ENV ${net_sock_env})

# XNet: start-up, keys, random bytes, XNADDRs and virtual addresses. The name look-ups run only
# in the namespace test below.
varrow_add_test(net_xnet_test
  SOURCES ${net_sock_dir}/net_xnet_test.cpp ${net_sock_common}
  LIBS guest_kit varrow_core
  LABELS runtime TSAN
  ENV ${net_sock_env}
  ARGS --gtest_filter=-XNetDns.*)

foreach(target net_sock_test net_overlapped_test net_stream_send_test net_xnet_test)
  if(TARGET ${target})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
endforeach()

if(TARGET net_xnet_test AND NOT VARROW_SANITIZE STREQUAL "thread")
  # XNetDnsLookup in a network namespace without a resolver and with a hosts file of its own
  # (root); skipped when the namespaces cannot be made.
  varrow_add_script_test(net_xnet_dns_test
    COMMAND ${Python3_EXECUTABLE} ${net_sock_dir}/net_xnet_dns_test.py $<TARGET_FILE:net_xnet_test>
    LABELS runtime)
  set_tests_properties(net_xnet_dns_test PROPERTIES SKIP_RETURN_CODE 77)
endif()
