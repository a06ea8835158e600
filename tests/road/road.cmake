# The whole road: install, PLAY, boot, sound and system link of two games in two network
# namespaces, then a room hosted and joined by its code (coturn's STUN server, the keyed link
# read off the wire) and the first-person view, on an X display and a window manager of the
# test's own.

# The launcher's road build: its own main and library, the disc code with the test release
# table, and an observer that accepts the sample title's generated digest and reports the
# window. VarrowLauncher stays as shipped.
if(TARGET Game AND NOT VARROW_SANITIZE STREQUAL "thread")
  set(road_digest ${PROJECT_BINARY_DIR}/title/generated/image_digest.cpp)
  set_source_files_properties(${road_digest} PROPERTIES GENERATED TRUE)
  add_executable(VarrowLauncherRoadTest
    ${PROJECT_SOURCE_DIR}/launcher/main.cpp ${CMAKE_CURRENT_LIST_DIR}/road_launcher_observer.cpp
    ${road_digest})
  if(EXISTS ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc)
    target_sources(VarrowLauncherRoadTest PRIVATE ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc)
    set_target_properties(VarrowLauncherRoadTest PROPERTIES AUTORCC ON)
  endif()
  target_link_libraries(VarrowLauncherRoadTest PRIVATE launcher_test_disc_releases launcher_core
    varrow_warnings)
  target_include_directories(VarrowLauncherRoadTest PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(VarrowLauncherRoadTest PRIVATE VARROW_DISC_TEST_RELEASES)
  add_dependencies(VarrowLauncherRoadTest sample_assets)

  # Root makes the namespaces; elsewhere the test skips (77). The launcher runs on the X
  # platform: libxkbcommon-x11 copies an X reply's unterminated names with strndup, which
  # ASan's strict string checks read as an overflow.
  varrow_add_script_test(road_test
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/runtime/shell/own_display.py
            --window-manager
            ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/road_test.py
            --launcher $<TARGET_FILE:VarrowLauncherRoadTest>
            --tool ${PROJECT_SOURCE_DIR}/tests/launcher/setup_tool/setup-linux
            --game $<TARGET_FILE:Game> --iso ${VARROW_SAMPLE_ISO}
            --work ${CMAKE_CURRENT_BINARY_DIR}/road_work
    LABELS road
    TIMEOUT 900
    ENV ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0)
  set_tests_properties(road_test PROPERTIES SKIP_RETURN_CODE 77)
endif()
