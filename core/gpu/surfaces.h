#pragma once
// Guest surfaces (render targets, depth buffers): their size and pitch, the linear formats
// they are stored in, and reads of their pixels from guest memory.

#include <cstdint>
#include <vector>

#include "runtime/d3d/gpu_state.h"

namespace gpu {

struct SurfaceExtent {
    uint32_t width = 0, height = 0, pitch = 0;  // pitch: bytes per row; 0 = none
    uint32_t bytes_per_pixel = 0;
};

// Width, height and pitch from the size word (width - 1 in bits 0-11, height - 1 in bits
// 12-23, pitch / 64 - 1 in bits 24-31), or from the format word's log2 sides when the size
// word is 0 (a swizzled surface, pitch width x bytes per pixel). All 0 for no surface or a
// format of unknown size.
SurfaceExtent SurfaceSize(const Surface& surface);

// The linear form of a colour or depth format (itself when it is linear already); 0 when the
// format has none.
uint32_t LinearColorFormat(uint32_t format);
uint32_t LinearDepthFormat(uint32_t format);

// Pixels of a linear 32-bit colour surface as 0xAARRGGBB words, row by row; the rectangle is
// clipped to the surface and to committed guest memory (pixels outside read as 0).
std::vector<uint32_t> ReadGuestRect(const Surface& surface, uint32_t x, uint32_t y,
                                    uint32_t width, uint32_t height);
uint32_t ReadGuestPoint(const Surface& surface, uint32_t x, uint32_t y);

}  // namespace gpu
