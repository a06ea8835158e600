// The recording side: which patch records and commands each call leaves in the batch.
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/runtime/d3d/render_worker_kit.h"

namespace gpu::worker {
namespace {

using testing::Make;
using testing::Records;

struct Recorder : ::testing::Test {
    std::unique_ptr<Threaded> backend = Make(std::make_unique<push_test::NullBackend>());
    State state;

    // The default state equals what the render thread starts with: nothing to send.
    void SetUp() override { backend->Draw(state, 4, 0, 3, nullptr); }
    // The destructor waits half a second at most: let the thread finish first.
    void TearDown() override { backend->Flush(); }
    const worker::Batch& Current() const { return backend->Current(); }
    std::vector<Cmd> Commands() const { return Current().commands; }
};

// A span the patch must hold: its offset in State and its length in bytes.
struct Span {
    size_t offset;
    uint32_t length;
};

struct Change {
    const char* name;
    void (*change)(State&);
    std::vector<Span> records;  // in the order recorded
};

constexpr size_t kRenderAt = offsetof(State, render_states);
constexpr size_t kVertexAt = offsetof(State, vertex_constants);
constexpr size_t kPixelAt = offsetof(State, pixel_constants);
constexpr size_t kStagesAt = offsetof(State, texture_states);
constexpr size_t kViewAt = offsetof(State, transforms) + 2 * 64;
constexpr size_t kWorldAt = offsetof(State, transforms) + 256 * 64;
constexpr size_t kMaterialAt = offsetof(State, material);

const Change kChanges[] = {
    {"render state 100",
     [](State& s) {
         s.render_states[100] = 5;
         s.render_dirty |= 1 << 6;
     },
     {{kRenderAt + 400, 4}}},
    {"vertex constant 9",
     [](State& s) {
         s.vertex_constants[9][1] = 2.5f;
         s.vertex_dirty |= 1 << 2;
     },
     {{kVertexAt + 9 * 16 + 4, 4}}},
    {"method 0x0304 (chunk 6)",
     [](State& s) {
         s.methods[0x304 / 4] = 7;
         s.method_dirty |= 1ull << 6;
     },
     {{0x304, 4}}},
    {"pixel constant 5",
     [](State& s) {
         s.pixel_constants[5][3] = 1.0f;
         s.pixel_dirty |= 2;
     },
     {{kPixelAt + 5 * 16 + 12, 4}}},
    {"texture stage 2 state 20",
     [](State& s) {
         s.texture_states[2][20] = 3;
         s.texture_dirty |= 4;
     },
     {{kStagesAt + 2 * 128 + 80, 4}}},
    {"viewport, no dirty bit", [](State& s) { s.viewport.width = 320; },
     {{offsetof(State, viewport.width), 4}}},
    // The setters' regions, each sent once its writer marked it.
    {"view matrix, its region marked",
     [](State& s) {
         s.transforms[kTransformView][0] = 3.0f;
         MarkRegions(s, kRegionViewProjection);
     },
     {{kViewAt, 4}}},
    {"projection matrix, its region marked",
     [](State& s) {
         s.transforms[kTransformProjection][15] = 3.0f;
         MarkRegions(s, kRegionViewProjection);
     },
     {{kViewAt + 64 + 60, 4}}},
    {"texture 3 matrix, its region marked",
     [](State& s) {
         s.transforms[19][2] = 4.0f;
         MarkRegions(s, kRegionTextureMatrices);
     },
     {{kViewAt + (19 - 2) * 64 + 8, 4}}},
    {"world matrix, its region marked",
     [](State& s) {
         s.transforms[256][5] = 1.0f;
         MarkRegions(s, kRegionWorld);
     },
     {{kWorldAt + 20, 4}}},
    {"material power, its region marked",
     [](State& s) {
         s.material.power = 8.0f;
         MarkRegions(s, kRegionMaterialLights);
     },
     {{offsetof(State, material.power), 4}}},
    {"light 7 phi, its region marked",
     [](State& s) {
         s.lights[7].phi = 0.25f;
         MarkRegions(s, kRegionMaterialLights);
     },
     {{offsetof(State, lights[7].phi), 4}}},
    // Two words of one 64-byte piece: one record from the first to the last.
    {"render states 97 and 99",
     [](State& s) {
         s.render_states[97] = 1;
         s.render_states[99] = 2;
         s.render_dirty |= 1 << 6;
     },
     {{kRenderAt + 388, 12}}},
    {"first and last word of a piece",
     [](State& s) {
         s.methods[0x300 / 4] = 1;
         s.methods[0x33C / 4] = 2;
         s.method_dirty |= 1ull << 6;
     },
     {{0x300, 64}}},
    // Words of two pieces in two chunks (32 methods each): a record each, in order.
    {"methods 0x0204 and 0x03FC (chunks 4 and 7)",
     [](State& s) {
         s.methods[0x204 / 4] = 3;
         s.methods[0x3FC / 4] = 4;
         s.method_dirty |= (1ull << 4) | (1ull << 7);
     },
     {{0x204, 4}, {0x3FC, 4}}},
    {"world matrix word 15 and material diffuse",
     [](State& s) {
         s.transforms[256][15] = 2.0f;
         s.material.diffuse[0] = 0.5f;
         MarkRegions(s, kRegionWorld | kRegionMaterialLights);
     },
     {{kWorldAt + 60, 4}, {kMaterialAt, 4}}},
    // The short last piece of a region.
    {"render state 165, the region's last word",
     [](State& s) {
         s.render_states[165] = 9;
         s.render_dirty |= 1 << 10;
     },
     {{kRenderAt + 660, 4}}},
    // A word of the chunk that was sent before is not sent again.
    {"render state 101 beside the unchanged 100",
     [](State& s) {
         s.render_states[101] = 6;
         s.render_dirty |= 1 << 6;
     },
     {{kRenderAt + 404, 4}}},
};

// One change sends only the words that changed: a record per differing 64-byte piece, from its
// first differing word to its last.
TEST_F(Recorder, AChangeSendsOnlyItsChangedWords) {
    for (const Change& c : kChanges) {
        SCOPED_TRACE(c.name);
        const size_t before = Commands().size();
        c.change(state);
        backend->Draw(state, 4, 0, 3, nullptr);
        const std::vector<Cmd> cmds = Commands();
        ASSERT_EQ(cmds.size(), before + 2);
        const Cmd& patch = cmds[before];
        EXPECT_EQ(patch.kind, kPatch);
        const auto records = Records(Current(), patch);
        ASSERT_EQ(records.size(), c.records.size());
        uint32_t size = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].offset, c.records[i].offset) << "record " << i;
            ASSERT_EQ(records[i].length, c.records[i].length) << "record " << i;
            EXPECT_EQ(std::memcmp(records[i].bytes.data(),
                                  reinterpret_cast<const uint8_t*>(&state) + records[i].offset,
                                  records[i].length),
                      0);
            size += 8 + records[i].length;
        }
        EXPECT_EQ(patch.data_size, size);
        // What the recorder holds as sent is the state again, region by region.
        constexpr std::pair<size_t, size_t> kRegions[] = {
            {0, offsetof(State, method_dirty)},
            {kRenderAt, offsetof(State, render_dirty)},
            {kStagesAt, offsetof(State, texture_dirty)},
            {kVertexAt, offsetof(State, vertex_dirty)},
            {kPixelAt, offsetof(State, pixel_dirty)},
            {offsetof(State, viewport), offsetof(State, region_dirty)}};
        for (const auto& [from, to] : kRegions)
            EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&backend->Sent()) + from,
                                  reinterpret_cast<const uint8_t*>(&state) + from, to - from),
                      0)
                << "region at " << from;
        EXPECT_EQ(cmds[before + 1].kind, kDraw);
        EXPECT_EQ(state.render_dirty | state.vertex_dirty | state.method_dirty | state.pixel_dirty |
                      state.texture_dirty | state.region_dirty,
                  0u)
            << "the masks are consumed";
    }
}

