# Launcher start-up, folders, launcher.ini, the kit stamp and the resources.

varrow_add_test(launcher_startup_test QT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp ${PROJECT_SOURCE_DIR}/launcher/resources/resources.qrc
  LIBS launcher_test_main launcher_core GTest::gtest
  LABELS launcher)
# The resources are compiled into the test as into the launcher, from the same list.
set_target_properties(launcher_startup_test PROPERTIES AUTORCC ON)

varrow_add_test(launcher_folders_test QT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paths_test.cpp ${CMAKE_CURRENT_LIST_DIR}/install_folders_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ini_names_test.cpp
  LIBS launcher_test_main launcher_core GTest::gtest
  LABELS launcher)

# The work folder under links and concurrent renames. Its race test swaps folders from a second
# thread while "Remove compiler" runs, so it also runs under ThreadSanitizer.
varrow_add_test(launcher_work_folder_test QT TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/work_folder_test.cpp
  LIBS launcher_test_main launcher_core GTest::gtest
  LABELS launcher)

# The real program: screenshots in a scratch install folder, with and without a scale.
varrow_add_script_test(launcher_startup_screenshot_test
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/startup_screenshot_test.py
          $<TARGET_FILE:VarrowLauncher> ${PROJECT_SOURCE_DIR}/launcher/resources
  LABELS launcher)
