# The frame benchmark's handling of the game program it measures: pausing, resuming and ending
# it, with a small stand-in program that stamps the clock pipe as the present clock layer does.
varrow_add_test(sample_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_run_test.cpp ${PROJECT_SOURCE_DIR}/bench/sample_run.cpp
          ${PROJECT_SOURCE_DIR}/bench/task_times.cpp
  LABELS bench)
if(TARGET sample_run_test)
  target_include_directories(sample_run_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(sample_run_test PRIVATE
    STAMPING_PROGRAM="${CMAKE_CURRENT_LIST_DIR}/stamping_program.py")
endif()

# The frame benchmark's verdict on its figures.
varrow_add_test(frame_verdict_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_verdict_test.cpp ${PROJECT_SOURCE_DIR}/bench/frame_verdict.cpp
  LABELS bench)
if(TARGET frame_verdict_test)
  target_include_directories(frame_verdict_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# The frame benchmark's split of a program's threads into its own and the software GPU's, on a
# folder laid out like /proc.
varrow_add_test(thread_split_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_split_test.cpp ${PROJECT_SOURCE_DIR}/bench/task_times.cpp
          ${PROJECT_SOURCE_DIR}/bench/thread_split.cpp
  LABELS bench)
if(TARGET thread_split_test)
  target_include_directories(thread_split_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# The present clock layer's hold of the presenting thread at the present the benchmark asks for.
varrow_add_test(present_hold_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/present_hold_test.cpp
  LABELS bench)
if(TARGET present_hold_test)
  target_include_directories(present_hold_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()
