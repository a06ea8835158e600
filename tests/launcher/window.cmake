# The main window: row builders and bindings, loading and saving settings.toml, start-up and the
# banner. It runs on the setup page's scratch install folder; the disc code is linked in with
# its test release table so that a rebuild can be held under way.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_window_test QT
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc
    LIBS launcher_test_window_kit launcher_test_main launcher_test_setup_fixture
         launcher_test_disc_releases launcher_core Qt6::Test GTest::gtest
    LABELS launcher
    TIMEOUT 600)
  set_target_properties(launcher_window_test PROPERTIES AUTORCC ON)
  target_include_directories(launcher_window_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(launcher_window_test PRIVATE VARROW_DISC_TEST_RELEASES
    VARROW_PYTHON3="${Python3_EXECUTABLE}")

  # The kit question is not asked when the launcher was started to play or to take a picture.
  foreach(option play screenshot)
    varrow_add_entry(launcher_window_kit_${option}_test launcher_window_test --gtest_filter=WindowTest.KitQuestion* --${option})
    set_tests_properties(launcher_window_kit_${option}_test PROPERTIES
      LABELS launcher TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endforeach()
endif()

# The Graphics, Enhancements and Audio tabs, with the game program's settings loader as a second
# reader of what they write. The main run is on a 1920 x 1080 screen; the resolution list is
# also checked on the other screens described in screens/, one process each.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_window_tabs_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_tabs_test.cpp
    LIBS launcher_test_window_kit launcher_test_main launcher_test_setup_fixture
         launcher_test_disc_releases launcher_core varrow_core GTest::gtest
    LABELS launcher
    NO_GTEST_MAIN
    ENV QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/screens/hd.json
    TIMEOUT 600)
  target_include_directories(launcher_window_tabs_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(launcher_window_tabs_test PRIVATE VARROW_DISC_TEST_RELEASES
    VARROW_PYTHON3="${Python3_EXECUTABLE}")
  foreach(screen uhd odd)
    varrow_add_entry(launcher_window_tabs_${screen}_test launcher_window_tabs_test --gtest_filter=TabsTest.ResolutionList*)
    set_tests_properties(launcher_window_tabs_${screen}_test PROPERTIES LABELS launcher TIMEOUT 300
      ENVIRONMENT QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/screens/${screen}.json)
  endforeach()
endif()

# The Launcher tab, PLAY and the watch over the running game, on a scratch install folder five
# levels below its own scratch folder; a shell script stands in for the game program, and the
# mods tool for another launcher holding the game's files.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_window_launcher_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_launcher_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/window_play_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/window_mods_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/window_mods_wait_test.cpp
            ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc
    LIBS launcher_test_window_kit launcher_test_main launcher_core Qt6::Test GTest::gtest
    LABELS launcher
    NO_GTEST_MAIN
    ENV QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/screens/hd.json
    TIMEOUT 600)
  set_target_properties(launcher_window_launcher_test PROPERTIES AUTORCC ON AUTOMOC ON)
  target_include_directories(launcher_window_launcher_test PRIVATE ${PROJECT_SOURCE_DIR}
    ${CMAKE_CURRENT_BINARY_DIR})
  # Another launcher holding the game's files is the mods tool in a process of its own.
  target_compile_definitions(launcher_window_launcher_test PRIVATE
    VARROW_PYTHON3="${Python3_EXECUTABLE}" VARROW_MODS_SYNC_TOOL="$<TARGET_FILE:mods_sync_tool>")
  add_dependencies(launcher_window_launcher_test mods_sync_tool)
endif()

# PLAY with the game program built from the sample title, its window on an X server of the
# test's own; the message box stand-in of the game program's own tests records what the game
# tells the user.
if(TARGET Game AND NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_window_game_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_game_test.cpp
    LIBS launcher_test_window_kit launcher_test_main launcher_core Qt6::Test GTest::gtest
    LABELS launcher
    OWN_DISPLAY
    NO_GTEST_MAIN
    ENV QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/screens/hd.json
        SDL_VIDEO_DRIVER=x11 SDL_AUDIO_DRIVER=dummy
    TIMEOUT 900)
  target_include_directories(launcher_window_game_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(launcher_window_game_test PRIVATE
    VARROW_PYTHON3="${Python3_EXECUTABLE}" VARROW_GAME="$<TARGET_FILE:Game>"
    VARROW_MSGBOX_SHIM="$<TARGET_FILE:game_entry_msgbox_shim>"
    VARROW_SAMPLE_ASSETS="${VARROW_SAMPLE_ASSETS}")
  add_dependencies(launcher_window_game_test Game game_entry_msgbox_shim)
endif()

# The Multiplayer tab with the router's answers emitted by the test, in a network namespace the
# test makes itself (skipped when it cannot).
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_window_online_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_online_test.cpp
            ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc
    LIBS launcher_test_window_kit launcher_core Qt6::Test GTest::gtest
    LABELS launcher
    NO_GTEST_MAIN
    ENV QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/screens/hd.json
    TIMEOUT 600)
  set_target_properties(launcher_window_online_test PROPERTIES AUTORCC ON)
  set_tests_properties(launcher_window_online_test PROPERTIES SKIP_RETURN_CODE 77)
  target_include_directories(launcher_window_online_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(launcher_window_online_test PRIVATE
    VARROW_PYTHON3="${Python3_EXECUTABLE}")
endif()

# The Mods tab's decensor box against the local HTTPS stand-in for GitHub, and PLAY over the
# sample title's files with the downloaded mod, a shell script standing in for the game; the
# cache drive that cannot be emptied is a mount in a namespace the test makes (root; skipped
# when it cannot).
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_window_decensor_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_decensor_test.cpp
            ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc
    LIBS launcher_test_window_kit launcher_test_main launcher_core Qt6::Test GTest::gtest
    LABELS launcher
    NO_GTEST_MAIN
    ENV QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/screens/hd.json
    TIMEOUT 600)
  set_target_properties(launcher_window_decensor_test PROPERTIES AUTORCC ON)
  target_include_directories(launcher_window_decensor_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(launcher_window_decensor_test PRIVATE
    VARROW_PYTHON="${Python3_EXECUTABLE}" VARROW_PYTHON3="${Python3_EXECUTABLE}"
    VARROW_SAMPLE_ASSETS="${VARROW_SAMPLE_ASSETS}")
  add_dependencies(launcher_window_decensor_test sample_assets)
endif()

# Every tab's controls whole and reachable without scrolling sideways, every wrapped text of the
# tabs, the setup page and the multiplayer guide given the height it needs, and the banner's
# picture in its own shape: on a 1920 x 1080, a 1280 x 800 and a 1366 x 768 screen, each at the
# default size and at 150 %.
if(NOT VARROW_SANITIZE STREQUAL "thread")
  varrow_add_test(launcher_window_layout_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_layout_test.cpp
            ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc
    LIBS launcher_test_main launcher_core Qt6::Test GTest::gtest
    LABELS launcher
    NO_GTEST_MAIN
    ENV QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/screens/hd.json)
  set_target_properties(launcher_window_layout_test PROPERTIES AUTORCC ON)
  target_include_directories(launcher_window_layout_test PRIVATE ${PROJECT_SOURCE_DIR})
  # name, screen, scale factor
  foreach(run "hd_scaled;hd;1.5" "deck;deck;1" "scaled;deck;1.5" "laptop_default;laptop;1"
              "laptop;laptop;1.5")
    list(GET run 0 name)
    list(GET run 1 screen)
    list(GET run 2 scale)
    varrow_add_entry(launcher_window_layout_${name}_test launcher_window_layout_test)
    set_tests_properties(launcher_window_layout_${name}_test PROPERTIES LABELS launcher TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/screens/${screen}.json;QT_SCALE_FACTOR=${scale}")
  endforeach()
endif()
