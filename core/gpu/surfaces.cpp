/*
 * Works out a guest surface's size from its header words and reads its pixels directly from guest
 * memory. SurfaceSize gives the extent that ReadGuestRect clips against. The two format maps pair
 * each colour or depth format with its linear counterpart.
 */
#include "core/gpu/surfaces.h"

#include <algorithm>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace gpu {

namespace {

// The surface's format number sits in bits 8-15 of its format word.
uint32_t FormatOf(const Surface& surface) { return (surface.format >> 8) & 0xFF; }

// Any format not listed counts as 0 bytes, and SurfaceSize then reports no surface at all.
uint32_t BytesPerPixel(uint32_t format) {
    switch (format) {
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x10: case 0x11: case 0x1C: case 0x1D:
    case 0x2C: case 0x2D: case 0x30: case 0x31:
        return 2;
    case 0x06: case 0x07: case 0x12: case 0x1E: case 0x2A: case 0x2B: case 0x2E: case 0x2F:
        return 4;
    default:
        return 0;
    }
}

}  // namespace

SurfaceExtent SurfaceSize(const Surface& surface) {
    SurfaceExtent e;
    if (surface.header == 0) return e;
    e.bytes_per_pixel = BytesPerPixel(FormatOf(surface));
    if (e.bytes_per_pixel == 0) return SurfaceExtent{};
    if (surface.size != 0) {
        // For a size word of 0x0F1DF27F: width 0x27F + 1 = 640, height 0x1DF + 1 = 480, pitch
        // (0x0F + 1) x 64 = 1024 bytes.
        e.width = (surface.size & 0xFFF) + 1;
        e.height = ((surface.size >> 12) & 0xFFF) + 1;
        e.pitch = ((surface.size >> 24) + 1) * 64;
    } else {
        // The sides come from bits 20-23 and 24-27 as powers of two: a field of 8 gives 256, so a
        // 4-byte surface then gets a pitch of 1024.
        e.width = 1u << ((surface.format >> 20) & 0xF);
        e.height = 1u << ((surface.format >> 24) & 0xF);
        e.pitch = e.width * e.bytes_per_pixel;
    }
    return e;
}

uint32_t LinearColorFormat(uint32_t format) {
    switch (format) {
    case 0x02: return 0x10;
    case 0x03: return 0x1C;
    case 0x04: return 0x1D;
    case 0x05: return 0x11;
    case 0x06: return 0x12;
    case 0x07: return 0x1E;
    case 0x10: case 0x11: case 0x12: case 0x1C: case 0x1D: case 0x1E: return format;
    default: return 0;
    }
}

uint32_t LinearDepthFormat(uint32_t format) {
    switch (format) {
    case 0x2A: return 0x2E;
    case 0x2B: return 0x2F;
    case 0x2C: return 0x30;
    case 0x2D: return 0x31;
    case 0x2E: case 0x2F: case 0x30: case 0x31: return format;
    default: return 0;
    }
}

std::vector<uint32_t> ReadGuestRect(const Surface& surface, uint32_t x, uint32_t y,
                                    uint32_t width, uint32_t height) {
    const SurfaceExtent e = SurfaceSize(surface);
    std::vector<uint32_t> pixels;
    if (e.bytes_per_pixel != 4 || x >= e.width || y >= e.height) return pixels;
    // Clips to the surface: x 630 with width 20 on a 640-wide surface keeps 10 columns.
    width = std::min(width, e.width - x);
    height = std::min(height, e.height - y);
    pixels.assign(size_t(width) * height, 0);
    // The address is reduced modulo the physical size and read through the physical window.
    const uint32_t data = mem::kPhysicalWindow + (surface.data & (mem::kPhysicalSize - 1));
    for (uint32_t row = 0; row < height; ++row) {
        const uint64_t at = uint64_t(data) + uint64_t(y + row) * e.pitch + uint64_t(x) * 4;
        // A row that would run past 4 GiB or into uncommitted memory is skipped and keeps its
        // zeros.
        if (at + uint64_t(width) * 4 > 0x100000000ull || !mem::IsCommitted(uint32_t(at), width * 4))
            continue;
        for (uint32_t col = 0; col < width; ++col)
            pixels[size_t(row) * width + col] = kernel::Get32(kernel::g_base, uint32_t(at) + 4 * col);
    }
    return pixels;
}

uint32_t ReadGuestPoint(const Surface& surface, uint32_t x, uint32_t y) {
    const std::vector<uint32_t> pixel = ReadGuestRect(surface, x, y, 1, 1);
    // A point outside the surface, or on a surface that is not 32-bit, reads as 0.
    return pixel.empty() ? 0 : pixel[0];
}

}  // namespace gpu
