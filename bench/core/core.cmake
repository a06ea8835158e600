# Hot paths of the runtime base: guest-address lookups, the committed-page test, the system
# pool, SHA-1 and the log, each beside a plain reference.
varrow_add_bench(core_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_bench.cpp LIBS varrow_core)

# A refusal among many small free ranges while other threads give blocks back.
varrow_add_bench(pool_refusal_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pool_refusal_bench.cpp LIBS varrow_core)
