#pragma once
// Whole game files for the runtime's own use (the sound layer's effects image), read from the
// mounted disc image when there is one, else from the game's folder.

#include <cstdint>
#include <string>
#include <vector>

namespace kernel {

constexpr uint64_t kMaxGameFile = 16u << 20;

// Fills bytes with the game file at path: a guest path ("D:\a\b.bin", "\Device\CdRom0\a") or
// one relative to the game's root ("a\b.bin"). A missing, unreadable or directory entry, or a
// file larger than kMaxGameFile, leaves bytes empty and gives false.
bool ReadGameFile(const std::string& path, std::vector<uint8_t>& bytes);

}  // namespace kernel
