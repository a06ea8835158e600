#pragma once
// Frame interpolation's own records: what each draw of a frame was (its tag, shape, the
// matrices or constants that place it, and the positions its vertices had), the previous
// frame's records kept beside the current one, and the pairing Match made between them. All of
// it belongs to the render thread; MoveRing (before that thread starts) resets it.

#include <cstdint>
#include <string>
#include <vector>

#include "core/gpu/draws/tag_table.h"
#include "core/gpu/interp/interp.h"
#include "core/gpu/gpu_state.h"

namespace gpu::interp {

// The transform slots a fixed-function draw's positions go through: view, projection and the
// four world matrices.
constexpr uint32_t kPlacingSlots[6] = {kTransformView, kTransformProjection, kTransformWorld0,
                                       kTransformWorld0 + 1, kTransformWorld0 + 2,
                                       kTransformWorld0 + 3};
constexpr uint32_t kMatrixFloats = 6 * 16;
constexpr uint32_t kConstantFloats = 192 * 4;
// Vertices of one draw whose positions are kept (and can be moved): pre-transformed draws have
// no other way to move; larger draws, and those past the frame's share, are placed by their
// matrices or constants alone.
constexpr uint32_t kKeptVertices = 4096;
constexpr uint32_t kKeptObjectVertices = 1024;
constexpr uint32_t kKeptFrameVertices = 1u << 18;

enum class Kind : uint8_t {
    kFixed,        // the fixed-function stage transforms object positions by the matrices
    kScreen,       // pre-transformed positions: screen coordinates as stored
    kProgram,      // a guest vertex program places the vertices from its constants
};

enum class Pairing : uint8_t {
    kUntagged,  // no tag: drawn as recorded
    kNew,       // a tag the previous frame did not draw
    kChanged,   // the tag was drawn, but with another primitive, count or kind
    kMatched,   // blended towards its twin
};

struct DrawRecord {
    uint64_t tag = 0;
    uint32_t primitive = 0;
    uint32_t count = 0;
    uint32_t target = 0;        // render target's data word
    Kind kind = Kind::kFixed;
    bool indexed = false;
    int32_t matrices = -1;      // snapshot number in Frame::matrices (fixed-function draws)
    int32_t constants = -1;     // snapshot number in Frame::constants (program draws)
    uint32_t positions = 0;     // first of the kept positions (4 floats each) in Frame::positions
    uint32_t span = 0;          // vertices kept: lowest to highest vertex number; 0 = none
    uint32_t lowest_index = 0;  // an indexed draw's smallest index
    uint64_t vertex_hash = 0;   // of the kept positions (recording runs only)
    Pairing pairing = Pairing::kUntagged;
    int32_t twin = -1;          // draw number in the previous frame
    bool moves = false;         // matched and its kept positions differ from the twin's
};

struct Frame {
    std::vector<DrawRecord> draws;
    std::vector<float> matrices;   // kMatrixFloats per snapshot
    std::vector<float> constants;  // kConstantFloats per snapshot
    std::vector<float> positions;  // x, y, z, w per kept vertex
    uint32_t presented = 0;        // data word of the surface the frame was presented on
    void Clear();
};

// What one in-between picture did.
struct PassCounts {
    uint32_t blended = 0;  // matched draws whose matrices or constants were moved
    uint32_t moved = 0;    // matched draws whose vertices were moved
    uint32_t hidden = 0;   // new draws left out
    uint32_t as_new = 0;   // drawn as recorded: untagged, changed, or new and shown
    uint32_t stale = 0;    // replayed draws whose vertices differ from their recording's
};

// Guest memory the module writes its moved vertices and their buffer headers into.
struct MoveSpace {
    uint32_t vertices = 0;  // physically contiguous block
    uint32_t vertices_size = 0;
    uint32_t headers = 0;   // system memory block
    uint32_t headers_size = 0;
    uint32_t vertex_at = 0;  // next free byte of each
    uint32_t header_at = 0;
};

struct Module {
    Frame frames[2];
    uint32_t current = 0;  // frames[current] records; frames[current ^ 1] is the previous frame
    TagTable heads;         // previous frame's tag -> first unpaired draw with it, plus 1
    std::vector<uint32_t> next;  // previous frame's draw -> next draw with its tag, plus 1
    bool matched = false;   // Match ran for the frame being recorded
    bool cut = false;       // too few draws found their twin: pictures repeat the frame
    bool no_previous = false;
    uint32_t tagged = 0, found = 0, paired = 0, fresh = 0, changed = 0, vanished = 0;
    float fraction = 0.0f;
    PassCounts pass;
    std::vector<std::string> notes;  // per in-between picture of the frame last replayed
    MoveSpace space;
    uint64_t frame_number = 0;

    Frame& Now() { return frames[current]; }
    Frame& Previous() { return frames[current ^ 1]; }
};

// The render thread's module.
Module& TheModule();

// Operations a test of the render thread scripts in place of the module's own; a null entry
// leaves that operation to the module.
struct Script {
    Blended (*blend)(uint32_t draw, float fraction, State& state, Undo& undo) = nullptr;
    bool (*move_vertices)(uint32_t draw, float fraction, const Blended& blended, State& state,
                          uint32_t& first, Undo& undo) = nullptr;
    void (*hidden_draws)(float fraction, std::vector<uint32_t>& draws) = nullptr;
    void (*end_pass)(uint32_t pass) = nullptr;
    void (*draw)(const State& state, bool same_state, const Tag& tag, uint32_t primitive,
                 uint32_t first, uint32_t count, const uint8_t* indices) = nullptr;
};
// Puts a script in place (null: the module's own operations); set before the render thread
// starts and kept alive while it runs.
void UseScript(const Script* script);
// The script in place, or null.
const Script* CurrentScript();

// Pairs the recorded frame with the previous one (Match's work, also run for the trace).
void Pair(Module& m);

}  // namespace gpu::interp
