# varrow_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [QT] [DISPLAY] [OWN_DISPLAY] [TSAN]
#                 [ENV k=v ...] [TIMEOUT s] [ARGS ...] [SHARDS n])
# One GoogleTest (or Qt Test) executable registered with ctest. QT runs it on the offscreen
# platform; DISPLAY marks it as needing the X server that scripts/test starts; OWN_DISPLAY runs it
# on an X server of its own (tests/runtime/shell/own_display.py), so that it runs wherever
# ctest does instead of skipping without one; TSAN keeps it in
# the ThreadSanitizer configuration. There every other test is declared but neither built nor
# run (so properties set on it after this call still apply).
# varrow_shared_sources(<out> <sources>...)
# Tests and benchmarks build the parts of the runtime they exercise from their sources (with
# stand-ins for the rest), so one runtime source appears in many of them. Each such source is
# compiled once and every program that names it links that one object; other sources (the
# test's own) pass through unchanged. Where the runtime's object libraries (rt_<area>) are built
# anyway, that object is theirs: their compile line is the one the test would use (runtime_deps
# and the warnings), so a second compile for the tests would only cost time. The ThreadSanitizer
# configuration builds only its marked tests, never the whole runtime, so there each source gets
# an object library of its own. Programs the tests declare with add_executable pass their
# sources through here too.
#
# The tests' own kits (fixtures, doubles, helpers) that several programs list are named once with
# varrow_test_kit_sources; each is compiled once too, with the tests' compile line (the runtime's
# dependencies, GoogleTest and the tests' precompiled header), into an object library of its own.
# A kit that reads a definition its users set for themselves must not be named there.
set_property(GLOBAL PROPERTY VARROW_TEST_KIT_SOURCES "")
function(varrow_test_kit_sources)
  foreach(src ${ARGN})
    get_filename_component(abs "${src}" ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY VARROW_TEST_KIT_SOURCES ${abs})
  endforeach()
endfunction()

function(varrow_shared_sources out)
  set(result)
  get_property(kits GLOBAL PROPERTY VARROW_TEST_KIT_SOURCES)
  foreach(src ${ARGN})
    get_filename_component(abs "${src}" ABSOLUTE)
    if(abs IN_LIST kits)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
      string(MAKE_C_IDENTIFIER "kit_${rel}" lib)
      if(NOT TARGET ${lib})
        add_library(${lib} OBJECT EXCLUDE_FROM_ALL ${abs})
        target_link_libraries(${lib} PRIVATE runtime_deps GTest::gtest GTest::gmock varrow_warnings)
        target_compile_definitions(${lib} PRIVATE
          VARROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VARROW_BINARY_DIR="${PROJECT_BINARY_DIR}")
        varrow_test_code(${lib} PCH)
      endif()
      list(APPEND result $<TARGET_OBJECTS:${lib}>)
      continue()
    endif()
    set(owner "")
    # Generated runtime sources (in the build folder's runtime/) belong to their area as well.
    if(abs MATCHES "^${PROJECT_BINARY_DIR}/runtime/")
      file(RELATIVE_PATH in_area ${PROJECT_BINARY_DIR}/runtime ${abs})
      set(runtime_abs ${PROJECT_SOURCE_DIR}/runtime/${in_area})
    else()
      set(runtime_abs ${abs})
    endif()
    if(NOT VARROW_SANITIZE STREQUAL "thread" AND runtime_abs MATCHES "^${PROJECT_SOURCE_DIR}/runtime/([^/]+)/")
      set(owner rt_${CMAKE_MATCH_1})
      if(TARGET ${owner})
        get_target_property(owner_sources ${owner} SOURCES)
      else()
        set(owner_sources "")
      endif()
      if(NOT abs IN_LIST owner_sources)
        set(owner "")
      endif()
    endif()
    if(owner)
      # The object of <area>/<path>.cpp is .../rt_<area>.dir/<area>/<path>.cpp.o (CMake may
      # write the folder part as ./<area>/...), a generated source's likewise. A pattern that
      # stopped matching would leave the program's link with undefined symbols, never quietly
      # with another object.
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/runtime ${runtime_abs})
      string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" pattern "${rel}.o")
      list(APPEND result "$<FILTER:$<TARGET_OBJECTS:${owner}>,INCLUDE,/${owner}\\.dir/(\\./)?${pattern}$>")
    elseif(abs MATCHES "^${PROJECT_SOURCE_DIR}/runtime/.*\\.cpp$")
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
      string(MAKE_C_IDENTIFIER "shared_${rel}" lib)
      if(NOT TARGET ${lib})
        add_library(${lib} OBJECT EXCLUDE_FROM_ALL ${abs})
        target_link_libraries(${lib} PRIVATE runtime_deps varrow_warnings)
      endif()
      list(APPEND result $<TARGET_OBJECTS:${lib}>)
    else()
      list(APPEND result ${src})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# One precompiled header (tests/pch/test_pch.h) that every GoogleTest program of the clang builds
