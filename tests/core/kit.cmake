# The guest-call test kit: a static library the tests of guest-facing code link.
# varrow_core is an object library, whose objects reach only the targets that link it directly,
# so a test lists varrow_core beside guest_kit (LIBS guest_kit varrow_core); the kit itself only
# takes its usage requirements and does not copy the core's objects into its archive.
add_library(guest_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/kit/guest_kit.cpp)
target_include_directories(guest_kit PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(guest_kit PUBLIC GTest::gtest INTERFACE varrow_core PRIVATE varrow_warnings)
