/*
 * Does the device-free arithmetic of render targets: cache keys, guest byte sizes, host sides at
 * the render scale, and the byte work between guest rows (Pitch apart) and packed rows of width x
 * 4 bytes. On an incremental upload, ChangedPixels finds the pixels the CPU changed against a
 * snapshot and marks each with an alpha of 255; Overlay and ChangedRuns read only that mark, and
 * Bounds encloses the runs. Read-backs go back through WriteRows, WriteRowsAround or
 * WriteRowsKept, the last also keeping the record in step. Evict chooses idle keys from a list of
 * uses; no function keeps state between calls.
 */
#include "runtime/vulkan/targets/vulkan_target_plan.h"

#include "core/mem/mem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gpu::vktarget {

uint32_t ByteSize(bool depth, uint32_t width, uint32_t height) {
    // For width 100 and height 10, a colour row of 400 bytes rounds up to 448, giving 4480 bytes;
    // depth gives 4000.
    return (depth ? width * 4 : Pitch(width)) * height;
}

uint64_t Key(uint32_t address, bool depth, uint32_t width, uint32_t height,
             uint32_t output_width, uint32_t output_height) {
    // Doubling frees bit 0 for depth, so colour and depth at one address differ: 0x1000 as depth
    // gives 0x2001.
    uint64_t key = uint64_t(address) * 2 + (depth ? 1 : 0);
    // Width goes in at bit 34 and height at bit 48, above the doubled address, so a 640x480 depth
    // surface and an output-sized one at the same address get two keys.
    if (depth && (width != output_width || height != output_height))
        key += (uint64_t(width) << 34) | (uint64_t(height) << 48);
    return key;
}

uint32_t HostSide(uint32_t guest, float scale) {
    // Guest 640 at scale 1.5 gives 960; guest 1 at scale 0.25 rounds to 0 and is raised to 1.
    const double side = std::round(double(guest) * double(scale));
    return side < 1 ? 1 : uint32_t(side);
}

uint32_t DataAddress(uint32_t data) {
    // The masked offset of the data word is added to the window base.
    return mem::kPhysicalWindow + (data & (mem::kPhysicalSize - 1));
}

bool RowsDiffer(const uint8_t* rows, const std::vector<uint8_t>& snapshot, uint32_t width,
                uint32_t height, uint32_t pitch) {
    const size_t row = size_t(width) * 4;
    // A snapshot too short to hold every row, an empty one included, counts as different.
    if (snapshot.size() < row * height) return true;
    for (uint32_t y = 0; y < height; ++y) {
        if (std::memcmp(rows + size_t(y) * pitch, snapshot.data() + y * row, row) != 0)
            return true;
    }
    return false;
}

uint64_t ChangedPixels(const uint8_t* rows, std::vector<uint8_t>& snapshot, uint32_t width,
                       uint32_t height, uint32_t pitch, std::vector<uint8_t>& pixels) {
    const size_t row = size_t(width) * 4;
    // Unchanged pixels stay all zero, so their alpha of 0 keeps them out of Overlay and
    // ChangedRuns.
    pixels.assign(row * height, 0);
    uint64_t changed = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* guest = rows + size_t(y) * pitch;
        uint8_t* kept = snapshot.data() + y * row;
        uint8_t* out = pixels.data() + y * row;
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = size_t(x) * 4;
            if (std::memcmp(guest + i, kept + i, 4) == 0) continue;
            // The snapshot takes the guest's full pixel, while the output forces alpha 255 as the
            // changed mark.
            std::memcpy(kept + i, guest + i, 4);
            std::memcpy(out + i, guest + i, 3);
            out[i + 3] = 255;
            ++changed;
        }
    }
    return changed;
}

void Overlay(std::vector<uint8_t>& into, const std::vector<uint8_t>& from) {
    if (from.empty()) return;
    // A size mismatch means another picture: from replaces into whole, its unmarked zeros
    // included.
    if (into.size() != from.size()) {
        into = from;
        return;
    }
    for (size_t i = 0; i + 3 < from.size(); i += 4)
        if (from[i + 3] == 255) std::memcpy(into.data() + i, from.data() + i, 4);
}

void WriteRows(uint8_t* rows, const uint8_t* packed, uint32_t width, uint32_t height,
               uint32_t pitch) {
    const size_t row = size_t(width) * 4;
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(rows + size_t(y) * pitch, packed + y * row, row);
}

namespace {
// The [from, to) columns of row y that the rectangles of skip cover, sorted.
void SkippedSpans(const std::vector<PlacedRect>& skip, uint32_t y, uint32_t width,
                  std::vector<std::pair<uint32_t, uint32_t>>& spans) {
    spans.clear();
    for (const PlacedRect& r : skip) {
        // The y - r.y form avoids overflowing r.y + r.height.
        if (y < r.y || y - r.y >= r.height || r.x >= width) continue;
        // The end is clamped to width in 64 bits, so r.x + r.width cannot wrap.
        spans.emplace_back(r.x, uint32_t(std::min<uint64_t>(uint64_t(r.x) + r.width, width)));
    }
    std::sort(spans.begin(), spans.end());
}
}  // namespace

