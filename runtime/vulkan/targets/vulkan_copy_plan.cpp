/*
 * Turns a copy's optional guest rectangles and points into image-space regions for a Vulkan copy,
 * using only the two extents and the render scale.
 */
#include "runtime/vulkan/targets/vulkan_copy_plan.h"

#include <algorithm>

namespace gpu::vkcopy {

std::vector<Region> Regions(Extent source, Extent destination, float scale,
                            const std::vector<GuestRect>& rects,
                            const std::vector<GuestPoint>* points) {
    std::vector<Region> regions;
    if (rects.empty()) {
        Region r;
        r.width = std::min(source.width, destination.width);
        r.height = std::min(source.height, destination.height);
        if (r.width > 0 && r.height > 0) regions.push_back(r);
        return regions;
    }
    // Converting to uint64_t truncates, so at scale 1.5 a coordinate of 3 becomes 4.
    const auto scaled = [scale](uint32_t v) { return uint64_t(double(v) * scale); };
    for (size_t i = 0; i < rects.size(); ++i) {
        const GuestRect& g = rects[i];
        const uint64_t left = scaled(g.x1), top = scaled(g.y1);
        const uint64_t right = std::min<uint64_t>(scaled(g.x2), source.width);
        const uint64_t bottom = std::min<uint64_t>(scaled(g.y2), source.height);
        // points is indexed like rects, so when given it needs at least rects.size() entries.
        const uint64_t dx = points != nullptr ? scaled((*points)[i].x) : left;
        const uint64_t dy = points != nullptr ? scaled((*points)[i].y) : top;
        // Tested after clamping, so a rectangle starting at or past the source's edge is dropped
        // here.
        if (right <= left || bottom <= top) continue;
        if (dx >= destination.width || dy >= destination.height) continue;
        Region r;
        r.sx = int32_t(left);
        r.sy = int32_t(top);
        r.dx = int32_t(dx);
        r.dy = int32_t(dy);
        // The check above keeps dx below the destination width, so this never underflows: width
        // 100, dx 90 and a 30-wide source span give 10.
        r.width = uint32_t(std::min<uint64_t>(right - left, destination.width - dx));
        r.height = uint32_t(std::min<uint64_t>(bottom - top, destination.height - dy));
        regions.push_back(r);
    }
    return regions;
}

}  // namespace gpu::vkcopy
