# Tests of the runtime base under core/: guest memory, guest calls, registry and dispatcher,
# time and guest strings, crypto, the log and the runtime settings.

varrow_add_test(core_mem
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_test.cpp
  LIBS varrow_core
  LABELS core)

varrow_add_test(core_mem_pages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_pages_test.cpp
  LIBS varrow_core
  LABELS core)

varrow_add_test(core_mem_threads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_threads_test.cpp
  LIBS varrow_core
  LABELS core TSAN)

# A lock that lets a waiting thread in between the turns of a loop.
varrow_add_test(core_waited_lock
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/waited_lock_test.cpp
  LIBS varrow_core
  LABELS core TSAN)

varrow_add_test(core_call_guest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/call_guest_test.cpp ${CMAKE_CURRENT_LIST_DIR}/registry_static_data.cpp
  LIBS guest_kit varrow_core
  LABELS core)

varrow_add_test(core_time_strings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_strings_test.cpp
  LIBS guest_kit varrow_core
  LABELS core)

varrow_add_test(core_crypto
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crypto_test.cpp
  LIBS varrow_core
  LABELS core
  ENV PYTHON=${Python3_EXECUTABLE})

varrow_add_test(core_logx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logx_test.cpp
  LIBS varrow_core
  LABELS core TSAN)

varrow_add_test(core_settings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  LIBS varrow_core
  LABELS core)

# Reading a settings.toml that the launcher's own settings document wrote.
if(EXISTS ${PROJECT_SOURCE_DIR}/launcher/settings/config.h)
  varrow_add_test(core_settings_from_launcher
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_launcher_test.cpp
    LIBS launcher_core varrow_core
    LABELS core)
endif()

varrow_add_test(core_mem_pool
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_pool_test.cpp
  LIBS varrow_core
  LABELS core TSAN)

varrow_add_test(core_mem_pool_full
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_pool_full_test.cpp
  LIBS varrow_core
  LABELS core TSAN)

# Fills a pool of its own again and again.
varrow_add_test(core_mem_pool_refill
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_pool_refill_test.cpp
  LIBS varrow_core
  LABELS core)

# Threads fill the whole pool together: a program of its own.
varrow_add_test(core_mem_pool_share
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_pool_share_test.cpp
  LIBS varrow_core
  LABELS core TSAN)

varrow_add_test(core_mem_pool_walk
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_pool_walk_test.cpp
  LIBS varrow_core
  LABELS core)

varrow_add_test(core_mem_pool_aligned
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_pool_aligned_test.cpp
  LIBS varrow_core
  LABELS core)

varrow_add_test(core_mem_pool_verdict
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_pool_verdict_test.cpp
  LIBS varrow_core
  LABELS core TSAN)

varrow_add_test(core_mem_pool_stress
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_pool_stress_test.cpp
  LIBS varrow_core
  LABELS core TSAN)

varrow_add_test(core_dispatch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatch_test.cpp
  LIBS varrow_core
  LABELS core TSAN)

varrow_add_test(core_mem_pool_busy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_pool_busy_test.cpp
  LIBS varrow_core
  LABELS core TSAN)
