# Hot paths of the runtime base: guest-address lookups, the committed-page test, the system
# pool, SHA-1 and the log, each beside a plain reference.
varrow_add_bench(core_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_bench.cpp LIBS varrow_core)
