// The marks a draw leaves on the resources it uses, which a draw binding what the draw before it
// bound in the same batch skips. Each case draws one state, changes exactly one input and draws
// again: the resource the second draw uses must be marked by the batch being recorded, which
// waiting for it shows by handing that batch over; a surface it writes must be read back.
#include <cstring>

#include "tests/runtime/d3d/render_worker_kit.h"

namespace gpu::worker {
namespace {

using testing::Make;
using testing::NewHeader;

struct Marks : ::testing::Test {
    std::unique_ptr<Threaded> backend = Make(std::make_unique<push_test::NullBackend>());
    State state;

    // Every binding holds a resource of its own, so that a case changes one of them alone.
    void SetUp() override {
        for (uint32_t i = 0; i < 4; ++i) {
            state.textures[i] = NewHeader(4, 0x1000);
            state.palettes[i] = NewHeader(5, 0x2000);
        }
        for (uint32_t s : {0u, 15u}) state.streams[s] = {NewHeader(0, 0x3000), 16, 0x42};
        state.render_target = {NewHeader(5, 0x4000), 0x4000, 0x12, 0x00EF013F};
        state.depth_target = {NewHeader(5, 0x5000), 0x5000, 0x2A, 0x00EF013F};
    }
    void TearDown() override { backend->Flush(); }

    uint64_t Sequence() const { return backend->Current().sequence; }
    // Whether the batch being recorded marked the resource: waiting for it hands that batch over.
    bool MarkedNow(uint32_t header) {
        const uint64_t before = Sequence();
        backend->WaitResource(header);
        return Sequence() > before;
    }
};

struct Binding {
    const char* name;
    uint32_t& (*slot)(State&);
};

const Binding kBindings[] = {
    {"texture 0", [](State& s) -> uint32_t& { return s.textures[0]; }},
    {"texture 3", [](State& s) -> uint32_t& { return s.textures[3]; }},
    {"palette 0", [](State& s) -> uint32_t& { return s.palettes[0]; }},
    {"palette 3", [](State& s) -> uint32_t& { return s.palettes[3]; }},
    {"stream 0", [](State& s) -> uint32_t& { return s.streams[0].header; }},
    {"stream 15", [](State& s) -> uint32_t& { return s.streams[15].header; }},
    {"stream 7, bound only now", [](State& s) -> uint32_t& { return s.streams[7].header; }},
    {"render target", [](State& s) -> uint32_t& { return s.render_target.header; }},
    {"depth target", [](State& s) -> uint32_t& { return s.depth_target.header; }},
};

TEST_F(Marks, ADrawThatChangesOneBindingMarksItsNewResource) {
    for (const Binding& binding : kBindings) {
        SCOPED_TRACE(binding.name);
        backend->Draw(state, 4, 0, 3, nullptr);
        const uint32_t fresh = NewHeader(4, 0x6000);
        binding.slot(state) = fresh;
        backend->Draw(state, 4, 0, 3, nullptr);
        EXPECT_TRUE(MarkedNow(fresh));
    }
}

// The same bindings in the next batch: the marks of the batch before are finished uses, so the
// draw must mark its resources again. Each wait hands the batch over, so each resource is asked
// about after a draw of its own.
TEST_F(Marks, TheSameBindingsInANewBatchAreMarkedAgain) {
    backend->Draw(state, 4, 0, 3, nullptr);
    ASSERT_TRUE(MarkedNow(state.textures[0])) << "the first draw marks them";
    for (const uint32_t header : {state.textures[0], state.streams[15].header,
                                  state.render_target.header}) {
        backend->Draw(state, 4, 0, 3, nullptr);
        EXPECT_TRUE(MarkedNow(header)) << std::hex << header;
    }
}

// The surface a draw writes: its pixels are read back before the game reads them. Only the
// target's data word changes between the two draws.
TEST_F(Marks, ADrawThatWritesOtherPixelsOfTheSameTargetHasThemReadBack) {
    const uint32_t first = mem::AllocContiguous(0x1000, 0, 0xFFFFFFFF, 4096);
    const uint32_t second = mem::AllocContiguous(0x1000, 0, 0xFFFFFFFF, 4096);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    state.render_target.data = mem::PhysicalFromVirtual(first);
    backend->Draw(state, 4, 0, 3, nullptr);
    state.render_target.data = mem::PhysicalFromVirtual(second);
    backend->Draw(state, 4, 0, 3, nullptr);
    for (const uint32_t pixels : {second, first}) {
        const uint64_t before = Sequence();
        backend->Sync(pixels, 32, 32);
        EXPECT_GT(Sequence(), before) << std::hex << pixels << " was not read back";
    }
    mem::FreeContiguous(first);
    mem::FreeContiguous(second);
}

}  // namespace
}  // namespace gpu::worker
