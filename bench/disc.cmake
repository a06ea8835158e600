# Disc extraction throughput against cat of the same bytes, on a full-size sparse disc image.
varrow_add_bench(disc_extract_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disc_extract_bench.cpp
  LIBS launcher_test_disc launcher_test_files Qt6::Core)
target_include_directories(disc_extract_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(disc_extract_bench PRIVATE VARROW_PYTHON="${Python3_EXECUTABLE}")
