// The walker's standard-error lines: the walk trace (XBE_TRACE_WALK) and the method dump
// (XBE_DUMP_METHODS) in a run with both set, and the step-guard report, which needs neither.
// The trace lines are capped per process, so these tests run first in their process.
#include <cstdlib>

#include "tests/runtime/d3d/gfxhle_walk_kit.h"

namespace push_test {
namespace {

using gpu::testing::Format;

// Fixture for the walker's trace and dump tests. It skips unless both environment variables are
// set, so its tests only run in the process that turns on the walk trace and the method dump.
class Trace : public WalkTest {
protected:
    // GTEST_SKIP returns from SetUp, so a skipped test never reaches WalkTest::SetUp.
    void SetUp() override {
        if (!std::getenv("XBE_TRACE_WALK") || !std::getenv("XBE_DUMP_METHODS"))
            GTEST_SKIP() << "run with XBE_TRACE_WALK and XBE_DUMP_METHODS";
        WalkTest::SetUp();
    }
    // The standard-error lines of a walk up to the encoder's position.
    static std::string Walked(const Encoder& e) {
        // Capture starts before the walk and ends right after it, so the returned text holds
        // exactly the lines this walk wrote.
        testing::internal::CaptureStderr();
        WalkTo(e);
        return testing::internal::GetCapturedStderr();
    }
};

// Each FlushPending hits a different bail: a put pointer behind g_walk (main_ + 4 < main_ + 8)
// gives backwards, one past main_ + kMainSize gives past-end, and a zero g_walk gives no-base.
// Every line also reports the region's base and top.
TEST_F(Trace, Bails) {
    d3d::g_walk = main_ + 8;
    SetPut(main_ + 4);
    testing::internal::CaptureStderr();
    d3d::FlushPending();
    SetPut(main_ + kMainSize + 4);
    d3d::FlushPending();
    d3d::g_walk = 0;
    d3d::FlushPending();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              Format("WALKBAIL end=%08X walk=%08X base=%08X top=%08X reason=backwards\n"
                     "WALKBAIL end=%08X walk=%08X base=%08X top=%08X reason=past-end\n"
                     "WALKBAIL end=%08X walk=00000000 base=%08X top=%08X reason=no-base\n",
                     main_ + 4, main_ + 8, main_, main_ + kMainSize, main_ + kMainSize + 4,
                     main_ + 8, main_, main_ + kMainSize, main_ + kMainSize + 4, main_,
                     main_ + kMainSize));
}

TEST_F(Trace, StopWithTheWordsAround) {
    Encoder e(main_);
    // The stray word 0x80000000 follows the marker, so the stop is reported at main_ + 8 as the
    // walk's first stop (n=1).
    Marker(e, 0).Word(0x80000000);
    const std::string log = Walked(e);
    const uint32_t at = main_ + 8;
    EXPECT_NE(log.find(Format("WALKSTOP head=80000000 at %08X n=1 reason=header end=%08X walk=%08X inmain=1\n"
                              "  last jumps:",
                              at, e.Here(), main_)),
              std::string::npos)
        << log;
    // The dump prints eight words a line from main_, so the second line, at main_ + 32, ends where
    // the written words end.
    EXPECT_NE(log.find(Format("\n  %08X: 00040400 00000001 80000000 00000000 00000000 00000000 "
                              "00000000 00000000\n  %08X: 00000000 00000000\n",
                              main_, main_ + 32)),
              std::string::npos)
        << log;
}

// The stray word in the side buffer makes the walker resync to main_ + 4, past the jump. The call
// and both returns are traced. The last return, at main_ + 16, goes to 00000000 and ends the walk
// as its second stop.
TEST_F(Trace, ResumeAndReturns) {
    Encoder e(main_);
    Encoder side(side_);
    e.Jump(side_);
    Marker(e, 0).Call(side_ + 0x100).Return();
    Marker(side, 1).Word(0x80000000);
    Encoder called(side_ + 0x100);
    called.Return();
    const std::string log = Walked(e);
    const std::string expected =
        Format("RESYNC 1 at %08X head=80000000 -> %08X\n", side_ + 8, main_ + 4) +
        Format("RET       %08X -> %08X\n", side_ + 0x100, e.Here()) +
        Format("RET       %08X -> 00000000\n", main_ + 16);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_NE(log.find(Format("WALKSTOP head=00020000 at %08X n=2 reason=header", main_ + 16)),
              std::string::npos)
        << log;
}

TEST_F(Trace, InlineTexturesAndStrayIndices) {
    Encoder e(main_);
    // Method 0x1B80 takes an offset and a format word, reported with the state's texture slot 2.
    // Method 0x1800 sent with no primitive open is reported as INDEXOUT with prim=0.
    e.Increasing(0x1B80, {0x00777000, 0x0001A12A}).Increasing(0x1800, {0x00010000});
    const std::string log = Walked(e);
    EXPECT_NE(log.find(Format("INLINETEX header=%08X offset=00777000 format=0001A12A\n",
                              d3d::State().textures[2])),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("INDEXOUT m=1800 v=00010000 prim=0 raw=0 verts=0\n"), std::string::npos) << log;
}

TEST_F(Trace, MethodDump) {
    testing::internal::CaptureStderr();
    // Its own output is captured and dropped so it does not mix into the walk's log.
    d3d::RawDump("empty", 0, 0, 0);  // starts the ring afresh
    testing::internal::GetCapturedStderr();
    Encoder e(main_);
    e.Increasing(0x1D74, {5}).Increasing(0x1D74, {6}).Increasing(0x290, {1}).Increasing(0x1720, {0x1000});
    e.Increasing(0x304, {1}).Increasing(0x344, {0x302, 0x303});
    // A draw of primitive 5 from 0x17FC, with index words sent to 0x1800 and closed by 0x17FC 0.
    e.Increasing(0x17FC, {5}).Same(0x1800, {0x00010000, 0x00000002}).Increasing(0x17FC, {0});
    const std::string log = Walked(e);
    EXPECT_NE(log.find("METHOD 1D74 = 00000005\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("METHOD 1D74 = 00000006"), std::string::npos) << "only the first sight";
    EXPECT_NE(log.find("LIVE 0290 = 00000001\n"), std::string::npos) << log;
    EXPECT_NE(log.find("STREAM 1720 = 00001000\n"), std::string::npos) << log;
    // The draw's record lists every method written since the ring restarted, both 1D74 writes
    // included, and 0x344 with two words as 0344 and 0348. The stream method 1720 is left out of
    // the list.
    EXPECT_NE(log.find("RAWDRAW walkidx vs=00000000 prim=5 n=4 methods=6 blend=1 302 303 tss0 0 0 0 0\n"
                       "   1D74 = 00000005\n   1D74 = 00000006\n   0290 = 00000001\n"
                       "   0304 = 00000001\n   0344 = 00000302\n   0348 = 00000303\n"),
              std::string::npos)
        << log;
}

}  // namespace

// The step guard is reported without any switch.
TEST_F(WalkTest, StepGuardIsReported) {
    Encoder e(main_);
    Encoder side(side_);
    // side_ jumps to itself, so the walk loops until the guard stops it after 4194304 jumps. The
    // marker never runs (register 0x400 stays 0), and g_walk is still set to e.Here().
    side.Jump(side_);
    e.Jump(side_);
    Marker(e, 0);
    testing::internal::CaptureStderr();
    WalkTo(e);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Reg(0x400), 0u);
    EXPECT_EQ(d3d::g_walk.load(), e.Here());
    const std::string head = Format("WALKGUARD at %08X end=%08X walk=%08X jumps=4194304 sp=0 last jumps:", side_,
                                    e.Here(), main_);
    std::string loop;
    // Every one of the last eight jumps is the self-jump.
    for (int i = 0; i < 8; ++i) loop += Format(" %08X->%08X", side_, side_);
    EXPECT_NE(log.find(head + loop + Format("\n  at:")), std::string::npos) << log;
    // The word dump at the guard shows the self-jump word: side_'s physical address with 1 set.
    EXPECT_NE(log.find(Format(" %08X %08X", (side_ - 0x80000000) | 1, 0u)), std::string::npos) << log;
}

}  // namespace push_test
