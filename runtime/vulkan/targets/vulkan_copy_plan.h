#pragma once
// The regions of a GPU copy between two targets, apart from any device: the guest's rectangles
// and points scaled to the images, clipped to both.
#include "core/gpu/textures/surface_copy.h"

#include <cstdint>
#include <vector>

namespace gpu::vkcopy {

struct Extent {
    uint32_t width = 0, height = 0;
};

struct Region {
    int32_t sx = 0, sy = 0;  // source offset
    int32_t dx = 0, dy = 0;  // destination offset
    uint32_t width = 0, height = 0;
};

// No rectangles: one region of the smaller extent per axis at the origins. Otherwise one region
// per rectangle: its corners times scale (truncated; right and bottom clamped to the source),
// placed at its point times scale (or at its own corner without points); a region that is
// empty or whose place lies outside the destination is dropped, and one that overhangs the
// destination is cut to fit.
std::vector<Region> Regions(Extent source, Extent destination, float scale,
                            const std::vector<GuestRect>& rects,
                            const std::vector<GuestPoint>* points);

}  // namespace gpu::vkcopy
