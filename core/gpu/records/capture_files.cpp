/*
 * Packs a top-down picture of 4-byte pixels into a 24-bit bottom-up BMP in memory and writes it
 * with a single fwrite; OpenFile wraps fopen for a filesystem path and CaptureOn gates captures.
 */
#include "core/gpu/records/capture_files.h"

#include <vector>

namespace gpu {

FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

bool WriteBmp(const std::filesystem::path& path, const uint8_t* pixels, uint32_t width,
              uint32_t height) {
    // The 32768 limit keeps row times height within 32 bits: at most 98304 bytes a row times 32768
    // rows is about 3.2 billion.
    if (width == 0 || height == 0 || width > 32768 || height > 32768) return false;
    // Each row is padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16.
    const uint32_t row = (width * 3 + 3) & ~3u;
    const uint32_t image = row * height;
    std::vector<uint8_t> out;
    out.reserve(54 + image);
    out.push_back('B');
    out.push_back('M');
    Put32(out, 54 + image);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);  // BITMAPINFOHEADER
    Put32(out, width);
    Put32(out, height);  // positive: rows stored bottom-up
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);  // no compression
    Put32(out, image);
    Put32(out, 2835);  // 72 dots per inch
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    // Source rows are walked from last to first because a positive height stores the bottom row
    // first; the fourth byte of each pixel is dropped.
    for (uint32_t y = height; y-- > 0;) {
        const uint8_t* src = pixels + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            out.push_back(src[x * 4 + 0]);
            out.push_back(src[x * 4 + 1]);
            out.push_back(src[x * 4 + 2]);
        }
        for (uint32_t pad = width * 3; pad < row; ++pad) out.push_back(0);
    }
    FILE* f = OpenFile(path, "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // A short write and a failing fclose both count as failure.
    return std::fclose(f) == 0 && written;
}

bool CaptureOn() { return true; }

}  // namespace gpu
