#pragma once
// Inside the Direct3D layer: the push-buffer walker, its state and the draws it makes.
//
// Walk(end) reads the chip commands from where the last walk stopped (g_walk) up to end,
// following jumps, calls and returns, and mirrors every chip method into the live gpu::State:
// a value that changes sets its dirty bit, so the threaded backend sends small patches.
// Begin/end pairs become draws through BackendDraw. Everything here is guarded by d3d::Lock
// except g_walk, which SetDrawHidden reads without it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/gpu/records/records.h"
#include "core/gpu/backend.h"
#include "runtime/d3d/device/gfxhle.h"
#include "core/gpu/gpu_state.h"

namespace d3d {

// The game's own Direct3D data at fixed guest addresses.
constexpr uint32_t kPutPointer = 0x547540;    // u32: where the game has written up to
constexpr uint32_t kRenderStates = 0x5499F8;  // u32 per render state, by state number
constexpr uint32_t kStageStates = 0x547330;   // u32 per texture stage (128 bytes) and state

// Chip methods below this are registers of gpu::State::methods; the rest are skipped.
constexpr uint32_t kMethodSpace = 0x2000;

// Vertices that are not in guest memory go through the up ring: 4 MiB in two halves, each draw
// taking one block of at most 2 MiB. The draw collections of a begin/end pair hold at most one
// block's worth each.
constexpr uint32_t kUpRingSize = 0x400000;
constexpr uint32_t kUpBlockMax = 0x200000;

// The walker's own state. g_walk == 0 means no push buffer is known yet (the device sets it).
extern std::atomic<uint32_t> g_walk;
extern uint32_t g_scratch_push;  // the main push region, where the game appends commands
extern uint32_t g_scratch_size;
extern gpu::Backend* g_backend;  // null before the device exists
extern DrawTag g_tag;
// Draws are dropped while set. SetDrawHidden stores it without the lock when nothing is left to
// walk, while a walk on another thread may be reading it.
extern std::atomic<bool> g_hidden;

// The draw collection of the open begin/end pair (g_im_prim 0: none open).
extern uint32_t g_im_prim;
extern uint32_t g_im_mask;                 // bit a: immediate attribute a was written
extern float g_im_attr[16][4];             // the current immediate vertex
extern std::vector<float> g_im_vertices;   // complete immediate vertices, 64 floats each
extern std::vector<uint32_t> g_im_raw;     // words of an inline vertex array
extern std::vector<uint16_t> g_im_indices; // inline indices
struct Range {
    uint32_t first;
    uint32_t count;
};
extern std::vector<Range> g_im_ranges;
// A collection of the open pair outgrew one up-ring block: its draw is dropped.
extern bool g_im_overflow;
// While an end is handled: the guest address of the end command when it lies outside the
// main region, else 0.
extern uint32_t g_draw_at;
// Set while DrawUp's draw is submitted.
extern bool g_lod_up;
// Which push buffer and caller the current draws come from (for the level-of-detail trace).
extern uint32_t g_lod_source;
extern uint32_t g_lod_caller;
extern uint32_t g_walked;

// The chip's vertex program store and its constant pointer.
constexpr uint32_t kProgramSlots = 136;
extern uint32_t g_prog[kProgramSlots][4];
extern uint32_t g_prog_load;
extern uint32_t g_prog_start;
extern bool g_chip_program;  // a chip program was loaded since the last Direct3D vertex shader
extern bool g_chip_dirty;    // cleared by every program upload
extern uint32_t g_vs_const_reg;

// The push buffer set the specular enable itself, and to what.
extern bool g_spec_raw;
extern uint32_t g_spec_value;

// The current pixel shader handle (0: none) and whether its definition has a final combiner;
// kept by the pixel shader replacements, read by ApplyFlush.
extern uint32_t g_ps_handle;
extern bool g_ps_final;

// Walks the push buffer from g_walk to end; afterwards g_walk == end unless the walk bailed out
// (no push buffer yet, end below g_walk, or end past the main region). Caller holds the lock.
void Walk(uint32_t end);
// The put pointer the game has written.
uint32_t PutPointer();

// One chip method with its value; first is the header's first method and at the guest address
// of the data word.
void Method(uint32_t method, uint32_t value, uint32_t first, uint32_t at);

// Opens a begin/end pair of the primitive with empty collections.
void BeginPair(uint32_t prim);
// Draws of the begin/end pair: the end of a pair (method 0x17FC with 0), and the draw of the
// collected immediate vertices.
void EndPair();
void EndPrimitive();
// An inline vertex array of bytes (a multiple of 4) with the current vertex shader or FVF;
// false when the vertex size does not divide the bytes and nothing was drawn.
bool DrawInlineArray(uint32_t prim, const uint32_t* words, uint32_t bytes);
// The current vertex size: stream 0's stride of the vertex shader, or the FVF's vertex size.
uint32_t VertexBytes();
// The vertex count of the whole primitives among count vertices.
uint32_t WholePrimitives(uint32_t prim, uint32_t count);
// Vertices in host memory: copied into the up ring and drawn as stream 0.
void DrawUp(uint32_t prim, uint32_t count, const void* data, uint32_t stride);

// One draw with the current state (indices: host pointer of count 16-bit indices, or null).
void BackendDraw(uint32_t prim, uint32_t first, uint32_t count, const uint16_t* indices);

// Copies the game's deferred render states and texture-stage states into the state.
void SyncDeferred();
// The game's deferred-state flush: fog and specular (0x2000), the push buffer's specular
// enable forgotten (0x1000), the raw-combiner marker dropped (0x800).
void ApplyFlush(uint32_t flags);

// The raw-combiner marker: a pixel shader meaning "the combiner registers in methods describe
// the pixel stage".
const std::shared_ptr<gpu::PixelShader>& RawCombiner();

// Stderr diagnostics, switched by XBE_TRACE_WALK, XBE_NO_WALK_JUMPS and XBE_DUMP_METHODS (each
// read once).
bool TraceWalk();
bool FollowJumps();
bool DumpMethods();
// Notes the method for XBE_DUMP_METHODS (first sight, streams, live registers).
void NoteMethod(uint32_t method, uint32_t value);
// Keeps the method in the ring of recent raw methods (XBE_DUMP_METHODS only).
void RingMethod(uint32_t method, uint32_t value);
// Prints the draw with the ring of recent raw methods and empties it (XBE_DUMP_METHODS only).
void RawDump(const char* name, uint32_t handle, uint32_t prim, uint32_t count);

}  // namespace d3d