TEST_F(Recorder, UnchangedStateRecordsOnlyTheDraw) {
    const size_t before = Commands().size();
    state.render_dirty = kAllRenderChunks;  // marked, but equal to what was sent
    state.vertex_dirty = kAllVertexChunks;
    const uint16_t indices[3] = {2, 1, 0};
    backend->Draw(state, 5, 7, 3, reinterpret_cast<const uint8_t*>(indices));
    const std::vector<Cmd> cmds = Commands();
    ASSERT_EQ(cmds.size(), before + 1);
    const Cmd& draw = cmds.back();
    EXPECT_EQ(draw.kind, kDraw);
    EXPECT_EQ(draw.a, 5u);
    EXPECT_EQ(draw.b, 7u);
    EXPECT_EQ(draw.c, 3u);
    EXPECT_EQ(draw.d, 1u);
    EXPECT_EQ(draw.data_size, 0u);
    EXPECT_EQ(draw.data_offset % 4, 0u);
    EXPECT_EQ(std::memcmp(&Current().bytes[draw.data_offset], indices, 6), 0);
}

TEST_F(Recorder, ShaderChangeAloneIsAPatchOfSizeZero) {
    const size_t before = Commands().size();
    state.vertex_shader = std::make_shared<VertexShader>();
    backend->Draw(state, 4, 0, 3, nullptr);
    std::vector<Cmd> cmds = Commands();
    ASSERT_EQ(cmds.size(), before + 2);
    EXPECT_EQ(cmds[before].kind, kPatch);
    EXPECT_EQ(cmds[before].data_size, 0u);
    EXPECT_EQ(cmds[before].vertex_shader, 0);
    EXPECT_EQ(cmds[before].pixel_shader, -1);
    ASSERT_EQ(Current().vertex_shaders.size(), 1u);
    EXPECT_EQ(Current().vertex_shaders[0], state.vertex_shader);

    state.pixel_shader = std::make_shared<PixelShader>();
    backend->Draw(state, 4, 0, 3, nullptr);
    cmds = Commands();
    EXPECT_EQ(cmds[before + 2].vertex_shader, -1);
    EXPECT_EQ(cmds[before + 2].pixel_shader, 0);
}

