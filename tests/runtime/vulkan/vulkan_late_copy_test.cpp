// Late read-backs against the game's own writes: a late copy recorded before the game copied a
// rectangle into the surface's memory must never write its older pixels over that rectangle,
// and the copy stays in guest memory and in the picture through later locks, a blocking lock
// (the target drawn again or not) and a later CPU write. Driven directly and through the real
// render thread of the threaded backend.
#include "tests/runtime/vulkan/vulkan_borrowed.h"
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_sample_kit.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/records/methods.h"
#include "core/mem/mem.h"
#include "tests/runtime/d3d/render_worker_kit.h"

#include <cstring>
#include <memory>
#include <vector>

namespace vulkan_test {
namespace {

constexpr uint32_t kW = 64, kH = 32;
constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;
constexpr uint32_t kCpu = 0xFF808000;
// The game's copy: an 8 x 8 rectangle placed at (16, 8).
constexpr uint32_t kCopyX = 16, kCopyY = 8, kCopySide = 8;
// Where the GPU draws again (away from the copy), and where the CPU writes later.
constexpr int32_t kCorner[4] = {40, 20, 48, 28};
constexpr uint32_t kCpuX = 2, kCpuY = 30;

// Guest lists of rectangles (x1, y1, x2, y2) and points (x, y) in committed memory.
uint32_t GuestList(const std::vector<uint32_t>& words) {
    const GuestTexture block = MakeTexture(0, 0, uint32_t(words.size() * 4));
    std::memcpy(block.Texels(), words.data(), words.size() * 4);
    return block.data;
}

bool InCopy(uint32_t x, uint32_t y) {
    return x >= kCopyX && x < kCopyX + kCopySide && y >= kCopyY && y < kCopyY + kCopySide;
}

// The copied pixels of a picture (packed rows of kW) or of guest memory that are not blue.
uint32_t LostInPicture(const std::vector<uint32_t>& picture) {
    uint32_t lost = 0;
    for (uint32_t y = kCopyY; y < kCopyY + kCopySide; ++y)
        for (uint32_t x = kCopyX; x < kCopyX + kCopySide; ++x) lost += picture[y * kW + x] != kBlue;
    return lost;
}
uint32_t LostInMemory(const GuestSurface& s) {
    uint32_t lost = 0;
    for (uint32_t y = kCopyY; y < kCopyY + kCopySide; ++y)
        for (uint32_t x = kCopyX; x < kCopyX + kCopySide; ++x) lost += s.Get(x, y) != kBlue;
    return lost;
}
// Guest pixels outside the copy that are not `want` (the corner drawn again may be `corner`).
uint32_t OthersWrong(const GuestSurface& s, uint32_t want, uint32_t corner) {
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            if (InCopy(x, y)) continue;
            const bool in_corner = int32_t(x) >= kCorner[0] && int32_t(x) < kCorner[2] &&
                                   int32_t(y) >= kCorner[1] && int32_t(y) < kCorner[3];
            wrong += s.Get(x, y) != (in_corner ? corner : want);
        }
    return wrong;
}

struct Case {
    const char* name;
    bool render_thread;  // through the threaded backend's render thread, or directly
    bool drawn_again;    // the GPU draws into the target after the copy, before the blocking lock
};

const Case kCases[] = {
    {"directly, not drawn again", false, false},
    {"directly, drawn again", false, true},
    {"render thread, not drawn again", true, false},
    {"render thread, drawn again", true, true},
};

// Every part of the state counts as changed, so the threaded backend hands all of it on.
void MarkEverything(gpu::State& state) {
    state.method_dirty = gpu::kAllMethodChunks;
    state.render_dirty = gpu::kAllRenderChunks;
    state.texture_dirty = gpu::kAllTextureStages;
    state.vertex_dirty = gpu::kAllVertexChunks;
    state.pixel_dirty = gpu::kAllPixelChunks;
    gpu::MarkRegions(state, gpu::kAllRegions);
}

class LateCopy : public Vulkan {};

TEST_F(LateCopy, ALateCopyNeverUndoesACopyTheGameMade) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VulkanBackendProbe& b = StartWindowed();
        const GuestSurface s = MakeSurface(kW, kH), from = MakeSurface(kCopySide, kCopySide);
        for (uint32_t y = 0; y < kCopySide; ++y)
            for (uint32_t x = 0; x < kCopySide; ++x) from.Set(x, y, kBlue);
        const uint32_t rects = GuestList({0, 0, kCopySide, kCopySide});
        const uint32_t points = GuestList({kCopyX, kCopyY});

        std::unique_ptr<gpu::worker::Threaded> threaded;
        if (c.render_thread)
            threaded = gpu::worker::testing::Make(std::make_unique<Borrowed>(*backend_));
        gpu::Backend& game = c.render_thread ? static_cast<gpu::Backend&>(*threaded) : *backend_;

        auto state = std::make_unique<gpu::State>();
        state->render_target = s.surface;
        state->viewport = {0, 0, kW, kH, 0, 1};
        MarkEverything(*state);
        // The GPU draws the target red; a lock without waiting reads it back (nothing finished
        // yet) and records a late copy of the red picture.
        game.Clear(*state, 0, nullptr, 0xF0, kRed, 1, 0);
        game.SyncLate(s.pixels, kW, kH);
        ASSERT_EQ(s.Get(0, 0), kRed) << "the first lock's read-back";
        // The game copies a blue rectangle into the target's memory; the copy's submission
        // finishes the late copy.
        game.Copy(from.surface, s.surface, 1, rects, points);
        game.Flush();
        ASSERT_EQ(LostInMemory(s), 0u) << "the memory copy itself";

        // A second lock without waiting: the finished late copy is older than the game's copy.
        game.SyncLate(s.pixels, kW, kH);
        game.Flush();
        EXPECT_EQ(LostInMemory(s), 0u) << "copied pixels undone by the second lock";
        EXPECT_EQ(OthersWrong(s, kRed, kRed), 0u);

        if (c.drawn_again)
            game.Clear(*state, 1, reinterpret_cast<const uint8_t*>(kCorner), 0xF0, kGreen, 1, 0);
        game.Sync(s.pixels, kW, kH);
        game.Flush();
        EXPECT_EQ(LostInMemory(s), 0u) << "copied pixels lost after a blocking lock";
        EXPECT_EQ(OthersWrong(s, kRed, c.drawn_again ? kGreen : kRed), 0u);

        // A later CPU write elsewhere; the next use of the target takes guest memory in.
        s.Set(kCpuX, kCpuY, kCpu);
        gpu::MarkDirty(s.header);
        game.Clear(*state, 1, reinterpret_cast<const uint8_t*>(kCorner), 0xF0, kGreen, 1, 0);
        game.Flush();
        if (threaded) threaded.reset();  // the render thread is done with the backend

        gpu::Target* t = b.EnsureTarget(s.surface, false);
        ASSERT_NE(t, nullptr);
        const std::vector<uint8_t> bytes =
            ReadBack(b, *t->image, 0, 0, {kW, kH, 1}, uint64_t(kW) * kH * 4);
        ASSERT_EQ(bytes.size(), size_t(kW) * kH * 4);
        std::vector<uint32_t> picture(kW * kH);
        std::memcpy(picture.data(), bytes.data(), bytes.size());
        EXPECT_EQ(LostInPicture(picture), 0u) << "copied pixels lost from the picture";
        EXPECT_EQ(picture[kCpuY * kW + kCpuX], kCpu) << "the CPU write";
        backend_.reset();
    }
}

}  // namespace
}  // namespace vulkan_test
