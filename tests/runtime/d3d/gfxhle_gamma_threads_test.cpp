// The gamma setter records into the backend under the layer's lock, like every other
// replacement: a backend that is not thread-safe (as the threaded backend's recording side is
// not) sees no two calls at once. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/d3d/null_backend.h"

namespace {

// Counts its calls in plain integers: any two calls at once are a data race.
class UnsyncedBackend : public push_test::NullBackend {
public:
    void SetGamma(const uint8_t* ramp) override {
        ++calls;
        last = ramp[767];
    }
    void Flush() override { ++calls; }
    uint64_t calls = 0;
    uint8_t last = 0;
};

TEST(GammaThreads, TheSetterTakesTheLayersLock) {
    UnsyncedBackend backend;
    d3d::g_backend = &backend;
    constexpr int kRounds = 2000;
    std::thread gamma([] {
        guest_kit::Guest guest;
        const uint32_t ramp = guest.Alloc(768);
        for (int i = 0; i != kRounds; ++i) {
            guest.Write32(ramp + 764, uint32_t(i) << 24);
            guest.CallPopping(sub_FFFF001F, {0, ramp}, 2, "SetGammaRamp");
        }
    });
    std::thread kick([] {
        guest_kit::Guest guest;
        for (int i = 0; i != kRounds; ++i) guest.CallPopping(sub_FFFF0049, {}, 0, "KickPushBuffer");
    });
    gamma.join();
    kick.join();
    d3d::g_backend = nullptr;
    EXPECT_EQ(backend.calls, 2u * kRounds);
    EXPECT_EQ(backend.last, uint8_t(kRounds - 1));
}

}  // namespace