TEST_F(Recorder, The256thCommandOfADrawSubmits) {
    ASSERT_EQ(Commands().size(), 1u);  // the first draw, without a patch
    for (int i = 0; i < 254; ++i) backend->Draw(state, 4, 0, 3, nullptr);
    EXPECT_EQ(Commands().size(), 255u);
    EXPECT_EQ(Current().sequence, 1u);
    backend->Draw(state, 4, 0, 3, nullptr);
    EXPECT_EQ(Current().sequence, 2u);
    EXPECT_TRUE(Commands().empty());

    // Clears and copies do not submit by count.
    for (int i = 0; i < 100; ++i) backend->Clear(state, 0, nullptr, 1, 0, 1.0f, 0);
    for (int i = 0; i < 100; ++i) backend->Copy({}, {}, 0, 0, 0);
    EXPECT_EQ(Current().sequence, 2u);
    EXPECT_EQ(Commands().size(), 200u);
}

// A draw whose patch and draw commands cross the count stays whole in one batch, which is
// handed over after the draw.
TEST_F(Recorder, ADrawWithItsPatchIsNeverSplitAcrossBatches) {
    for (int i = 0; i < 254; ++i) backend->Draw(state, 4, 0, 3, nullptr);
    ASSERT_EQ(Commands().size(), 255u);
    state.viewport.width = 123;
    backend->Draw(state, 4, 0, 3, nullptr);
    EXPECT_EQ(Current().sequence, 2u) << "the batch is handed over once the draw is recorded";
    EXPECT_TRUE(Commands().empty());
    // The patch went with the draw: the next draw has nothing to send.
    backend->Draw(state, 4, 0, 3, nullptr);
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0].kind, kDraw);
}

