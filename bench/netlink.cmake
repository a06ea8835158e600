# The system link on loopback: send-to-delivery latency against a plain UDP round trip through
# the same reflector, and the datagram rates that arrive without loss.
file(GLOB netlink_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/runtime/system/net/net*.cpp)
varrow_add_bench(netlink_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netlink_bench.cpp
          ${PROJECT_SOURCE_DIR}/tests/runtime/system/net_shell_stub.cpp ${netlink_sources}
  LIBS varrow_core)
target_include_directories(netlink_bench PRIVATE ${PROJECT_SOURCE_DIR})
