# Test doubles of the system layer that many programs link, each compiled once (the programs name
# them by $<TARGET_OBJECTS:...> among their sources): the exports no test builds, answering
# through their weak defaults, and the stand-ins for the shell's command line, the network stack
# and the title record that a relaunch reads.
foreach(kit kernhle_not_built relaunch_doubles)
  add_library(system_test_${kit} OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/${kit}.cpp)
  target_link_libraries(system_test_${kit} PUBLIC guest_kit varrow_core PRIVATE varrow_warnings)
endforeach()
