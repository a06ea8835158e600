#pragma once
// Files of the renderer's diagnostics: opening a capture's text files, writing pictures as
// BMP, and whether captures are allowed in this run.

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace gpu {

// fopen of a path given as a filesystem path; null when it cannot be opened.
FILE* OpenFile(const std::filesystem::path& path, const char* mode);

// Writes width x height pixels (rows of width x 4 bytes, B, G, R, A, first row at the top) as
// a 24-bit BMP. False when the file cannot be written or the size is 0 or too large.
bool WriteBmp(const std::filesystem::path& path, const uint8_t* pixels, uint32_t width,
              uint32_t height);

// Whether frame captures may run (always, in this build).
bool CaptureOn();

}  // namespace gpu
