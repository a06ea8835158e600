#pragma once
// Frame interpolation: the records that travel with recorded draws, and the operations the
// render thread calls while it draws a frame again for the pictures in between.

#include <cstdint>
#include <string>
#include <vector>

namespace gpu {
struct State;
}  // namespace gpu

namespace gpu::interp {

// What a draw was, for matching it with its twin of the previous frame. 32 bytes.
struct Tag {
    uint64_t value = 0;
    uint32_t word0 = 0;
    uint32_t word1 = 0;
    uint8_t byte = 0;
    uint32_t trace_caller = 0;
    uint32_t trace_source = 0;
    uint32_t walk_caller = 0;
};
static_assert(sizeof(Tag) == 32);

// What one blended draw changed in the replay state, to put back after it.
struct Undo {
    struct Constant {
        uint32_t index = 0;
        float value[4] = {};
    };
    struct Matrix {
        uint32_t index = 0;
        float value[16] = {};
    };
    std::vector<Constant> constants;  // vertex constants as they were
    std::vector<Matrix> matrices;     // transforms as they were
    uint32_t stream = 16;             // stream whose header word changed; 16 = none
    uint32_t header = 0;              // that stream's header word
    uint32_t base_vertex = 0;
};

// What Blend found for one replayed draw: its twin in the previous frame and whether the draw
// stays out of the in-between picture.
struct Blended {
    int32_t twin = -1;  // draw number in the previous frame; -1 = no match
    bool hidden = false;
};

// The tag of the draw being submitted; zero outside a draw. Written by the Direct3D layer,
// copied into every recorded draw.
extern Tag g_draw_tag;

// Guest memory frame interpolation may use for its own vertex copies.
void MoveRing(uint32_t contiguous, uint32_t contiguous_size, uint32_t system,
              uint32_t system_size);
// Whether draws are traced even while frame generation is off.
bool Tracing();
// How many shown pictures this run keeps for inspection (XBE_INTERP_RECORD); 0 = none. While
// it is above 0, replayed draws are also checked against the vertices their recording saw.
uint32_t Recording();
// One draw of the frame being recorded; same_state: nothing that matters changed since the
// previous draw.
void Draw(const State& state, bool same_state, const Tag& tag, uint32_t primitive,
          uint32_t first, uint32_t count, const uint8_t* indices);
// The frame whose colour data lies at this physical address is about to be presented.
void Presented(uint32_t data);
// Pairs the frame's draws with those of the previous frame.
void Match();
// A replay pass at this fraction between the previous frame and this one begins / ends.
void BeginPass(float fraction);
void EndPass(uint32_t pass);
void EndFrame();
// Checks a replayed draw's vertices against what Draw saw (recording runs only).
void CheckVertices(uint32_t draw, const State& state, uint32_t primitive, uint32_t first,
                   uint32_t count, const uint8_t* indices);
// Moves the replayed draw's constants and matrices towards its twin; what it changes in state
// is saved in undo first.
Blended Blend(uint32_t draw, float fraction, State& state, Undo& undo);
// Moves the draw's vertices; true when it changed state (saved in undo) or first.
bool MoveVertices(uint32_t draw, float fraction, const Blended& blended, State& state,
                  uint32_t& first, Undo& undo);
// The draws (numbered from 0 in the frame's order, ascending) that stay out of the in-between
// picture at this fraction, decided once before its pass: the render thread leaves out these
// and no others, and the renderer knows them before it replays a run of the frame's draws whole.
void HiddenDraws(float fraction, std::vector<uint32_t>& draws);
// What in-between picture `pass` (0 = the first) of the frame just replayed blended: a short
// text for the kept-picture notes; empty when no such picture was made.
std::string Note(uint32_t pass);

}  // namespace gpu::interp
