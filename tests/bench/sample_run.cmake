# The frame benchmark's handling of the game program it measures: pausing, resuming and ending
# it, with a small stand-in program that stamps the clock pipe as the present clock layer does.
varrow_add_test(sample_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_run_test.cpp ${PROJECT_SOURCE_DIR}/bench/sample_run.cpp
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
