// The camera probe's steps, which its scan thread runs in a loop; the tests drive them one at a
// time on a clock of their own.
#pragma once

#include <cstdint>

namespace camprobe::steps {

// The stick's latest position, as camprobe::Tick stores it.
void Stick(int16_t rx, int16_t ry);
// A new list of the committed pages and their words; the scores start over.
void Reset();
// One comparison of every watched word with its value at the previous pass; now_us is the
// steady clock in microseconds.
void Pass(int64_t now_us);
// The log of the best yaw and pitch candidates and the pointers that lead to them.
void Dump();
// Nudges each pitch candidate of the last dump and logs which others followed.
void Probe();

}  // namespace camprobe::steps
