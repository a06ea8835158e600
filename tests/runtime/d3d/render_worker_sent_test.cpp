// What a draw sends without dirty masks: the bound resources (texture and palette headers,
// vertex streams, the two targets), the regions compared at every draw (index words, viewport,
// scissors, lights on, fog) and those compared once their writer marked them (the transforms
// drawing reads, material, lights). Each case changes exactly one word between two draws; the
// draw must record it, and the render thread's copy built from the recorded patches must hold
// it.
#include <cstring>
#include <utility>
#include <vector>

#include "tests/runtime/d3d/render_worker_kit.h"

namespace gpu::worker {
namespace {

using testing::Make;
using testing::NewHeader;
using testing::Records;

// The headers of one case: a fresh one for each binding, and a spare the changes point to.
struct Headers {
    uint32_t textures[4] = {};
    uint32_t palettes[4] = {};
    uint32_t streams[16] = {};
    uint32_t target = 0;
    uint32_t depth = 0;
    uint32_t spare = 0;
};

// How the word the case changed must reach the render thread.
enum class Sent {
    kValue,     // as it is in the state
    kCopyOf,    // a resource header: a copy of the new header in the copy ring
};

struct Change {
    const char* name;
    size_t offset;  // of the word in State
    Sent sent;
    void (*change)(State&, const Headers&);
};

// Stream formats whose high bits name a chip vertex array the draw reads.
constexpr uint32_t kReadFormat = 0x22;

const Change kChanges[] = {
    {"texture 0", offsetof(State, textures[0]), Sent::kCopyOf,
     [](State& s, const Headers& h) { s.textures[0] = h.spare; }},
    {"texture 3", offsetof(State, textures[3]), Sent::kCopyOf,
     [](State& s, const Headers& h) { s.textures[3] = h.spare; }},
    {"palette 1", offsetof(State, palettes[1]), Sent::kCopyOf,
     [](State& s, const Headers& h) { s.palettes[1] = h.spare; }},
    {"palette 3", offsetof(State, palettes[3]), Sent::kCopyOf,
     [](State& s, const Headers& h) { s.palettes[3] = h.spare; }},
    {"stream 0 header", offsetof(State, streams[0].header), Sent::kCopyOf,
     [](State& s, const Headers& h) { s.streams[0].header = h.spare; }},
    {"stream 15 header", offsetof(State, streams[15].header), Sent::kCopyOf,
     [](State& s, const Headers& h) { s.streams[15].header = h.spare; }},
    {"stream 0 stride", offsetof(State, streams[0].stride), Sent::kValue,
     [](State& s, const Headers&) { s.streams[0].stride = 36; }},
    {"stream 9 stride", offsetof(State, streams[9].stride), Sent::kValue,
     [](State& s, const Headers&) { s.streams[9].stride = 8; }},
    {"stream 6 format", offsetof(State, streams[6].format), Sent::kValue,
     [](State& s, const Headers&) { s.streams[6].format = 0x32; }},
    {"stream 15 format", offsetof(State, streams[15].format), Sent::kValue,
     [](State& s, const Headers&) { s.streams[15].format = 0x42; }},
    {"render target header", offsetof(State, render_target.header), Sent::kCopyOf,
     [](State& s, const Headers& h) { s.render_target.header = h.spare; }},
    {"render target data", offsetof(State, render_target.data), Sent::kValue,
     [](State& s, const Headers&) { s.render_target.data = 0x01200000; }},
    {"render target format", offsetof(State, render_target.format), Sent::kValue,
     [](State& s, const Headers&) { s.render_target.format = 0x12345; }},
    {"render target size", offsetof(State, render_target.size), Sent::kValue,
     [](State& s, const Headers&) { s.render_target.size = 0x777; }},
    {"depth target header", offsetof(State, depth_target.header), Sent::kCopyOf,
     [](State& s, const Headers& h) { s.depth_target.header = h.spare; }},
    {"depth target data", offsetof(State, depth_target.data), Sent::kValue,
     [](State& s, const Headers&) { s.depth_target.data = 0x01300000; }},
    {"depth target format", offsetof(State, depth_target.format), Sent::kValue,
     [](State& s, const Headers&) { s.depth_target.format = 0x6789; }},
    {"depth target size", offsetof(State, depth_target.size), Sent::kValue,
     [](State& s, const Headers&) { s.depth_target.size = 0x555; }},
};

uint32_t Word(const State& state, size_t offset) {
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(&state) + offset, 4);
    return word;
}

// Every binding of the state holds a header of its own; every stream is read by the draw.
State Bound(Headers& h) {
    State s;
    for (uint32_t i = 0; i < 4; ++i) {
        s.textures[i] = h.textures[i] = NewHeader(4, 0x1000 * (i + 1));
        s.palettes[i] = h.palettes[i] = NewHeader(6, 0x8000 + 0x100 * i);
    }
    for (uint32_t i = 0; i < 16; ++i) {
        h.streams[i] = NewHeader(1, 0x20000 + 0x1000 * i);
        s.streams[i] = {h.streams[i], 16, kReadFormat};
    }
    s.render_target = {h.target = NewHeader(3, 0x40000), 0x40000, 0x100, 0x200};
    s.depth_target = {h.depth = NewHeader(3, 0x80000), 0x80000, 0x300, 0x400};
    h.spare = NewHeader(4, 0x90000);
    return s;
}

// A draw after one changed binding records the change, and only the draw before it had
// already sent everything else: the render thread's state, patched record by record, ends up
// with the new word and no other difference.
TEST(RecordedBindings, EachChangedWordReachesTheRenderThread) {
    for (const Change& c : kChanges) {
        SCOPED_TRACE(c.name);
        auto backend = Make(std::make_unique<push_test::NullBackend>());
        Headers headers;
        State state = Bound(headers);
        backend->Draw(state, 4, 0, 3, nullptr);
        // The render thread's copy as the first draw left it.
        std::vector<uint8_t> render(sizeof(State));
        std::memcpy(render.data(), &backend->Sent(), sizeof(State));
        std::vector<uint8_t> initial(render);
        const uint32_t before = Word(backend->Sent(), c.offset);

        c.change(state, headers);
        const size_t first = backend->Current().commands.size();
        backend->Draw(state, 4, 0, 3, nullptr);
        const std::vector<Cmd>& cmds = backend->Current().commands;
        ASSERT_EQ(cmds.size(), first + 2) << "a patch and the draw";
        ASSERT_EQ(cmds[first].kind, kPatch);
        for (const testing::Record& r : Records(backend->Current(), cmds[first])) {
            ASSERT_LE(size_t(r.offset) + r.length, sizeof(State));
            std::memcpy(render.data() + r.offset, r.bytes.data(), r.length);
        }
        uint32_t got;
        std::memcpy(&got, render.data() + c.offset, 4);
        EXPECT_NE(got, before);
        if (c.sent == Sent::kValue) {
            EXPECT_EQ(got, Word(state, c.offset));
        } else {
            EXPECT_NE(got, headers.spare) << "the header goes as a copy";
            EXPECT_EQ(std::memcmp(mem::Base() + got, mem::Base() + headers.spare, 20), 0);
        }
        // Nothing else moved, and the patched copy is what the recorder holds as sent.
        std::memcpy(initial.data() + c.offset, &got, 4);
        const auto* sent = reinterpret_cast<const uint8_t*>(&backend->Sent());
        constexpr std::pair<size_t, size_t> kBlocks[] = {
            {offsetof(State, textures), offsetof(State, index_buffer)},
            {offsetof(State, render_target), offsetof(State, scissors)}};
        for (const auto& [from, to] : kBlocks) {
            EXPECT_EQ(std::memcmp(render.data() + from, initial.data() + from, to - from), 0);
            EXPECT_EQ(std::memcmp(render.data() + from, sent + from, to - from), 0);
        }
        backend->Flush();
    }
}

// The state regions without dirty masks: one word at each end of each region and some inside,
// with the region bit its writers mark (0: compared at every draw).
struct RegionWord {
    const char* name;
    size_t offset;
    uint64_t region = 0;
};

constexpr size_t Matrix(uint32_t slot, uint32_t word) {
    return offsetof(State, transforms) + 64 * size_t(slot) + 4 * word;
}

const RegionWord kRegionWords[] = {
    {"index buffer", offsetof(State, index_buffer)},
    {"index data", offsetof(State, index_data)},
    {"base vertex", offsetof(State, base_vertex)},
    {"vertex shader handle", offsetof(State, vertex_shader_handle)},
    {"viewport x", offsetof(State, viewport.x)},
    {"viewport max z", offsetof(State, viewport.max_z)},
    {"scissor count", offsetof(State, scissors.count)},
    {"scissor 7 bottom", offsetof(State, scissors.rects[7].y2)},
    {"view matrix first", Matrix(2, 0), kRegionViewProjection},
    {"projection matrix last", Matrix(3, 15), kRegionViewProjection},
    {"texture 0 matrix first", Matrix(16, 0), kRegionTextureMatrices},
    {"texture 3 matrix last", Matrix(19, 15), kRegionTextureMatrices},
    {"world matrix first", Matrix(256, 0), kRegionWorld},
    {"world matrix last", Matrix(256, 15), kRegionWorld},
    {"material diffuse", offsetof(State, material.diffuse[0]), kRegionMaterialLights},
    {"light 0 type", offsetof(State, lights[0].type), kRegionMaterialLights},
    {"light 4 range", offsetof(State, lights[4].range), kRegionMaterialLights},
    {"light 7 phi", offsetof(State, lights[7].phi), kRegionMaterialLights},
    {"light enable", offsetof(State, light_enable)},
    {"screen offset", offsetof(State, screen_offset[1])},
    {"depth max", offsetof(State, depth_max)},
    {"fog mode", offsetof(State, fog_mode)},
    {"fog scale", offsetof(State, fog_scale)},
    {"raw factor", offsetof(State, factor_raw)},
};

TEST(RecordedRegions, EachChangedWordReachesTheRenderThread) {
    auto backend = Make(std::make_unique<push_test::NullBackend>());
    State state;
    backend->Draw(state, 4, 0, 3, nullptr);
    std::vector<uint8_t> render(sizeof(State));
    std::memcpy(render.data(), &backend->Sent(), sizeof(State));
    auto* bytes = reinterpret_cast<uint8_t*>(&state);
    for (const RegionWord& c : kRegionWords) {
        SCOPED_TRACE(c.name);
        const uint32_t changed = Word(state, c.offset) ^ 0x3F5A5A01u;
        std::memcpy(bytes + c.offset, &changed, 4);
        if (c.region != 0) MarkRegions(state, c.region);
        const size_t first = backend->Current().commands.size();
        backend->Draw(state, 4, 0, 3, nullptr);
        const std::vector<Cmd>& cmds = backend->Current().commands;
        ASSERT_EQ(cmds.size(), first + 2) << "a patch and the draw";
        ASSERT_EQ(cmds[first].kind, kPatch);
        const std::vector<uint8_t> before(render);
        for (const testing::Record& r : Records(backend->Current(), cmds[first])) {
            ASSERT_LE(size_t(r.offset) + r.length, sizeof(State));
            std::memcpy(render.data() + r.offset, r.bytes.data(), r.length);
        }
        uint32_t got;
        std::memcpy(&got, render.data() + c.offset, 4);
        EXPECT_EQ(got, changed);
        // Only the changed word differs from the copy before the draw.
        std::vector<uint8_t> expected(before);
        std::memcpy(expected.data() + c.offset, &changed, 4);
        EXPECT_TRUE(expected == render);
    }
    backend->Flush();
}

}  // namespace
}  // namespace gpu::worker
