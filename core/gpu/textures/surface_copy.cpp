/*
 * Copies rectangles of pixels between guest surfaces held in guest memory. Read turns a surface's
 * words into a Pixels view and checks that its whole span is committed. CopySurfaceMemory checks
 * both views and the guest lists, then clips each rectangle. It gathers the rectangle into a
 * buffer through the source's Offset and scatters it through the destination's Offset.
 * ReadGuestRect and ReadGuestPoint read single list entries. The destination is marked dirty once,
 * after all rectangles.
 */
#include "core/gpu/textures/surface_copy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/gpu/draws/change.h"
#include "core/gpu/textures/surfaces.h"
#include "core/gpu/textures/texture_decode.h"
#include "core/gpu/textures/textures.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace gpu {

namespace {

// A surface's pixels as the copy addresses them.
struct Pixels {
    uint32_t address = 0;  // guest virtual address of the first byte
    uint32_t width = 0, height = 0;
    uint32_t bytes = 0;    // per pixel
    uint32_t pitch = 0;    // bytes per row; 0 for a swizzled surface
    uint64_t Span() const {
        return pitch ? uint64_t(pitch) * height : uint64_t(width) * height * bytes;
    }
    // A swizzled surface is addressed by texel index from SwizzleOffset, so a pixel's byte offset
    // is that index times the bytes per pixel.
    uint64_t Offset(uint32_t x, uint32_t y) const {
        return pitch ? uint64_t(y) * pitch + uint64_t(x) * bytes
                     : uint64_t(SwizzleOffset(x, y, 0, width, height, 1)) * bytes;
    }
};

bool Read(const Surface& surface, Pixels& out) {
    if (surface.header == 0) return false;
    const FormatInfo info = Format((surface.format >> 8) & 0xFF);
    if (!info.known || info.compressed || info.bytes == 0) return false;
    SurfaceSize(surface, out.width, out.height);
    if (out.width == 0 || out.height == 0) return false;
    out.bytes = info.bytes;
    // The data word is masked into the physical window, whatever virtual mapping it names.
    out.address = mem::kPhysicalWindow + (surface.data & (mem::kPhysicalSize - 1));
    if (surface.size != 0) {
        // The top byte of the size word is the pitch in 64-byte units, minus one: a top byte of 4
        // gives 320 bytes.
        out.pitch = ((surface.size >> 24) + 1) * 64;
        if (out.pitch < out.width * out.bytes) return false;
    }
    const uint64_t end = uint64_t(out.address) + out.Span();
    // The end is checked in 64 bits first, because Span is cast to 32 bits for IsCommitted and a
    // span crossing 4 GiB would otherwise wrap.
    return end <= (uint64_t(1) << 32) && mem::IsCommitted(out.address, uint32_t(out.Span()));
}

bool ListReadable(uint32_t address, uint32_t count, uint32_t entry) {
    const uint64_t bytes = uint64_t(count) * entry;
    return uint64_t(address) + bytes <= (uint64_t(1) << 32) &&
           mem::IsCommitted(address, uint32_t(bytes));
}

}  // namespace

GuestRect ReadGuestRect(uint32_t rects, uint32_t i) {
    GuestRect r;
    const uint64_t at = uint64_t(rects) + uint64_t(i) * 16;
    if (rects == 0 || at + 16 > (uint64_t(1) << 32) || !mem::IsCommitted(uint32_t(at), 16))
        return r;
    const uint8_t* base = kernel::g_base;
    r.x1 = kernel::Get32(base, uint32_t(at));
    r.y1 = kernel::Get32(base, uint32_t(at + 4));
    r.x2 = kernel::Get32(base, uint32_t(at + 8));
    r.y2 = kernel::Get32(base, uint32_t(at + 12));
    return r;
}

GuestPoint ReadGuestPoint(uint32_t points, uint32_t i) {
    GuestPoint p;
    const uint64_t at = uint64_t(points) + uint64_t(i) * 8;
    if (points == 0 || at + 8 > (uint64_t(1) << 32) || !mem::IsCommitted(uint32_t(at), 8))
        return p;
    p.x = kernel::Get32(kernel::g_base, uint32_t(at));
    p.y = kernel::Get32(kernel::g_base, uint32_t(at + 4));
    return p;
}

bool CopySurfaceMemory(const Surface& source, const Surface& destination, uint32_t count,
                       uint32_t rects, uint32_t points, std::vector<PlacedRect>* placed) {
    Pixels from, to;
    if (!Read(source, from) || !Read(destination, to) || from.bytes != to.bytes) return false;
    // A whole-surface copy runs the loop once, with the source's full rectangle placed at the
    // origin.
    const bool whole = count == 0 || rects == 0;
    if (!whole) {
        if (count > kMaxCopyRects || !ListReadable(rects, count, 16)) return false;
        if (points != 0 && !ListReadable(points, count, 8)) return false;
    }
    uint8_t* base = kernel::g_base;
    std::vector<uint8_t> row;
    const uint32_t n = whole ? 1 : count;
    for (uint32_t i = 0; i < n; ++i) {
        GuestRect r{0, 0, from.width, from.height};
        if (!whole) r = ReadGuestRect(rects, i);
        GuestPoint p{r.x1, r.y1};
        if (!whole && points != 0) p = ReadGuestPoint(points, i);
        // Clip to the source, then to the destination.
        const uint32_t x2 = std::min(r.x2, from.width), y2 = std::min(r.y2, from.height);
        // Example: a source of width 64, a rectangle from x 60 to 80, and point x 10 in a 40-wide
        // destination. x2 clips to 64, and w = min(4, 30) = 4.
        if (r.x1 >= x2 || r.y1 >= y2 || p.x >= to.width || p.y >= to.height) continue;
        const uint32_t w = std::min(x2 - r.x1, to.width - p.x);
        const uint32_t h = std::min(y2 - r.y1, to.height - p.y);
        // The rectangle is recorded after clipping to both surfaces; rectangles skipped as empty
        // are not recorded.
        if (placed != nullptr) placed->push_back({p.x, p.y, w, h});
        // Whole rectangle through a buffer: source and destination may overlap.
        const size_t line = size_t(w) * from.bytes;
        row.resize(line * h);
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* into = &row[y * line];
            // A linear source row is contiguous, so one memcpy reads it; a swizzled row is read
            // pixel by pixel.
            if (from.pitch) {
                std::memcpy(into, base + from.address + from.Offset(r.x1, r.y1 + y), line);
                continue;
            }
            for (uint32_t x = 0; x < w; ++x)
                std::memcpy(into + x * from.bytes,
                            base + from.address + from.Offset(r.x1 + x, r.y1 + y), from.bytes);
        }
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* out = &row[y * line];
            if (to.pitch) {
                std::memcpy(base + to.address + to.Offset(p.x, p.y + y), out, line);
                continue;
            }
            for (uint32_t x = 0; x < w; ++x)
                std::memcpy(base + to.address + to.Offset(p.x + x, p.y + y), out + x * to.bytes,
                            to.bytes);
        }
    }
    // The destination is marked dirty even when every rectangle was clipped away.
    MarkDirty(destination.header);
    return true;
}

}  // namespace gpu
