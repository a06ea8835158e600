# Unpacking a many-file release zip against bsdtar -xf of the same archive.
varrow_add_bench(decensor_extract_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decensor_extract_bench.cpp
          ${PROJECT_SOURCE_DIR}/launcher/mods/decensor_extract.cpp
          ${PROJECT_SOURCE_DIR}/launcher/mods/names.cpp
  LIBS launcher_test_files Qt6::Core LibArchive::LibArchive)
target_include_directories(decensor_extract_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(decensor_extract_bench PRIVATE QT_NO_KEYWORDS)
