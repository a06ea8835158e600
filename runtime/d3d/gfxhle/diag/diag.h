#pragma once
// Inside the Direct3D layer: the walker's standard-error diagnostics, switched by
// XBE_TRACE_WALK, XBE_NO_WALK_JUMPS and XBE_DUMP_METHODS (each read once).

#include <cstdint>

namespace d3d {

bool TraceWalk();
bool FollowJumps();
bool DumpMethods();
// Notes the method for XBE_DUMP_METHODS (first sight, streams, live registers).
void NoteMethod(uint32_t method, uint32_t value);
// Keeps the method in the ring of recent raw methods (XBE_DUMP_METHODS only).
void RingMethod(uint32_t method, uint32_t value);
// Prints the draw with the ring of recent raw methods and empties it (XBE_DUMP_METHODS only).
void RawDump(const char* name, uint32_t handle, uint32_t prim, uint32_t count);

}  // namespace d3d
