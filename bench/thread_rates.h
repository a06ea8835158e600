#pragma once
// What sets the pace of a game program's thread, by the name the runtime (or a library) gives it:
// the frame benchmark prints it beside each thread it does not judge, so that a thread that wakes
// a thousand times a second reads as the loop it is meant to be, not as cost of the frame.

#include <string>

namespace bench_frames {

// Words saying what sets the named thread's pace; empty when nothing known does.
std::string WhatSetsThePace(const std::string& thread_name);

}  // namespace bench_frames