TEST_F(Recorder, HeadersAreCopiedIntoTheRingAndReusedWhileUnchanged) {
    const uint32_t texture = testing::NewHeader(4, 0x1000);  // 20-byte header
    const uint32_t buffer = testing::NewHeader(1, 0x2000);   // 12 bytes, the rest zero
    state.textures[0] = texture;
    state.textures[1] = buffer;
    backend->Draw(state, 4, 0, 3, nullptr);
    const uint32_t ring = backend->RingAddress();
    ASSERT_NE(ring, 0u);
    const uint32_t copy = backend->Sent().textures[0];
    const uint32_t copy1 = backend->Sent().textures[1];
    EXPECT_GE(copy, ring);
    EXPECT_LT(copy, ring + kRingSize);
    EXPECT_EQ(std::memcmp(mem::Base() + copy, mem::Base() + texture, 20), 0);
    EXPECT_EQ(std::memcmp(mem::Base() + copy1, mem::Base() + buffer, 12), 0);
    const uint8_t zeros[8] = {};
    EXPECT_EQ(std::memcmp(mem::Base() + copy1 + 12, zeros, 8), 0);

    // Unchanged: same copy, nothing sent.
    const size_t before = Commands().size();
    backend->Draw(state, 4, 0, 3, nullptr);
    EXPECT_EQ(Commands().size(), before + 1);

    // Changed: a new copy; the old one keeps what the queued work read.
    mem::Base()[texture + 8] ^= 0xFF;
    backend->Draw(state, 4, 0, 3, nullptr);
    const uint32_t renewed = backend->Sent().textures[0];
    EXPECT_NE(renewed, copy);
    EXPECT_EQ(std::memcmp(mem::Base() + renewed, mem::Base() + texture, 20), 0);
    EXPECT_NE(std::memcmp(mem::Base() + copy, mem::Base() + texture, 20), 0);
}

// A draw with an FVF code reads stream 0 through its vertex-buffer header: the render thread
// gets a copy, so a header the game points elsewhere for the next draw (as the up ring does)
// leaves the queued draw reading its own vertices.
TEST_F(Recorder, TheStreamHeaderOfAnFvfDrawIsCopied) {
    const uint32_t buffer = testing::NewHeader(1, 0x2000);
    state.streams[0] = {buffer, 20, 0};
    struct Case {
        uint32_t handle;
        bool copied;
    };
    for (const Case c : {Case{0x044, true}, Case{0x142, true}, Case{0x040, false}, Case{0x045, false}}) {
        SCOPED_TRACE(c.handle);
        state.vertex_shader_handle = c.handle;
        backend->Draw(state, 5, 0, 3, nullptr);
        const uint32_t sent = backend->Sent().streams[0].header;
        if (!c.copied) {
            EXPECT_EQ(sent, buffer);
            continue;
        }
        EXPECT_NE(sent, buffer);
        EXPECT_EQ(std::memcmp(mem::Base() + sent, mem::Base() + buffer, 12), 0);
        mem::Base()[buffer + 4] ^= 0x40;  // the next draw's vertices are elsewhere
        EXPECT_NE(std::memcmp(mem::Base() + sent, mem::Base() + buffer, 12), 0);
    }
}

TEST_F(Recorder, AnOldCopyIsRenewed) {
    const uint32_t texture = testing::NewHeader(4, 0x1000);
    state.textures[0] = texture;
    backend->Draw(state, 4, 0, 3, nullptr);
    const uint32_t copy = backend->Sent().textures[0];
    // Other headers, changed at every draw, take up more than half the ring.
    const uint32_t other = testing::NewHeader(4, 0x3000);
    state.textures[1] = other;
    for (uint32_t i = 0; i < (kReuseWithin + 1) / 32 + 1; ++i) {
        mem::Base()[other + 4] = uint8_t(i);
        mem::Base()[other + 5] = uint8_t(i >> 8);
        backend->Draw(state, 4, 0, 3, nullptr);
    }
    EXPECT_NE(backend->Sent().textures[0], copy);
}

