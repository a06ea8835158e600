#pragma once
// Rectangle copies between guest surfaces in guest memory, and the guest's lists of
// rectangles and points that describe them.

#include <cstdint>
#include <vector>

#include "core/gpu/gpu_state.h"

namespace gpu {

// One entry of the guest's rectangle list: left, top, right, bottom (right and bottom
// exclusive), as the guest stored them.
struct GuestRect {
    uint32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct GuestPoint {
    uint32_t x = 0, y = 0;
};
// A rectangle of destination pixels a copy wrote: its corner and size, after clipping.
struct PlacedRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Entry i of a guest list of rectangles (16 bytes each) or points (8 bytes each). An entry
// outside committed memory or past the 4 GiB space reads as all zero, an empty rectangle.
GuestRect ReadGuestRect(uint32_t rects, uint32_t i);
GuestPoint ReadGuestPoint(uint32_t points, uint32_t i);

// The most rectangles one copy takes; a longer list is refused rather than walked.
constexpr uint32_t kMaxCopyRects = 4096;

// Copies `count` rectangles of the source surface to the destination (count 0 or no rectangle
// list: the whole source to the origin; no point list: each rectangle to its own position).
// Rectangles are clipped to both surfaces. Linear and swizzled surfaces may be mixed; both
// must have the same bytes per pixel and neither may be compressed. False, with nothing
// written, when a surface is missing, its format cannot be copied, its pixels or a list are
// not in committed memory, or the list is longer than kMaxCopyRects. placed, when given, has
// the destination rectangles written appended, in the order they were written (a later one may
// cover an earlier one).
bool CopySurfaceMemory(const Surface& source, const Surface& destination, uint32_t count,
                       uint32_t rects, uint32_t points,
                       std::vector<PlacedRect>* placed = nullptr);

}  // namespace gpu
