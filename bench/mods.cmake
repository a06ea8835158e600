# Applying a mod of a few thousand files against cp -r, and an unchanged re-sync against a
# bare stat walk of the two trees.
varrow_add_bench(mods_sync_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mods_sync_bench.cpp ${PROJECT_SOURCE_DIR}/launcher/mods/mods.cpp
          ${PROJECT_SOURCE_DIR}/launcher/mods/file_ops.cpp ${PROJECT_SOURCE_DIR}/launcher/mods/names.cpp
          ${PROJECT_SOURCE_DIR}/launcher/setup/disc/install_disc.cpp ${VARROW_FILE_LAYER_SOURCES}
  LIBS Qt6::Core)
target_include_directories(mods_sync_bench PRIVATE ${PROJECT_SOURCE_DIR})
