// The transform, material and light setters through the threaded backend: the recorder compares
// their regions only once a setter marked them, so each setter's change, made on a thread of
// its own, must reach the render thread with the next draw; and a setter running while draws are
// recorded never lets one through with a matrix or material half written. Run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/kernel/guest.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/d3d/render_worker_kit.h"

// The game's own bodies of the light setters, which run after the replacement's state write.
void __imp__sub_FFFF0020(X86Context& ctx, uint8_t*) { kernel::ReturnStdcall(ctx, 0, 2); }
void __imp__sub_FFFF001A(X86Context& ctx, uint8_t*) { kernel::ReturnStdcall(ctx, 0, 2); }

namespace {

// The state each draw reached the render thread with, the last one kept.
class Seen : public push_test::NullBackend {
public:
    void Draw(const gpu::State& state, uint32_t, uint32_t, uint32_t, const uint8_t*) override {
        std::lock_guard<std::mutex> hold(lock_);
        std::memcpy(words_, &state, sizeof words_);
    }
    uint32_t Word(size_t offset) {
        std::lock_guard<std::mutex> hold(lock_);
        return words_[offset / 4];
    }

private:
    std::mutex lock_;
    uint32_t words_[sizeof(gpu::State) / 4] = {};
};

// A setter called with a block of 26 words, and a word of gpu::State it copies from the block.
struct Setter {
    const char* name;
    void (*call)(guest_kit::Guest& guest, uint32_t block);
    size_t offset;   // in gpu::State
    uint32_t word;   // of the block
};

constexpr size_t Matrix(uint32_t slot, uint32_t word) {
    return offsetof(gpu::State, transforms) + 64 * size_t(slot) + 4 * word;
}

template <uint32_t kGameTransform>
void SetTransform(guest_kit::Guest& guest, uint32_t block) {
    guest.context().eax = kGameTransform;
    guest.context().edx = block;
    guest.CallPopping(sub_00539600, {}, 0, "SetTransform");
}

// The game numbers its transforms 0 view, 1 projection, 2-5 texture 0-3, 6 world 0; the
// render side holds them at Direct3D's transform-state numbers.
const Setter kSetters[] = {
    {"view", SetTransform<0>, Matrix(2, 15), 15},
    {"projection", SetTransform<1>, Matrix(3, 0), 0},
    {"texture 0", SetTransform<2>, Matrix(16, 7), 7},
    {"texture 3", SetTransform<5>, Matrix(19, 15), 15},
    {"world 0", SetTransform<6>, Matrix(256, 3), 3},
    {"material",
     [](guest_kit::Guest& guest, uint32_t block) {
         guest.CallPopping(sub_FFFF0021, {block}, 1, "SetMaterial");
     },
     offsetof(gpu::State, material.power), 16},
    {"light 7",
     [](guest_kit::Guest& guest, uint32_t block) {
         guest.CallPopping(sub_FFFF0020, {7, block}, 2, "SetLight");
     },
     offsetof(gpu::State, lights[7].phi), 25},
};

TEST(RegionMarks, EachSetterOnAnotherThreadReachesTheRenderThreadWithTheNextDraw) {
    guest_kit::Guest guest;
    auto owned = std::make_unique<Seen>();
    Seen& seen = *owned;
    auto backend = gpu::worker::testing::Make(std::move(owned));
    const auto draw = [&] {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        backend->Draw(d3d::State(), 4, 0, 3, nullptr);
    };
    // The first draw sends everything and takes the marks a new state starts with.
    draw();
    uint32_t round = 0;
    for (const Setter& s : kSetters) {
        SCOPED_TRACE(s.name);
        const uint32_t block = guest.Alloc(26 * 4);
        for (uint32_t i = 0; i < 26; ++i) guest.Write32(block + 4 * i, 0x3F000000 + 0x100 * round + i);
        ++round;
        const uint32_t expected = guest.Read32(block + 4 * s.word);
        std::thread setter([&] {
            guest_kit::Guest own;
            s.call(own, block);
        });
        setter.join();
        uint32_t live;
        std::memcpy(&live, reinterpret_cast<const uint8_t*>(&d3d::State()) + s.offset, 4);
        ASSERT_EQ(live, expected) << "the setter wrote the layer's state";
        draw();
        backend->Flush();
        EXPECT_EQ(seen.Word(s.offset), expected);
    }
}

// Counts the draws that reached the render thread with world 0 or the material not all one
// value: written in part by the setter when the draw was recorded.
class TornCounter : public push_test::NullBackend {
public:
    void Draw(const gpu::State& state, uint32_t, uint32_t, uint32_t, const uint8_t*) override {
        const float* world = state.transforms[gpu::kTransformWorld0];
        float material[17];
        std::memcpy(material, &state.material, sizeof material);
        bool torn = false;
        for (int i = 1; i < 16; ++i) torn |= world[i] != world[0];
        for (int i = 1; i < 17; ++i) torn |= material[i] != material[0];
        torn_ += torn ? 1 : 0;
        ++draws_;
        last_world_ = world[0];
        last_material_ = material[0];
    }
    std::atomic<uint64_t> torn_{0}, draws_{0};
    std::atomic<float> last_world_{0}, last_material_{0};
};

TEST(RegionMarks, SettersWhileDrawsAreRecordedNeverTearAMatrixOrTheMaterial) {
    guest_kit::Guest guest;
    auto owned = std::make_unique<TornCounter>();
    TornCounter& counter = *owned;
    auto backend = gpu::worker::testing::Make(std::move(owned));
    // Two blocks, each one value throughout: a matrix (16 floats) or a material (17).
    uint32_t blocks[2];
    for (uint32_t k = 0; k < 2; ++k) {
        blocks[k] = guest.Alloc(17 * 4);
        const float value = float(k + 1);
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (uint32_t i = 0; i < 17; ++i) guest.Write32(blocks[k] + 4 * i, bits);
    }
    guest_kit::Guest setter_guest;
    const auto set = [&](guest_kit::Guest& g, uint32_t k) {
        SetTransform<6>(g, blocks[k]);
        g.CallPopping(sub_FFFF0021, {blocks[k]}, 1, "SetMaterial");
    };
    set(guest, 0);
    constexpr int kDraws = 20000;
    std::atomic<bool> drawing{true};
    std::thread setter([&] {
        for (uint32_t i = 0; drawing.load(std::memory_order_relaxed); ++i) set(setter_guest, i & 1);
    });
    for (int i = 0; i < kDraws; ++i) {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        backend->Draw(d3d::State(), 4, 0, 3, nullptr);
    }
    drawing = false;
    setter.join();
    // One more draw after the setter's last change carries it.
    set(guest, 1);
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        backend->Draw(d3d::State(), 4, 0, 3, nullptr);
    }
    backend->Flush();
    EXPECT_EQ(counter.draws_.load(), uint64_t(kDraws) + 1);
    EXPECT_EQ(counter.torn_.load(), 0u) << "draws recorded with a matrix or material half set";
    EXPECT_EQ(counter.last_world_.load(), 2.0f);
    EXPECT_EQ(counter.last_material_.load(), 2.0f);
}

}  // namespace