void WriteRowsAround(uint8_t* rows, const uint8_t* packed, uint32_t width, uint32_t height,
                     uint32_t pitch, const std::vector<PlacedRect>& skip) {
    if (skip.empty()) return WriteRows(rows, packed, width, height, pitch);
    std::vector<std::pair<uint32_t, uint32_t>> kept;  // [from, to) columns of one row
    for (uint32_t y = 0; y < height; ++y) {
        SkippedSpans(skip, y, width, kept);
        uint8_t* row = rows + size_t(y) * pitch;
        const uint8_t* from = packed + size_t(y) * width * 4;
        uint32_t x = 0;
        // Overlapping spans are handled by max: with width 10 and spans [2,4) and [3,6), columns
        // 0-2 are copied, x becomes 4 then 6, and 6-10 are copied after.
        for (const auto& [begin, end] : kept) {
            if (begin > x) std::memcpy(row + size_t(x) * 4, from + size_t(x) * 4,
                                       size_t(begin - x) * 4);
            x = std::max(x, end);
        }
        if (x < width) std::memcpy(row + size_t(x) * 4, from + size_t(x) * 4, size_t(width - x) * 4);
    }
}

void WriteRowsKept(uint8_t* rows, const uint8_t* packed, std::vector<uint8_t>& record,
                   uint32_t width, uint32_t height, uint32_t pitch,
                   const std::vector<PlacedRect>& skip) {
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    // Pixels [x, end) of row y: each goes in where the game left the recorded value.
    const auto put = [&](uint32_t y, uint32_t x, uint32_t end) {
        uint8_t* row = rows + size_t(y) * pitch;
        const uint8_t* from = packed + size_t(y) * width * 4;
        uint8_t* known = record.data() + size_t(y) * width * 4;
        const size_t bytes = size_t(end - x) * 4;
        const size_t at = size_t(x) * 4;
        // When the whole span still equals the record, one copy covers it; otherwise each pixel is
        // checked alone.
        if (std::memcmp(row + at, known + at, bytes) == 0) {
            std::memcpy(row + at, from + at, bytes);  // the game wrote nothing here since
        } else {
            for (size_t i = at; i < at + bytes; i += 4)
                if (std::memcmp(row + i, known + i, 4) == 0) std::memcpy(row + i, from + i, 4);
        }
        // The record takes packed even where the game's pixel was kept, so that pixel keeps
        // differing from it.
        std::memcpy(known + at, from + at, bytes);
    };
    for (uint32_t y = 0; y < height; ++y) {
        SkippedSpans(skip, y, width, spans);
        uint32_t x = 0;
        for (const auto& [begin, end] : spans) {
            if (begin > x) put(y, x, begin);
            x = std::max(x, end);
        }
        if (x < width) put(y, x, width);
    }
}

std::vector<PlacedRect> ChangedRuns(const std::vector<uint8_t>& pixels, uint32_t width,
                                    uint32_t height, size_t limit) {
    std::vector<PlacedRect> runs;
    if (pixels.size() < size_t(width) * height * 4) return runs;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width;) {
            if (row[size_t(x) * 4 + 3] != 255) {
                ++x;
                continue;
            }
            uint32_t end = x + 1;
            while (end < width && row[size_t(end) * 4 + 3] == 255) ++end;
            runs.push_back({x, y, end - x, 1});
            // Stopping at limit + 1 runs tells the caller there are more than limit.
            if (runs.size() > limit) return runs;
            x = end;
        }
    }
    return runs;
}

PlacedRect Bounds(const std::vector<PlacedRect>& placed) {
    if (placed.empty()) return {};
    uint32_t x1 = UINT32_MAX, y1 = UINT32_MAX, x2 = 0, y2 = 0;
    for (const PlacedRect& r : placed) {
        x1 = std::min(x1, r.x);
        y1 = std::min(y1, r.y);
        x2 = std::max(x2, r.x + r.width);
        y2 = std::max(y2, r.y + r.height);
    }
    // Rects {2,1,3,1} and {0,4,1,2} give x 0..5 and y 1..6, so {0,1,5,5}.
    return {x1, y1, x2 - x1, y2 - y1};
}

bool GuestWritable(uint32_t address, uint64_t bytes) {
    if (bytes == 0) return true;
    if (uint64_t(address) + bytes > (uint64_t(1) << 32)) return false;
    // IsCommitted takes a 32-bit size: look at the range in pieces.
    uint64_t done = 0;
    while (done < bytes) {
        // Pieces of 1 GiB each fit IsCommitted's 32-bit size.
        const uint64_t piece = std::min<uint64_t>(bytes - done, 0x40000000);
        if (!mem::IsCommitted(uint32_t(address + done), uint32_t(piece))) return false;
        done += piece;
    }
    return true;
}

std::vector<uint64_t> Evict(std::vector<Use> uses, uint64_t frame, size_t limit) {
    std::vector<uint64_t> out;
    if (uses.size() <= limit) return out;
    std::vector<Use> idle;
    for (const Use& u : uses) {
        // The frame > last_use test keeps the unsigned subtraction from wrapping; with last_use
        // 10, frame 18 is not idle but frame 19 is.
        if (frame > u.last_use && frame - u.last_use > kIdleFrames) idle.push_back(u);
    }
    std::stable_sort(idle.begin(), idle.end(), [](const Use& a, const Use& b) {
        // Undrawn targets come first, then the least recently used; the stable sort keeps input
        // order among ties.
        if (a.drawn != b.drawn) return !a.drawn;
        return a.last_use < b.last_use;
    });
    // With 70 uses, limit 64 and 10 idle, the first 6 idle keys are chosen.
    size_t count = uses.size();
    for (const Use& u : idle) {
        if (count <= limit) break;
        out.push_back(u.key);
        --count;
    }
    return out;
}

}  // namespace gpu::vktarget