// A long session binds ever new resources: the header copies and the last-use table keep
// only what recent frames used, while a resource still in use stays known as busy.
TEST_F(Recorder, HeaderCopiesAndLastUsesStayBoundedOverManyFrames) {
    // Each draw copies a new header: the ring goes round several times, so most copies are
    // past their reuse and every use long finished.
    constexpr uint32_t kFrames = 1500, kPerFrame = 64;
    std::vector<uint32_t> headers;
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
        for (uint32_t i = 0; i < kPerFrame; ++i) {
            const uint32_t header = testing::NewHeader(4, 0x1000 + 0x100 * i);
            headers.push_back(header);
            state.textures[0] = header;
            backend->Draw(state, 4, 0, 3, nullptr);
        }
        backend->Present({});
    }
    const size_t used = size_t(kFrames) * kPerFrame;
    EXPECT_LT(backend->HeaderCopies(), used / 2);
    EXPECT_LT(backend->LastUses(), used / 2);
    // The last resource drawn by the batch being recorded is still known to it.
    state.textures[0] = headers.back();
    backend->Draw(state, 4, 0, 3, nullptr);
    backend->WaitResource(headers.back());
    EXPECT_FALSE(backend->Busy(headers.back()));
    for (uint32_t header : headers) mem::FreeSystem(header);
}

TEST_F(Recorder, FencesAndBusyResources) {
    const uint32_t texture = testing::NewHeader(4, 0x1000);
    state.textures[0] = texture;
    backend->Draw(state, 4, 0, 3, nullptr);
    EXPECT_FALSE(backend->Busy(texture)) << "used only by the batch being recorded";
    const uint64_t sequence = Current().sequence;
    backend->WaitResource(texture);
    EXPECT_GT(Current().sequence, sequence) << "waiting submitted the batch";
    EXPECT_FALSE(backend->Busy(texture));

    const uint32_t fence = backend->Fence();
    EXPECT_EQ(fence, uint32_t(Current().sequence));
    backend->WaitFence(fence);
    EXPECT_EQ(Current().sequence, uint64_t(fence) + 1);
    EXPECT_FALSE(backend->FencePending(fence));

    // A guest spinning on the fence of the batch being recorded gets it submitted.
    const uint32_t spin = backend->Fence();
    while (backend->FencePending(spin)) {
    }
    EXPECT_EQ(Current().sequence, uint64_t(spin) + 1);
}

TEST_F(Recorder, SyncOfUnwrittenDataReturnsWithoutACommand) {
    const size_t before = Commands().size();
    backend->Sync(0x80123000, 64, 64);
    EXPECT_EQ(Commands().size(), before);
    EXPECT_EQ(Current().sequence, 1u);
}

// A wrapped backend that holds a finished late copy of every surface and notes the sizes it was
// asked to deliver at.
struct LateHolder : push_test::NullBackend {
    std::vector<std::array<uint32_t, 3>> asked;
    bool DeliverLate(uint32_t address, uint32_t width, uint32_t height) override {
        asked.push_back({address, width, height});
        return true;
    }
};

TEST(RecorderLate, ANoOverwriteLockDeliversAtTheSurfaceSizeOfTheLock) {
    auto inner = std::make_unique<LateHolder>();
    LateHolder* holder = inner.get();
    auto backend = Make(std::move(inner));
    // The same memory as a 100x30 surface, then made again as a 50x30 one: each delivery is
    // asked at the size of its own lock.
    backend->SyncLate(0x80400000, 100, 30);
    backend->SyncLate(0x80400000, 50, 30);
    const std::vector<std::array<uint32_t, 3>> want = {{0x80400000, 100, 30},
                                                       {0x80400000, 50, 30}};
    EXPECT_EQ(holder->asked, want);
    // Delivered on the guest thread: no read-back, only the two late copies are recorded.
    size_t records = 0, syncs = 0;
    for (const Cmd& c : backend->Current().commands) {
        records += c.kind == kRecordLate;
        syncs += c.kind == kSync;
    }
    EXPECT_EQ(records, 2u);
    EXPECT_EQ(syncs, 0u);
    backend->Flush();
}

}  // namespace
}  // namespace gpu::worker
