# The setup page: its output-line grammar, its widgets, and the install road end to end.

# The grammar is pure logic; it is compiled on its own so that it tests without the widgets.
varrow_add_test(setup_progress_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_progress_test.cpp ${PROJECT_SOURCE_DIR}/launcher/setup/page/setup_progress.cpp
  LIBS Qt6::Core
  LABELS launcher)
if(TARGET setup_progress_test)
  target_include_directories(setup_progress_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# The page itself, on a scratch install folder. The disc code is linked in with its test-only
# release table (kits.cmake), so the committed test disc counts as a supported release; the
# object from launcher_core is then not linked.
# setup_worker_test's runs end in the page's worker threads, before any child process is
# started (QProcess cannot run under ThreadSanitizer), so it runs in that configuration too.
foreach(test setup_page_test setup_run_test setup_worker_test)
  set(tsan)
  if(test STREQUAL "setup_worker_test")
    set(tsan TSAN)
  endif()
  varrow_add_test(${test} QT ${tsan}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp
    LIBS launcher_test_setup_fixture launcher_test_disc_releases launcher_core Qt6::Test
    LABELS launcher
    TIMEOUT 600)
  if(TARGET ${test})
    set_target_properties(${test} PROPERTIES AUTOMOC ON)
    target_include_directories(${test} PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_definitions(${test} PRIVATE VARROW_DISC_TEST_RELEASES
      VARROW_PYTHON3="${Python3_EXECUTABLE}")
  endif()
endforeach()

# The launcher program end to end. The test build is the launcher's own main and library plus
# the disc code with its test release table and an observer; VarrowLauncher stays as shipped.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  add_executable(VarrowLauncherSetupTest
    ${PROJECT_SOURCE_DIR}/launcher/main.cpp ${CMAKE_CURRENT_LIST_DIR}/setup_e2e_observer.cpp)
  if(EXISTS ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc)
    target_sources(VarrowLauncherSetupTest PRIVATE ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc)
    set_target_properties(VarrowLauncherSetupTest PROPERTIES AUTORCC ON)
  endif()
  target_link_libraries(VarrowLauncherSetupTest PRIVATE launcher_test_disc_releases launcher_core
    varrow_warnings)
  target_include_directories(VarrowLauncherSetupTest PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(VarrowLauncherSetupTest PRIVATE VARROW_DISC_TEST_RELEASES
    VARROW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  varrow_add_script_test(setup_e2e_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/setup_e2e_test.py
            $<TARGET_FILE:VarrowLauncherSetupTest> ${CMAKE_CURRENT_LIST_DIR}/setup_tool/setup-linux
            ${PROJECT_SOURCE_DIR}/tools/make_xiso.py ${CMAKE_CURRENT_LIST_DIR}/setup_disc
    LABELS launcher
    TIMEOUT 900)
endif()
