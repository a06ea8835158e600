// The late rings apart from the GPU: the slot choice as a table, the checks before guest memory
// is written, and delivery on a guest thread while another thread keeps recording copies (run
// under ThreadSanitizer too). Slot buffers are host memory standing in for mapped buffers.
#include "runtime/vulkan/targets/vulkan_late_ring.h"
#include "runtime/vulkan/targets/vulkan_target_plan.h"

#include "core/gpu/draws/change.h"
#include "core/mem/mem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace gpu {
// No device here: the stand-in buffers own no GPU memory.
Buffer::~Buffer() = default;
}  // namespace gpu

namespace {

using gpu::Late;

Late Ring(std::array<uint64_t, 3> serials, std::array<uint64_t, 3> frames) {
    Late e;
    e.serials = serials;
    e.frames = frames;
    return e;
}

TEST(LateRing, SlotChoice) {
    struct Case {
        const char* what;
        Late ring;
        uint64_t done, presents;
        int slot;
    };
    const Case cases[] = {
        {"empty ring", Ring({0, 0, 0}, {0, 0, 0}), 10, 0, -1},
        {"in flight", Ring({11, 0, 0}, {0, 0, 0}), 10, 0, -1},
        {"finished", Ring({10, 0, 0}, {0, 0, 0}), 10, 0, 0},
        {"higher serial wins", Ring({4, 9, 7}, {0, 0, 0}), 10, 0, 1},
        {"equal serials: lower slot", Ring({0, 8, 8}, {0, 0, 0}), 10, 0, 1},
        {"in flight skipped", Ring({4, 12, 7}, {0, 0, 0}), 10, 0, 2},
        {"four presents old", Ring({5, 0, 0}, {6, 0, 0}), 10, 10, 0},
        {"five presents old", Ring({5, 0, 0}, {5, 0, 0}), 10, 10, -1},
        {"stale newest, older fresh", Ring({5, 9, 0}, {9, 2, 0}), 10, 10, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(gpu::ChooseLate(c.ring, c.done, c.presents), c.slot) << c.what;
}

constexpr uint32_t kW = 37, kH = 11;

struct Fixture {
    uint32_t address = 0;
    std::vector<std::vector<uint8_t>> memory;  // what the stand-in buffers map
    gpu::LateRings rings;

    explicit Fixture(uint32_t at) : address(at) {
        mem::Init();
        mem::Commit(address, 0x10000);
        Late& e = rings.copies[address];
        e.width = kW;
        e.height = kH;
        memory.resize(3, std::vector<uint8_t>(kW * kH * 4));
        for (uint32_t s = 0; s < 3; ++s) {
            e.buffers[s] = std::make_shared<gpu::Buffer>();
            e.buffers[s]->mapped = memory[s].data();
            e.buffers[s]->size = memory[s].size();
        }
    }
    uint32_t Pixel(uint32_t x, uint32_t y) const {
        uint32_t v = 0;
        std::memcpy(&v, mem::Base() + address + y * gpu::vktarget::Pitch(kW) + x * 4, 4);
        return v;
    }
};

TEST(LateRing, DeliveryWritesOnlyWhereItFits) {
    Fixture f(0x80900000);
    {
        Late& e = f.rings.copies[f.address];
        e.serials = {3, 0, 0};
        std::fill(f.memory[0].begin(), f.memory[0].end(), 0x77);
    }
    std::memset(mem::Base() + f.address, 0, 0x10000);
    EXPECT_FALSE(f.rings.Deliver(f.address + 4, 3, 0, kW, kH, VK_NULL_HANDLE))
        << "no ring at that address";
    // A ring of any other size than the surface's now is not written: its rows would not fit.
    const struct {
        const char* what;
        uint32_t width, height;
    } other_sizes[] = {{"narrower", kW / 2, kH}, {"wider", kW + 1, kH}, {"shorter", kW, kH - 1},
                       {"taller", kW, kH + 1},   {"no size", 0, 0}};
    for (const auto& size : other_sizes)
        EXPECT_FALSE(f.rings.Deliver(f.address, 3, 0, size.width, size.height, VK_NULL_HANDLE))
            << size.what;
    EXPECT_EQ(f.Pixel(0, 0), 0u);
    EXPECT_TRUE(f.rings.Deliver(f.address, 3, 0, kW, kH, VK_NULL_HANDLE));
    EXPECT_EQ(f.Pixel(kW - 1, kH - 1), 0x77777777u);
    EXPECT_EQ(f.Pixel(kW, 0), 0u) << "the bytes after a row keep their values";

    // A ring whose rows would reach memory the game never committed is not delivered.
    const uint32_t edge = 0x80A00000;
    mem::Commit(edge, 0x1000);
    gpu::LateRings outside;
    Late& e = outside.copies[edge];
    e.width = 64;
    e.height = 64;  // 16 KiB of rows, 4 KiB committed
    e.serials = {1, 0, 0};
    e.buffers[0] = f.rings.copies[f.address].buffers[0];
    EXPECT_FALSE(outside.Deliver(edge, 1, 0, 64, 64, VK_NULL_HANDLE));
}

// Rectangles the game wrote after copies were recorded go to every slot holding a copy, and
// only to those: the finished copy is delivered around them, guest memory keeping its pixels
// there; an empty slot takes none; past the limit a slot keeps their bounds.
TEST(LateRing, DeliveryGoesAroundWhatTheGameWroteSince) {
    Fixture f(0x80C00000);
    {
        Late& e = f.rings.copies[f.address];
        e.serials = {3, 4, 0};
        std::fill(f.memory[0].begin(), f.memory[0].end(), 0x77);
        std::fill(f.memory[1].begin(), f.memory[1].end(), 0x66);
    }
    std::memset(mem::Base() + f.address, 0x11, 0x10000);
    f.rings.Written(f.address, {{2, 1, 3, 2}, {30, 9, 20, 5}});
    f.rings.Written(f.address + 64, {{0, 0, kW, kH}});  // no ring there: nothing changes
    {
        const Late& e = f.rings.copies.at(f.address);
        EXPECT_EQ(e.written[0].size(), 2u);
        EXPECT_EQ(e.written[1].size(), 2u);
        EXPECT_TRUE(e.written[2].empty()) << "a slot without a copy";
    }
    ASSERT_TRUE(f.rings.Deliver(f.address, 3, 0, kW, kH, VK_NULL_HANDLE));
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const bool kept = (x >= 2 && x < 5 && y >= 1 && y < 3) || (x >= 30 && y >= 9);
            wrong += f.Pixel(x, y) != (kept ? 0x11111111u : 0x77777777u);
        }
    EXPECT_EQ(wrong, 0u);

    // 17 more rectangles (19 in all): a slot lists 16 at most, and a copy that cannot be
    // delivered exactly around what the game wrote is not delivered at all.
    std::vector<gpu::PlacedRect> many;
    for (uint32_t i = 0; i < 17; ++i) many.push_back({i, i % kH, 1, 1});
    std::memset(mem::Base() + f.address, 0x22, 0x10000);
    f.rings.Written(f.address, many);
    EXPECT_FALSE(f.rings.Deliver(f.address, 4, 0, kW, kH, VK_NULL_HANDLE))
        << "a copy older than rectangles the ring could not list";
    EXPECT_EQ(f.Pixel(20, 5), 0x22222222u) << "nothing delivered";
}

// The ring's record of guest memory: a delivery writes a pixel only where guest memory still
// holds what the record says (the game wrote the others since), and the record follows; while
// a memory copy writes the surface nothing is delivered; a read-back written through the ring
// keeps the game's pixels too, and no copy recorded before it is delivered after it.
TEST(LateRing, DeliveryKeepsWhatTheGameWroteSinceTheRecord) {
    Fixture f(0x80D00000);
    const uint32_t pitch = gpu::vktarget::Pitch(kW);
    Late* e = &f.rings.copies[f.address];
    e->serials = {3, 0, 0};
    std::fill(f.memory[0].begin(), f.memory[0].end(), 0x77);
    std::memset(mem::Base() + f.address, 0x11, 0x10000);
    e->memory.assign(size_t(kW) * kH * 4, 0x11);
    e->epoch = gpu::DirtyEpoch(f.address);
    // The game writes one pixel the renderer has not taken, marked as the game marks a write.
    const uint32_t game = 0xA5A5A5A5;
    std::memcpy(mem::Base() + f.address + 5 * pitch + 7 * 4, &game, 4);
    gpu::MarkDirty(f.address);

    f.rings.BeginMemoryWrite(f.address);
    EXPECT_FALSE(f.rings.Deliver(f.address, 3, 0, kW, kH, VK_NULL_HANDLE))
        << "delivered while a memory copy writes the surface";
    EXPECT_EQ(f.Pixel(0, 0), 0x11111111u);
    f.rings.EndMemoryWrite(f.address, {});

    ASSERT_TRUE(f.rings.Deliver(f.address, 3, 0, kW, kH, VK_NULL_HANDLE));
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            wrong += f.Pixel(x, y) != (x == 7 && y == 5 ? game : 0x77777777u);
    EXPECT_EQ(wrong, 0u) << "the game's pixel kept, the copy everywhere else";
    e = &f.rings.copies[f.address];
    EXPECT_EQ(e->memory[(5 * kW + 7) * 4], 0x77) << "the record holds the copy there";

    // A copy recorded before a read-back: the read-back's picture goes in around the game's
    // pixel, and that copy is never delivered after it.
    e->serials = {3, 4, 0};
    std::fill(f.memory[1].begin(), f.memory[1].end(), 0x66);
    const std::vector<uint8_t> picture(size_t(kW) * kH * 4, 0x44);
    ASSERT_TRUE(f.rings.WriteBack(f.address, picture.data(), kW, kH, pitch));
    EXPECT_EQ(f.Pixel(0, 0), 0x44444444u);
    EXPECT_EQ(f.Pixel(7, 5), game) << "the read-back went over the game's pixel";
    EXPECT_TRUE(f.rings.Deliver(f.address, 4, 0, kW, kH, VK_NULL_HANDLE));
    EXPECT_EQ(f.Pixel(0, 0), 0x44444444u) << "an older copy delivered over the read-back";
    EXPECT_FALSE(f.rings.WriteBack(f.address + 64, picture.data(), kW, kH, pitch))
        << "no ring there";
}

// The render thread records copies (each batch of up to three goes "to the GPU", which writes
// the batch's serial into every pixel of its slots and then advances the timeline); a guest
// thread delivers all the while. Every delivered picture is whole and never older than the one
// before.
TEST(LateRing, DeliveryWhileCopiesAreRecorded) {
    Fixture f(0x80B00000);
    std::atomic<uint64_t> done{0};
    std::atomic<bool> stop{false};
    std::thread render([&] {
        uint64_t serial = 0;
        for (int batch = 0; batch < 3000; ++batch) {
            ++serial;
            std::vector<uint32_t> slots;
            const uint32_t copies = 1 + batch % 3;
            for (uint32_t k = 0; k < copies; ++k) {
                std::lock_guard<std::mutex> hold(f.rings.mutex);
                Late& e = f.rings.copies[f.address];
                const uint32_t s = e.next;
                if (e.serials[s] > done.load()) break;  // in flight
                e.serials[s] = serial;
                e.frames[s] = 0;
                e.next = (s + 1) % 3;
                slots.push_back(s);
            }
            for (const uint32_t s : slots) {
                uint32_t* p = reinterpret_cast<uint32_t*>(f.memory[s].data());
                for (uint32_t i = 0; i < kW * kH; ++i) p[i] = uint32_t(serial);
            }
            done.store(serial);
        }
        stop = true;
    });
    uint32_t last = 0, deliveries = 0;
    // One more delivery after the render thread's end: on a busy machine it can finish all its
    // batches before this thread first runs.
    for (bool ended = false; !ended;) {
        ended = stop.load();
        if (!f.rings.Deliver(f.address, done.load(), 0, kW, kH, VK_NULL_HANDLE)) continue;
        const uint32_t first = f.Pixel(0, 0);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) ASSERT_EQ(f.Pixel(x, y), first) << x << "," << y;
        ASSERT_GE(first, last);
        last = first;
        ++deliveries;
    }
    render.join();
    EXPECT_GT(deliveries, 0u);
}

}  // namespace