# reads instead of parsing GoogleTest and the common standard headers again: that parsing took
# about half of each of some five hundred test compiles. Its target has the tests' flags (the
# folder's sanitizers, GoogleTest's definitions), as clang accepts a precompiled header only
# under the options it was made with.
option(VARROW_TEST_PCH "Compile the GoogleTest programs against one precompiled header (clang)" ON)
function(varrow_test_pch_target)
  varrow_make_test_pch(varrow_test_pch test_pch.h GTest::gtest GTest::gmock)
endfunction()

# varrow_make_test_pch(<target> <header in tests/pch> <libraries...>): a precompiled header's
# target with the tests' own options, made once, in clang's test builds only.
function(varrow_make_test_pch target header)
  if(TARGET ${target} OR NOT VARROW_CLANG OR NOT VARROW_TEST_PCH OR NOT VARROW_BUILD_TESTS)
    return()
  endif()
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/pch/test_pch.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARGN} varrow_warnings)
  if(VARROW_TEST_CODE_OPTIONS)
    target_compile_options(${target} PRIVATE ${VARROW_TEST_CODE_OPTIONS})
  endif()
  target_precompile_headers(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/tests/pch/${header}>")
endfunction()

# Options for the tests' own code only (their sources, kits and precompiled header), never for
# the program code they exercise: scripts/test compiles it without optimisation, which takes a
# third less compile time for code that runs for a moment.
set(VARROW_TEST_CODE_OPTIONS "" CACHE STRING "Compile options for the tests' own sources")

# The launcher's Qt tests have a precompiled header of their own, with the Qt headers they share:
# its target has the launcher's Qt flags and Qt Test's, whose QT_TESTCASE_BUILDDIR is the
# folder's (clang refuses a macro defined otherwise than in the header), so only the programs of
# tests/launcher read it.
function(varrow_test_qt_pch_target)
  varrow_make_test_pch(varrow_test_qt_pch test_qt_pch.h launcher_core Qt6::Test GTest::gtest
    GTest::gmock)
endfunction()

# varrow_test_code(<target> [PCH|QT_PCH]): the tests' own compile options for a target, and the
# tests' precompiled header (PCH) or the launcher's Qt tests' (QT_PCH), made with the same options.
function(varrow_test_code target)
  cmake_parse_arguments(C "PCH;QT_PCH" "" "" ${ARGN})
  if(VARROW_TEST_CODE_OPTIONS)
    target_compile_options(${target} PRIVATE ${VARROW_TEST_CODE_OPTIONS})
  endif()
  set(pch "")
  if(C_PCH)
    varrow_test_pch_target()
    set(pch varrow_test_pch)
  elseif(C_QT_PCH)
    varrow_test_qt_pch_target()
    set(pch varrow_test_qt_pch)
  endif()
  if(pch)
    if(TARGET ${pch})
      target_precompile_headers(${target} REUSE_FROM ${pch})
      # Qt has its users compile library code (-fPIC) and clang takes a precompiled header only
      # for the same kind of code: every test program compiles so, as the header's target does.
      target_compile_options(${target} PRIVATE -fPIC)
    endif()
  endif()
endfunction()

# The GoogleTest programs' entry (tests/kit/gtest_main.cpp): GoogleTest's own, except that a
# run in which nothing failed and some case was skipped ends with ctest's skip code, which
# varrow_add_test declares as SKIP_RETURN_CODE, so ctest shows a skip as one and never as a pass.
set(VARROW_TEST_SKIP_CODE 77)
function(varrow_test_main_target)
  if(TARGET varrow_test_main)
    return()
  endif()
  add_library(varrow_test_main STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/kit/gtest_main.cpp)
  target_include_directories(varrow_test_main PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(varrow_test_main PUBLIC GTest::gtest PRIVATE varrow_warnings)
  set_target_properties(varrow_test_main PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# varrow_add_entry(<name> <program> [args...])
# A further ctest entry of a program varrow_add_test made (another filter, environment or
# argument): like add_test, and where the program's main reports skips with the skip code,
# ctest is told so for this entry too.
function(varrow_add_entry name program)
  add_test(NAME ${name} COMMAND ${program} ${ARGN})
  get_target_property(reports ${program} VARROW_REPORTS_SKIPS)
  if(reports)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${VARROW_TEST_SKIP_CODE})
  endif()
endfunction()

# SHARDS n registers a long GoogleTest program as n ctest entries, <name>_part1 ... <name>_partn,
# each running every n-th of its cases (GoogleTest's own sharding), with the same properties: on
# two cores no entry holds a core for minutes, and the parts of a program run beside each other
# instead of one after another. Every case runs in exactly one part.
function(varrow_add_test name)
  cmake_parse_arguments(T "QT;DISPLAY;OWN_DISPLAY;TSAN;NO_GTEST_MAIN" "TIMEOUT;SHARDS"
    "SOURCES;LIBS;LABELS;ENV;ARGS" ${ARGN})
  varrow_shared_sources(T_SOURCES ${T_SOURCES})
  set(skipped OFF)
  if(VARROW_SANITIZE STREQUAL "thread" AND NOT T_TSAN)
    set(skipped ON)
  endif()
  if(skipped)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
  else()
    add_executable(${name} ${T_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} varrow_warnings)
  # Programs whose main reports skips with the skip code: the default entry's, and the
  # launcher's Qt tests' (tests/launcher/startup_test_main.cpp).
  set(skip_code OFF)
  if((NOT T_QT AND NOT T_NO_GTEST_MAIN) OR "launcher_test_main" IN_LIST T_LIBS)
    set(skip_code ON)
  endif()
  if(skip_code)
    set_target_properties(${name} PROPERTIES VARROW_REPORTS_SKIPS ON)
  endif()
  if(NOT T_QT AND NOT T_NO_GTEST_MAIN)
    varrow_test_main_target()
    target_link_libraries(${name} PRIVATE varrow_test_main GTest::gmock)
    varrow_test_code(${name} PCH)
  elseif(T_QT AND CMAKE_CURRENT_SOURCE_DIR STREQUAL "${PROJECT_SOURCE_DIR}/tests/launcher")
    varrow_test_code(${name} QT_PCH)
  else()
    varrow_test_code(${name})
  endif()
  target_compile_definitions(${name} PRIVATE
    VARROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VARROW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(T_OWN_DISPLAY)
    set(command ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/runtime/shell/own_display.py
      $<TARGET_FILE:${name}> ${T_ARGS})
  else()
    set(command ${name} ${T_ARGS})
  endif()
  set(env ${T_ENV})
  if(T_QT)
    list(APPEND env QT_QPA_PLATFORM=offscreen)
  endif()
  set(labels ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
  endif()
  if(T_DISPLAY)
    list(APPEND labels display)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(entries ${name})
  if(T_SHARDS)
    set(entries "")
    foreach(part RANGE 1 ${T_SHARDS})
      list(APPEND entries ${name}_part${part})
    endforeach()
  endif()
  set(part 0)
  foreach(entry ${entries})
    add_test(NAME ${entry} COMMAND ${command})
    if(T_DISPLAY)
      # Windows on the shared X server take keys, pointer moves and searches by title: one
      # display test at a time.
      set_property(TEST ${entry} APPEND PROPERTY RESOURCE_LOCK x-display)
    endif()
    set_tests_properties(${entry} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT})
    if(skip_code)
      set_tests_properties(${entry} PROPERTIES SKIP_RETURN_CODE ${VARROW_TEST_SKIP_CODE})
    endif()
    set(entry_env ${env})
    if(T_SHARDS)
      list(APPEND entry_env GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${part})
      math(EXPR part "${part} + 1")
    endif()
    if(entry_env)
      set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${entry_env}")
    endif()
    if(skipped)
      set_tests_properties(${entry} PROPERTIES DISABLED TRUE)
    endif()
  endforeach()
  if(NOT skipped AND VARROW_SANITIZE STREQUAL "thread")
    add_dependencies(varrow_tsan_tests ${name})
  endif()
endfunction()

# varrow_add_script_test(<name> COMMAND ... [LABELS ...] [DISPLAY] [DEPENDS targets...])
# A test driven by a script (Python or shell) against built programs.
function(varrow_add_script_test name)
  cmake_parse_arguments(T "DISPLAY;TSAN" "TIMEOUT" "COMMAND;LABELS;ENV;DEPENDS" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  if(VARROW_SANITIZE STREQUAL "thread" AND NOT T_TSAN)
    set_tests_properties(${name} PROPERTIES DISABLED TRUE)
  endif()
  set(labels ${T_LABELS})
  if(T_DISPLAY)
    list(APPEND labels display)
    # Windows on the shared X server take keys, pointer moves and searches by title: one
    # display test at a time.
    set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK x-display)
  endif()
  if(T_TSAN)
    list(APPEND labels tsan)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# varrow_add_game_test(<name> SCRIPT <file.py> [SHIM] [OWN_DISPLAY [WINDOW_MANAGER]]
#                      [LABELS ...] [ENV k=v ...] [TIMEOUT s])
# A script (beside the calling .cmake file) that starts the game program over the sample title:
# it is given --game, --assets and a --work folder named after it (<stem>_work for
# <stem>_test.py), and with SHIM --shim, the message box stand-in of the shell's tests. With
# OWN_DISPLAY it runs under own_display.py on an X server of its own (WINDOW_MANAGER: with a
# window manager), else on the test X server. SDL's X11 video driver; 600 s unless TIMEOUT says
# otherwise. Declared only where the game program is built, and never under ThreadSanitizer.
function(varrow_add_game_test name)
  cmake_parse_arguments(G "SHIM;OWN_DISPLAY;WINDOW_MANAGER" "SCRIPT;TIMEOUT" "LABELS;ENV" ${ARGN})
  if(NOT TARGET Game OR VARROW_SANITIZE STREQUAL "thread")
    return()
  endif()
  get_filename_component(stem ${G_SCRIPT} NAME_WE)
  string(REGEX REPLACE "_test$" "" stem ${stem})
  set(command ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/${G_SCRIPT} --game $<TARGET_FILE:Game>)
  if(G_SHIM)
    list(APPEND command --shim $<TARGET_FILE:game_entry_msgbox_shim>)
  endif()
  list(APPEND command --assets ${VARROW_SAMPLE_ASSETS} --work ${CMAKE_CURRENT_BINARY_DIR}/${stem}_work)
  set(display DISPLAY)
  if(G_OWN_DISPLAY)
    set(own ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/runtime/shell/own_display.py)
    if(G_WINDOW_MANAGER)
      list(APPEND own --window-manager)
    endif()
    set(command ${own} ${command})
    set(display "")
  endif()
  if(NOT G_TIMEOUT)
    set(G_TIMEOUT 600)
  endif()
  varrow_add_script_test(${name} COMMAND ${command} LABELS ${G_LABELS} ${display}
    ENV SDL_VIDEO_DRIVER=x11 ${G_ENV} TIMEOUT ${G_TIMEOUT})
endfunction()

# varrow_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir> [SECONDS n])
# A libFuzzer target (clang only), run briefly by the suite over its corpus.
function(varrow_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT VARROW_CLANG OR NOT VARROW_SANITIZE STREQUAL "address")
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}
    COMMAND $<TARGET_FILE:${name}> -max_total_time=${F_SECONDS} -rss_limit_mb=2048
            -timeout=10 ${work} ${F_CORPUS})
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
endfunction()

# varrow_add_fuzz_ends_test(<name> <fuzzer target> <corpus> [NO_CRASH] [LABELS ...])
# The fuzzer killed, interrupted and crashed leaves no working folder behind
# (tests/kit/fuzz_ends_test.py). NO_CRASH leaves the crash out, for a fuzzer whose work takes
# locks (Qt's, a library's, exceptions') that a crash signal landing inside would keep its
# report waiting for.
function(varrow_add_fuzz_ends_test name fuzzer corpus)
  cmake_parse_arguments(E "NO_CRASH" "" "LABELS" ${ARGN})
  if(NOT TARGET ${fuzzer})
    return()
  endif()
  set(options "")
  if(E_NO_CRASH)
    set(options --no-crash)
  endif()
  varrow_add_script_test(${name}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/kit/fuzz_ends_test.py
            $<TARGET_FILE:${fuzzer}> ${corpus} ${options}
    LABELS ${E_LABELS})
endfunction()

if(VARROW_SANITIZE STREQUAL "thread")
  add_custom_target(varrow_tsan_tests)
endif()
