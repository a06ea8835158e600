# Compiler flags shared by every target: warnings, sanitizers, ccache.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The tests' precompiled header (cmake/Testing.cmake) is one of the compiles' inputs: ccache
  # caches a compile that reads one only when told not to insist on the macros and time stamps
  # a precompiled header could hide (it hashes the header file itself either way).
  set(launcher env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# Warnings for the project's own code; third-party code compiled here turns them off itself.
add_library(varrow_warnings INTERFACE)
target_compile_options(varrow_warnings INTERFACE
  -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
  -Wno-missing-field-initializers)

# GCC's generic x86-64 tuning expands block clears and copies of a known size from 33 bytes to
# several KiB into `rep stos`/`rep movs`, whose start-up cost (about 20 ns for a 352-byte key on
# the machines measured, against 3-4 ns) outweighs the work on the draw path's keys and blocks.
# libc's memset and memcpy, picked for the running CPU when the program loads, take those sizes;
# shorter blocks stay inline moves either way.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  add_compile_options(-mstringop-strategy=libcall)
endif()

if(VARROW_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VARROW_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(VARROW_SANITIZE)
  message(FATAL_ERROR "VARROW_SANITIZE must be address, thread or empty")
endif()

set(VARROW_CLANG OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(VARROW_CLANG ON)
endif()

# LLVM's linker where clang can use it: the sanitizer builds link some two hundred large test
# programs, and GNU ld spends several seconds on each where lld takes a fraction of that.
option(VARROW_LLD "Link with lld when building with clang and lld is installed" ON)
if(VARROW_CLANG AND VARROW_LLD)
  find_program(VARROW_LLD_PROGRAM ld.lld)
  if(VARROW_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
