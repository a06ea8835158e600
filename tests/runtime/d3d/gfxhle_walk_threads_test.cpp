// A guest thread appends draws and walks them while another switches the hidden flag and the
// draw tag: the switches read g_walk and the put pointer without the lock, and every draw is
// either drawn or hidden. Also run under ThreadSanitizer.
#include <atomic>
#include <thread>

#include "core/kernel/guest_memory.h"
#include "tests/runtime/d3d/gfxhle_walk_kit.h"

namespace push_test {
namespace {

TEST_F(WalkTest, SwitchesWhileAnotherThreadWalks) {
    constexpr int kDraws = 2000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        Encoder e(main_);
        for (int i = 0; i < kDraws; ++i) {
            std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
            if (e.Here() + 64 > main_ + kMainSize) {  // back to the start of the region
                e.MoveTo(main_);
                d3d::g_walk = main_;
                kernel::gm::Store32(d3d::kPutPointer, main_);
            }
            e.Increasing(0x17FC, {5}).Increasing(0x1810, {0x02000000}).Increasing(0x17FC, {0});
            kernel::gm::Store32(d3d::kPutPointer, e.Here());
            d3d::Walk(e.Here());
        }
        done = true;
    });
    uint32_t switches = 0;
    while (!done) {
        d3d::SetDrawHidden(switches % 2 == 0);
        d3d::SetDrawTag({switches, 1, 0});
        ++switches;
    }
    writer.join();
    d3d::SetDrawHidden(false);
    EXPECT_LE(Draws().size(), size_t(kDraws));
    for (const std::string& draw : Draws()) ASSERT_EQ(draw, "Draw 5 0 3");
}

}  // namespace
}  // namespace push_test
