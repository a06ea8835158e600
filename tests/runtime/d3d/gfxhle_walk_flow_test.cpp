// The walk's control flow: headers, jumps, calls, returns, resumes and the step guard, each case a
// hand-made push buffer whose markers show which commands were walked. Every walk ends with
// g_walk at the put pointer.
#include <cstdlib>
#include <functional>

#include "tests/runtime/d3d/gfxhle_walk_kit.h"

namespace push_test {
namespace {

struct Buffers {
    uint32_t main, side;
    // Sub-buffer k of the side region (0x200 bytes each).
    uint32_t Sub(uint32_t k) const { return side + 0x200 * k; }
};

struct FlowCase {
    const char* name;
    // Writes the commands (main's encoder starts at the main region) and returns the put pointer.
    std::function<uint32_t(Encoder& main, const Buffers&)> write;
    // Marker k walked (value k + 1) or not (0).
    std::vector<uint32_t> markers;
};

// A chain of nested calls: main calls sub-buffer 1, which calls 2, ... up to depth. Each
// sub-buffer k writes marker 10 + k before its call and marker k after it, then returns.
uint32_t NestedCalls(Encoder& main, const Buffers& b, uint32_t depth) {
    main.Call(b.Sub(1));
    Marker(main, 0);
    for (uint32_t k = 1; k <= depth; ++k) {
        Encoder sub(b.Sub(k));
        Marker(sub, 10 + k);
        if (k < depth) sub.Call(b.Sub(k + 1));
        Marker(sub, k).Return();
    }
    return main.Here();
}

std::vector<uint32_t> Walked(std::initializer_list<uint32_t> markers) {
    std::vector<uint32_t> expected(20, 0);
    for (uint32_t k : markers) expected[k] = k + 1;
    return expected;
}

const FlowCase kCases[] = {
    {"increasing header writes consecutive methods",
     [](Encoder& m, const Buffers&) { return m.Increasing(0x400, {1, 2, 3}).Here(); },
     Walked({0, 1, 2})},
    {"non-increasing header writes every word to its one method",
     [](Encoder& m, const Buffers&) { return m.Same(0x400, {3, 2, 1}).Here(); }, Walked({0})},
    {"a header without words is stepped over",
     [](Encoder& m, const Buffers&) {
         m.Header(0x404, 0, false);
         return Marker(m, 0).Here();
     },
     Walked({0})},
    {"jump to a buffer elsewhere and back continues after the jump",
     [](Encoder& m, const Buffers& b) {
         m.Jump(b.side);
         Marker(m, 2);
         Encoder side(b.side);
         Marker(side, 0);
         Marker(side, 1).Jump(b.main + 4);
         return m.Here();
     },
     Walked({0, 1, 2})},
    {"old-style jump out and back",
     [](Encoder& m, const Buffers& b) {
         m.OldJump(b.side);
         Marker(m, 1);
         Encoder side(b.side);
         Marker(side, 0).OldJump(b.main + 4);
         return m.Here();
     },
     Walked({0, 1})},
    {"jump past the put pointer resumes after the last main-region jump",
     [](Encoder& m, const Buffers& b) {
         m.Jump(b.side);
         Marker(m, 1);
         Encoder later(b.main + 0x800);
         Marker(later, 3);
         Encoder side(b.side);
         Marker(side, 0).Jump(b.main + 0x800);
         return m.Here();
     },
     Walked({0, 1})},
    {"jump beyond the address space resumes in the main region",
     [](Encoder& m, const Buffers& b) {
         m.Jump(b.side);
         Marker(m, 1);
         Encoder side(b.side);
         Marker(side, 0).Word(0x7FFFFFFD);  // jump to 0xFFFFFFFC
         Marker(side, 2);
         return m.Here();
     },
     Walked({0, 1})},
    {"jump to the put pointer ends the walk",
     [](Encoder& m, const Buffers& b) {
         m.Jump(b.side);
         const uint32_t put = m.Here();
         Marker(m, 1);  // written but past the put pointer
         Encoder side(b.side);
         Marker(side, 0).Jump(put);
         Marker(side, 2);
         return put;
     },
     Walked({0})},
    {"jump to a main-region address below the put pointer continues there",
     [](Encoder& m, const Buffers&) {
         m.Jump(m.Here() + 12);
         Marker(m, 1);  // jumped over
         return Marker(m, 0).Here();
     },
     Walked({0})},
    {"a bad header outside the main region resumes in it",
     [](Encoder& m, const Buffers& b) {
         m.Jump(b.side);
         Marker(m, 1);
         Encoder side(b.side);
         Marker(side, 0).Word(0x80000000);
         Marker(side, 2);
         return m.Here();
     },
     Walked({0, 1})},
    {"a jump into memory that is not there resumes",
     [](Encoder& m, const Buffers& b) {
         m.Jump(b.side);
         Marker(m, 1);
         Encoder side(b.side);
         Marker(side, 0).Jump(0x80000800);  // physical page 0 is never committed
         return m.Here();
     },
     Walked({0, 1})},
    {"a bad header in the main region stops the walk",
     [](Encoder& m, const Buffers&) {
         Marker(m, 0).Word(0x80000000);
         return Marker(m, 1).Here();
     },
     Walked({0})},
    {"words past the put pointer stop the walk",
     [](Encoder& m, const Buffers&) {
         Marker(m, 0).Header(0x404, 3, false).Word(7);
         return m.Here();
     },
     Walked({0})},
    {"calls nest eight deep and return", [](Encoder& m, const Buffers& b) { return NestedCalls(m, b, 8); },
     Walked({0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18})},
    {"a ninth nested call stops the walk",
     [](Encoder& m, const Buffers& b) { return NestedCalls(m, b, 9); },
     Walked({11, 12, 13, 14, 15, 16, 17, 18})},
    {"a return with nothing called stops the walk",
     [](Encoder& m, const Buffers&) {
         Marker(m, 0).Return();
         return Marker(m, 1).Here();
     },
     Walked({0})},
    {"a call from the main region leaves the resume point at the last jump",
     [](Encoder& m, const Buffers& b) {
         m.Jump(b.Sub(0));
         Marker(m, 2).Call(b.Sub(1));
         Marker(m, 4);  // never walked: every resume goes back before the call
         Encoder first(b.Sub(0));
         Marker(first, 0).Jump(b.main + 4);
         Encoder called(b.Sub(1));
         Marker(called, 3).Word(0x80000000);
         return m.Here();
     },
     Walked({0, 2, 3})},
    {"an endless loop elsewhere ends at the step guard",
     [](Encoder& m, const Buffers& b) {
         m.Jump(b.side);
         Marker(m, 1);
         Encoder side(b.side);
         Marker(side, 0).Jump(b.side);
         return m.Here();
     },
     Walked({0})},
};

class Flow : public WalkTest {};

TEST_F(Flow, HandMadeBuffers) {
    if (std::getenv("XBE_NO_WALK_JUMPS")) GTEST_SKIP() << "jumps are not followed in this run";
    for (const FlowCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Encoder main(main_);
        const uint32_t put = c.write(main, {main_, side_});
        SetPut(put);
        testing::internal::CaptureStderr();
        d3d::FlushPending();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(d3d::g_walk.load(), put);
        std::vector<uint32_t> seen;
        for (uint32_t k = 0; k < 20; ++k) seen.push_back(Reg(0x400 + 4 * k));
        EXPECT_EQ(seen, c.markers);
    }
}

// Once the walk has reached the put pointer a further walk has nothing to do; a put pointer
// below where the walk stopped, or past the main region, is refused without a change.
TEST_F(Flow, WalksThatBailOut) {
    Encoder main(main_);
    Marker(main, 0);
    WalkTo(main);
    ClearDirty();
    d3d::State().methods[0x400 / 4] = 0;
    d3d::FlushPending();
    EXPECT_EQ(Reg(0x400), 0u);
    EXPECT_EQ(d3d::g_walk.load(), main.Here());

    const uint32_t at = main.Here();
    Marker(main, 1);
    SetPut(at - 4);
    d3d::FlushPending();
    EXPECT_EQ(d3d::g_walk.load(), at) << "backwards";
    SetPut(main_ + kMainSize + 4);
    d3d::FlushPending();
    EXPECT_EQ(d3d::g_walk.load(), at) << "past the main region";
    EXPECT_EQ(Reg(0x404), 0u);
    d3d::g_walk = 0;
    SetPut(main.Here());
    d3d::FlushPending();
    EXPECT_EQ(d3d::g_walk.load(), 0u) << "no push buffer yet";
    EXPECT_EQ(Reg(0x404), 0u);
    EXPECT_EQ(d3d::State().method_dirty, 0u);
}

// A walk of less than one word only moves g_walk.
TEST_F(Flow, LessThanAWord) {
    d3d::g_walk = main_ + 8;
    SetPut(main_ + 10);
    d3d::FlushPending();
    EXPECT_EQ(d3d::g_walk.load(), main_ + 10);
}

// With XBE_NO_WALK_JUMPS (a separate run), jumps, calls and returns are bad headers.
TEST_F(Flow, JumpsNotFollowed) {
    if (!std::getenv("XBE_NO_WALK_JUMPS")) GTEST_SKIP() << "run with XBE_NO_WALK_JUMPS";
    Encoder main(main_);
    Encoder side(side_);
    Marker(side, 1);
    Marker(main, 0).Jump(side_);
    Marker(main, 2);
    WalkTo(main);
    EXPECT_EQ(Reg(0x400), 1u);
    EXPECT_EQ(Reg(0x404), 0u);
    EXPECT_EQ(Reg(0x408), 0u);
    EXPECT_EQ(d3d::g_walk.load(), main.Here());
}

}  // namespace
}  // namespace push_test
