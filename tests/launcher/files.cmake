# The launcher's file layer on its own: links and races inside a folder of the user's never
# reach outside it. The race runs threads, so it runs under ThreadSanitizer too.
varrow_add_test(files_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
  LIBS launcher_test_files Qt6::Core
  LABELS launcher)
if(TARGET files_test)
  target_include_directories(files_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# The lock on a folder itself, taken by threads of one process and by a child that is killed;
# the threads run under ThreadSanitizer too.
varrow_add_test(files_lock_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_lock_test.cpp
  LIBS launcher_test_files Qt6::Core
  LABELS launcher)
if(TARGET files_lock_test)
  target_include_directories(files_lock_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# The mods engine over linked root folders and a mod of any depth.
varrow_add_test(mods_roots_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mods_roots_test.cpp
  LIBS launcher_test_mods launcher_test_disc launcher_test_files Qt6::Core
  LABELS launcher)
if(TARGET mods_roots_test)
  target_include_directories(mods_roots_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()
