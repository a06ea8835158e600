#pragma once
// The arithmetic of render targets, apart from any device: cache keys, sizes at the render
// scale, the guest row layout, the comparison of guest rows with the last read-back, the pixels
// of an incremental upload, the rows a read-back writes, and which idle targets the cache may
// let go.

#include "core/gpu/textures/surface_copy.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gpu::vktarget {

// Bytes from one guest row of a colour surface to the next: the row rounded up to 64 bytes.
inline uint32_t Pitch(uint32_t width) { return (width * 4 + 63) & ~63u; }

// Guest bytes a target covers: colour rows at Pitch, depth rows of width x 4 bytes.
uint32_t ByteSize(bool depth, uint32_t width, uint32_t height);

// The cache key: data address x 2, plus 1 for depth; a depth target whose size differs from
// the output size also carries its size, so that depth surfaces of two sizes at one address
// are two targets.
uint64_t Key(uint32_t address, bool depth, uint32_t width, uint32_t height,
             uint32_t output_width, uint32_t output_height);

// One side of the image at the render scale: rounded to nearest, at least 1.
uint32_t HostSide(uint32_t guest, float scale);

// The guest's data word (a physical address, or its address in the physical window) as the
// guest virtual address of the pixels.
uint32_t DataAddress(uint32_t data);

// Whether any of height guest rows (width x 4 bytes each, pitch bytes apart from rows) differs
// from the packed rows of snapshot.
bool RowsDiffer(const uint8_t* rows, const std::vector<uint8_t>& snapshot, uint32_t width,
                uint32_t height, uint32_t pitch);

// The pixels of an incremental upload: every guest pixel that differs from the snapshot is
// written into the snapshot and into pixels (packed, width x height x 4, zero elsewhere) with
// its colour and alpha 255. Returns the number of pixels that changed.
uint64_t ChangedPixels(const uint8_t* rows, std::vector<uint8_t>& snapshot, uint32_t width,
                       uint32_t height, uint32_t pitch, std::vector<uint8_t>& pixels);

// Packed pixels with an alpha of 255 in from go over the same pixels of into; into, when empty
// or of another size, starts as from.
void Overlay(std::vector<uint8_t>& into, const std::vector<uint8_t>& from);

// Copies height packed rows of width x 4 bytes into rows pitch bytes apart; the bytes between
// the end of a row and the next row are not touched.
void WriteRows(uint8_t* rows, const uint8_t* packed, uint32_t width, uint32_t height,
               uint32_t pitch);

// WriteRows, except that the pixels inside any of skip (rectangles in pixels; parts past the
// rows are ignored) keep what the rows hold.
void WriteRowsAround(uint8_t* rows, const uint8_t* packed, uint32_t width, uint32_t height,
                     uint32_t pitch, const std::vector<PlacedRect>& skip);

// WriteRowsAround, except that only pixels whose guest value still equals the record's (packed
// rows like packed) are written: a pixel the game changed since the record was taken keeps the
// game's value. Outside skip, the record takes the written pixels (and packed's value where
// the game's was kept, so that the game's pixel still differs from it).
void WriteRowsKept(uint8_t* rows, const uint8_t* packed, std::vector<uint8_t>& record,
                   uint32_t width, uint32_t height, uint32_t pitch,
                   const std::vector<PlacedRect>& skip);

// The runs of changed pixels (an alpha of 255) of an incremental upload's packed rows, one
// rectangle of one row each, at most limit + 1 of them (more than limit: there are more).
std::vector<PlacedRect> ChangedRuns(const std::vector<uint8_t>& pixels, uint32_t width,
                                    uint32_t height, size_t limit);

// The smallest rectangle holding every one of placed (all zero when there is none).
PlacedRect Bounds(const std::vector<PlacedRect>& placed);

// Whether [address, address + bytes) lies inside the 4 GiB guest space and is committed, so
// that the renderer may write guest memory there.
bool GuestWritable(uint32_t address, uint64_t bytes);

// A cached target as the eviction sees it.
struct Use {
    uint64_t key = 0;
    uint64_t last_use = 0;  // frame serial
    bool drawn = false;
};
// Most targets the cache keeps before it lets idle ones go.
constexpr size_t kTargetLimit = 64;
// Frames without use after which a target counts as idle.
constexpr uint64_t kIdleFrames = 8;
// The keys to let go so the cache holds at most limit targets: idle ones (unused for more than
// kIdleFrames), least recently used first, those the GPU did not draw before drawn ones.
// Targets in use are never chosen, so the cache may stay above the limit.
std::vector<uint64_t> Evict(std::vector<Use> uses, uint64_t frame, size_t limit = kTargetLimit);

}  // namespace gpu::vktarget
