# Finds every library the project uses. Debian 12 lacks SDL3, Dear ImGui and Vulkan Memory
# Allocator: scripts/setup provides them and records where in deps.cmake.
find_package(Threads REQUIRED)

if(NOT VARROW_DEPS_FILE)
  if(DEFINED ENV{VARROW_DEPS})
    set(VARROW_DEPS_FILE "$ENV{VARROW_DEPS}/deps.cmake")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(VARROW_DEPS_FILE "$ENV{XDG_CACHE_HOME}/varrow-deps/deps.cmake")
  else()
    set(VARROW_DEPS_FILE "$ENV{HOME}/.cache/varrow-deps/deps.cmake")
  endif()
endif()
if(NOT EXISTS "${VARROW_DEPS_FILE}")
  message(FATAL_ERROR "${VARROW_DEPS_FILE} is missing: run scripts/setup first")
endif()
include("${VARROW_DEPS_FILE}")
if(VARROW_SDL3_PREFIX)
  list(PREPEND CMAKE_PREFIX_PATH "${VARROW_SDL3_PREFIX}")
endif()

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus>=3)
find_package(LibArchive REQUIRED)
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
find_package(SDL3 3.2 REQUIRED CONFIG)
find_package(Vulkan REQUIRED)

# glslang's package needs Threads found first; the static libraries carry HLSL.
find_package(glslang REQUIRED CONFIG)
add_library(varrow_glslang INTERFACE)
target_link_libraries(varrow_glslang INTERFACE glslang::glslang glslang::SPIRV glslang::HLSL
  glslang::glslang-default-resource-limits)
target_compile_definitions(varrow_glslang INTERFACE ENABLE_HLSL)

# volk ships as one source file beside its header; compile it here.
find_path(VOLK_INCLUDE_DIR volk.h REQUIRED)
add_library(volk STATIC ${VOLK_INCLUDE_DIR}/volk.c)
target_include_directories(volk SYSTEM PUBLIC ${VOLK_INCLUDE_DIR})
target_link_libraries(volk PUBLIC Vulkan::Headers ${CMAKE_DL_LIBS})
target_compile_definitions(volk PUBLIC VK_NO_PROTOTYPES)

add_library(vma INTERFACE)
target_include_directories(vma SYSTEM INTERFACE "${VARROW_VMA_INCLUDE_DIR}")
target_link_libraries(vma INTERFACE volk)

# Dear ImGui with its SDL3 platform back-end and its Vulkan renderer over volk (its demo window,
# which nothing shows, is left out).
set(IMGUI_DIR "${VARROW_IMGUI_DIR}")
add_library(imgui STATIC
  ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
  ${IMGUI_DIR}/imgui_widgets.cpp
  ${IMGUI_DIR}/backends/imgui_impl_sdl3.cpp ${IMGUI_DIR}/backends/imgui_impl_vulkan.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends)
target_compile_definitions(imgui PUBLIC IMGUI_IMPL_VULKAN_USE_VOLK)
target_link_libraries(imgui PUBLIC SDL3::SDL3 volk)
target_compile_options(imgui PRIVATE -w)

# Debian's own Python: it carries the packages the tests' oracles import (numpy, scipy) and starts
# at once, where a Python found earlier on PATH (a version manager's shim) may lack both.
if(NOT Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python for the build's tools and the tests")
endif()

if(VARROW_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark QUIET)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
