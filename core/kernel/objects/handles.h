#pragma once
// The guest handle table and the table of named objects.

#include <cstdint>
#include <memory>
#include <string>

#include "core/kernel/threads/thread.h"

namespace kernel {

// A new handle to the object: a non-zero multiple of 4 (never 0xFFFFFFFE or 0xFFFFFFFF);
// 0 for a null object or a full table.
uint32_t NewHandle(std::shared_ptr<Object> object);
// The handle's object; the calling thread for kCurrentThreadHandle; empty for a bad handle.
std::shared_ptr<Object> FromHandle(uint32_t handle);
// False for a bad handle.
bool CloseHandle(uint32_t handle);
// A new handle to the same object (kCurrentThreadHandle: the calling thread); 0 when the
// handle is bad.
uint32_t DuplicateHandle(uint32_t handle);

// The live object registered under the name, or empty.
std::shared_ptr<Object> FindNamed(const std::string& name);
// Registers the object under the name unless a live object already bears it; returns the
// object that bears the name afterwards (the existing one when there was one). The name does
// not keep the object alive.
std::shared_ptr<Object> AddNamed(const std::string& name, std::shared_ptr<Object> object);

}  // namespace kernel
