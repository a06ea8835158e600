/*
 * Maps swizzled colour and depth format numbers to their linear counterparts. It also works out a
 * surface's size in pixels from its size word or, when that word is zero, from the power-of-two
 * exponents in its format word.
 */
#include "core/gpu/textures/surfaces.h"

namespace gpu {

uint32_t LinearColorFormat(uint32_t format) {
    switch (format) {
    case 0x02: return 0x10;  // A1R5G5B5
    case 0x03: return 0x1C;  // X1R5G5B5
    case 0x04: return 0x1D;  // A4R4G4B4
    case 0x05: return 0x11;  // R5G6B5
    case 0x06: return 0x12;  // A8R8G8B8
    case 0x07: return 0x1E;  // X8R8G8B8
    case 0x3A: return 0x3F;  // A8B8G8R8
    case 0x3B: return 0x40;  // B8G8R8A8
    case 0x3C: return 0x41;  // R8G8B8A8
    default: return format;
    }
}

uint32_t LinearDepthFormat(uint32_t format) {
    switch (format) {
    case 0x2A: return 0x2E;
    case 0x2B: return 0x2F;
    case 0x2C: return 0x30;
    case 0x2D: return 0x31;
    default: return format;
    }
}

void SurfaceSize(const Surface& surface, uint32_t& width, uint32_t& height) {
    width = height = 0;
    if (surface.header == 0) return;
    if (surface.size != 0) {
        // The low 12 bits hold the width minus one and the next 12 bits the height minus one:
        // 0x1DF27F gives 640 x 480.
        width = (surface.size & 0xFFF) + 1;
        height = ((surface.size >> 12) & 0xFFF) + 1;
        return;
    }
    width = 1u << ((surface.format >> 20) & 0xF);
    height = 1u << ((surface.format >> 24) & 0xF);
}

}  // namespace gpu
