#pragma once
// The record that crosses from the game's threads to the render thread: a batch of commands,
// the bytes they point into, and the shaders their state patches bind.
//
// A state patch is a run of records in the byte buffer, back to back without padding: u32 byte
// offset into gpu::State, u32 length (a multiple of 4, at most 192), then that many bytes that
// replace the state's bytes at that offset.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/gpu/interp/interp.h"
#include "core/gpu/gpu_state.h"

namespace gpu::worker {

enum Kind : uint8_t {
    kPatch = 0,    // data: patch records; shader indices
    kDraw = 1,     // a primitive, b first, c count, d 1 with indices at data offset; tag
    kClear = 2,    // a rects, b flags, c colour, d stencil, e depth; data: the rectangles
    kCopy = 3,     // a rects, b source rects, c destination points; first, second
    kPresent = 4,  // first: the presented surface
    kRedisplay = 5,
    kSync = 6,        // a pixel data address, b x c the surface's size
    kRecordLate = 7,  // a pixel data address
    kFlush = 8,
    kGamma = 9,  // data offset: 768 bytes
    kClearReport = 10,
    kGetReport = 11,  // a report address
    kNote = 12,       // data offset: zero-terminated text
};

struct Cmd {
    uint8_t kind = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    uint32_t d = 0;
    float e = 0.0f;
    uint32_t data_offset = 0;
    uint32_t data_size = 0;
    int32_t vertex_shader = -1;  // index into the batch's vertex shaders; -1 = no change
    int32_t pixel_shader = -1;
    Surface first;
    Surface second;
    interp::Tag tag;
};

struct Batch {
    uint64_t sequence = 0;
    std::vector<Cmd> commands;
    std::vector<uint8_t> bytes;
    std::vector<std::shared_ptr<VertexShader>> vertex_shaders;
    std::vector<std::shared_ptr<PixelShader>> pixel_shaders;

    // Keeps the allocations for the next use.
    void Empty() {
        commands.clear();
        bytes.clear();
        vertex_shaders.clear();
        pixel_shaders.clear();
    }
};

// A draw hands the batch over once it holds this many commands. Each hand-over wakes the render
// thread, and the wake is a large part of a short draw's cost there: a batch holds a few hundred
// draws. Frame ends, read-backs, fences and flushes hand the batch over early.
constexpr size_t kBatchCommands = 256;

// A new batch, with room for what a batch of draws usually holds, so that the game's thread
// does not grow its arrays step by step while recording into it (render_worker_queue.cpp).
std::unique_ptr<Batch> NewBatch();

// Record header of a state patch.
constexpr size_t kPatchHeader = 8;
constexpr uint32_t kPatchMax = 192;

// The two shared pointers of gpu::State: no patch record may touch their bytes.
constexpr size_t kPointersAt = offsetof(State, vertex_shader);
constexpr size_t kPointersEnd = offsetof(State, vertex_constants);
static_assert(kPointersEnd == offsetof(State, pixel_shader) + 16);

inline bool TouchesPointers(size_t offset, size_t length) {
    return offset < kPointersEnd && offset + length > kPointersAt;
}

}  // namespace gpu::worker
