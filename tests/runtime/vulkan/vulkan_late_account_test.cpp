// Guest memory and the picture agree whoever wrote last: late locks with more copied
// rectangles than a late slot lists, CPU writes after a late lock, a late lock after refused
// work, a copy into a surface before it is first drawn into, and a delivery from the game's
// thread while the render thread writes a copy. Each driven directly and through the real
// render thread of the threaded backend.
#include "tests/runtime/vulkan/vulkan_borrowed.h"
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_refusing_queue.h"
#include "tests/runtime/vulkan/vulkan_sample_kit.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/records/methods.h"
#include "tests/runtime/d3d/render_worker_kit.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vulkan_test {
namespace {

constexpr uint32_t kW = 64, kH = 32;
constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;
constexpr uint32_t kYellow = 0xFFFFFF00, kCpu = 0xFF808000;
// The game's copy: an 8 x 8 blue rectangle placed at (16, 8).
constexpr uint32_t kCopyX = 16, kCopyY = 8, kCopySide = 8;
// A rectangle the GPU draws (its middle (24, 14)), a corner drawn later, a CPU pixel.
constexpr int32_t kDrawn[4] = {20, 10, 28, 18};
constexpr int32_t kCorner[4] = {40, 20, 48, 28};
constexpr uint32_t kCpuX = 2, kCpuY = 30;

// Guest lists of rectangles (x1, y1, x2, y2) and points (x, y) in committed memory.
uint32_t GuestList(const std::vector<uint32_t>& words) {
    const GuestTexture block = MakeTexture(0, 0, uint32_t(words.size() * 4));
    std::memcpy(block.Texels(), words.data(), words.size() * 4);
    return block.data;
}

// Every part of the state counts as changed, so the threaded backend hands all of it on.
void MarkEverything(gpu::State& state) {
    state.method_dirty = gpu::kAllMethodChunks;
    state.render_dirty = gpu::kAllRenderChunks;
    state.texture_dirty = gpu::kAllTextureStages;
    state.vertex_dirty = gpu::kAllVertexChunks;
    state.pixel_dirty = gpu::kAllPixelChunks;
    gpu::MarkRegions(state, gpu::kAllRegions);
}

uint32_t LostInMemory(const GuestSurface& s) {
    uint32_t lost = 0;
    for (uint32_t y = kCopyY; y < kCopyY + kCopySide; ++y)
        for (uint32_t x = kCopyX; x < kCopyX + kCopySide; ++x) lost += s.Get(x, y) != kBlue;
    return lost;
}
uint32_t LostInPicture(const std::vector<uint32_t>& picture) {
    uint32_t lost = 0;
    for (uint32_t y = kCopyY; y < kCopyY + kCopySide; ++y)
        for (uint32_t x = kCopyX; x < kCopyX + kCopySide; ++x) lost += picture[y * kW + x] != kBlue;
    return lost;
}

const bool kPaths[] = {false, true};  // through the render thread, or directly
const char* PathName(bool render_thread) {
    return render_thread ? "render thread" : "directly";
}

class LateAccount : public Vulkan {
protected:
    // The backend, the game's view of it (the threaded backend in front or not), a 64 x 32
    // target surface with the state that draws into it, and an 8 x 8 blue source.
    void Begin(bool render_thread) {
        b_ = &StartWindowed();
        s_ = MakeSurface(kW, kH);
        from_ = MakeSurface(kCopySide, kCopySide);
        for (uint32_t y = 0; y < kCopySide; ++y)
            for (uint32_t x = 0; x < kCopySide; ++x) from_.Set(x, y, kBlue);
        if (render_thread)
            threaded_ = gpu::worker::testing::Make(std::make_unique<Borrowed>(*backend_));
        state_ = std::make_unique<gpu::State>();
        state_->render_target = s_.surface;
        state_->viewport = {0, 0, kW, kH, 0, 1};
        MarkEverything(*state_);
    }
    gpu::Backend& Game() {
        return threaded_ ? static_cast<gpu::Backend&>(*threaded_) : *backend_;
    }
    void ClearAll(uint32_t colour) { Game().Clear(*state_, 0, nullptr, 0xF0, colour, 1, 0); }
    void ClearRect(const int32_t (&r)[4], uint32_t colour) {
        Game().Clear(*state_, 1, reinterpret_cast<const uint8_t*>(r), 0xF0, colour, 1, 0);
    }
    // The game's 8 x 8 blue copy into the surface's memory at (kCopyX, kCopyY).
    void CopyBlock() {
        Game().Copy(from_.surface, s_.surface, 1, GuestList({0, 0, kCopySide, kCopySide}),
                    GuestList({kCopyX, kCopyY}));
    }
    void SyncLate() { Game().SyncLate(s_.pixels, kW, kH); }
    void Sync() { Game().Sync(s_.pixels, kW, kH); }
    void Flush() { Game().Flush(); }
    void CpuWrite(uint32_t x, uint32_t y, uint32_t colour) {
        s_.Set(x, y, colour);
        gpu::MarkDirty(s_.header);  // as the game marks a lock's write
    }
    // The target's picture, once the render thread (if any) is done with the backend.
    std::vector<uint32_t> Picture() {
        threaded_.reset();
        gpu::Target* t = b_->EnsureTarget(s_.surface, false);
        if (t == nullptr) return {};
        const std::vector<uint8_t> bytes =
            ReadBack(*b_, *t->image, 0, 0, {kW, kH, 1}, uint64_t(kW) * kH * 4);
        std::vector<uint32_t> picture(bytes.size() / 4);
        std::memcpy(picture.data(), bytes.data(), picture.size() * 4);
        return picture;
    }
    void End() {
        threaded_.reset();
        backend_.reset();
    }

    VulkanBackendProbe* b_ = nullptr;
    GuestSurface s_, from_;
    std::unique_ptr<gpu::worker::Threaded> threaded_;
    std::unique_ptr<gpu::State> state_;
};

// One-pixel copies into a drawn target between late locks: with 16 of them a late copy is
// delivered around each; with 17 (more than a slot lists) the lock reads back for real rather
// than deliver a copy around their bounds as if it were right, which would leave pixels inside
// the bounds as the first lock left them.
TEST_F(LateAccount, ManyCopiedRectanglesNeverLeaveMemoryBehind) {
    const struct {
        uint32_t copies;
        uint32_t middle;  // what guest memory holds at (24, 14) after the third lock
    } counts[] = {{16, kGreen}, {17, kYellow}};
    for (const bool render_thread : kPaths)
        for (const auto& c : counts) {
            SCOPED_TRACE(std::string(PathName(render_thread)) + ", " +
                         std::to_string(c.copies) + " copies");
            Begin(render_thread);
            // c.copies one-pixel copies: along row 2, the last at (40, 24).
            std::vector<uint32_t> rects, points;
            for (uint32_t i = 0; i < c.copies; ++i) {
                rects.insert(rects.end(), {0, 0, 1, 1});
                if (i + 1 < c.copies) points.insert(points.end(), {i * 2, 2});
                else points.insert(points.end(), {40, 24});
            }
            const uint32_t rect_list = GuestList(rects), point_list = GuestList(points);
            const auto copy = [&] {
                Game().Copy(from_.surface, s_.surface, c.copies, rect_list, point_list);
            };
            // Each lock comes after the render thread has made the copies before it.
            ClearAll(kRed);
            SyncLate();
            Flush();
            copy();
            ClearRect(kDrawn, kGreen);
            Flush();
            SyncLate();
            Flush();
            copy();
            ClearRect(kDrawn, kYellow);
            Flush();
            SyncLate();
            Flush();
            EXPECT_EQ(s_.Get(24, 14), c.middle) << std::hex << s_.Get(24, 14);
            uint32_t dots_lost = 0;
            for (uint32_t i = 0; i < c.copies; ++i) {
                const bool last = i + 1 == c.copies;
                dots_lost += s_.Get(last ? 40 : i * 2, last ? 24 : 2) != kBlue;
            }
            EXPECT_EQ(dots_lost, 0u) << "copied pixels undone in guest memory";
            End();
        }
}

// The GPU draws after a late lock and the CPU then writes one pixel: the target takes that
// pixel over the drawing and the drawing stays, whether the target's next use (a draw) or the
// next late lock comes first, and with a submission between the drawing and the write.
TEST_F(LateAccount, ACpuWriteAfterALateLockKeepsTheDrawing) {
    for (const bool render_thread : kPaths)
        for (const bool lock_first : {false, true}) {
            SCOPED_TRACE(std::string(PathName(render_thread)) +
                         (lock_first ? ", a late lock after the write" : ", a draw after it"));
            Begin(render_thread);
            ClearAll(kRed);
            SyncLate();
            Flush();
            ClearRect(kDrawn, kGreen);
            Flush();
            CpuWrite(kCpuX, kCpuY, kCpu);
            if (lock_first) {
                SyncLate();
                Flush();
                EXPECT_EQ(s_.Get(kCpuX, kCpuY), kCpu)
                    << "a late copy older than the CPU's pixel written over it";
            }
            ClearRect(kCorner, kBlue);
            Sync();
            Flush();
            EXPECT_EQ(s_.Get(24, 14), kGreen) << "the drawing in guest memory";
            EXPECT_EQ(s_.Get(kCpuX, kCpuY), kCpu) << "the CPU's pixel in guest memory";
            EXPECT_EQ(s_.Get(44, 24), kBlue);
            EXPECT_EQ(s_.Get(0, 0), kRed);
            const std::vector<uint32_t> picture = Picture();
            ASSERT_EQ(picture.size(), size_t(kW) * kH);
            EXPECT_EQ(picture[14 * kW + 24], kGreen) << "the drawing in the picture";
            EXPECT_EQ(picture[kCpuY * kW + kCpuX], kCpu) << "the CPU's pixel in the picture";
            End();
        }
}

// A copy into memory lost from the image by a refused submission: the late copies of that
// image made after the refusal would hand the game its old pixels there. Guest memory keeps
// the copy through later locks, and the picture takes it again.
TEST_F(LateAccount, ALateLockAfterRefusedWorkKeepsTheCopy) {
    for (const bool render_thread : kPaths) {
        SCOPED_TRACE(PathName(render_thread));
        Begin(render_thread);
        ClearAll(kRed);
        SyncLate();
        Flush();
        ClearRect(kCorner, kGreen);
        CopyBlock();
        {
            RefusingQueue refusing;
            Flush();
            ASSERT_GT(refusing.refused(), 0) << "the flush was not refused";
        }
        EXPECT_EQ(LostInMemory(s_), 0u) << "the memory copy itself";
        SyncLate();
        Flush();
        SyncLate();
        Flush();
        EXPECT_EQ(LostInMemory(s_), 0u) << "copied pixels undone by a late lock";
        ClearRect(kCorner, kGreen);  // the target's next use
        Flush();
        EXPECT_EQ(LostInPicture(Picture()), 0u) << "copied pixels lost from the picture";
        End();
    }
}

// The game copies into a surface before it first draws into it: the target made at that first
// draw starts from what guest memory holds, so a blocking lock hands the copy back.
TEST_F(LateAccount, ACopyBeforeTheFirstDrawStays) {
    for (const bool render_thread : kPaths) {
        SCOPED_TRACE(PathName(render_thread));
        Begin(render_thread);
        CopyBlock();
        Flush();
        ASSERT_EQ(LostInMemory(s_), 0u) << "the memory copy itself";
        ClearRect(kCorner, kGreen);  // makes the target
        Sync();
        Flush();
        EXPECT_EQ(LostInMemory(s_), 0u) << "copied pixels lost in guest memory";
        EXPECT_EQ(s_.Get(44, 24), kGreen);
        EXPECT_EQ(LostInPicture(Picture()), 0u) << "copied pixels lost from the picture";
        End();
    }
}

// The whole upload that makes the target from that copy is refused with its flush: the image
// lacks the copy while the record counts it as taken, so the target takes memory whole again
// at its next use rather than write its cleared pixels over the copy at the next lock.
TEST_F(LateAccount, ARefusedWholeUploadIsTakenAgain) {
    for (const bool render_thread : kPaths) {
        SCOPED_TRACE(PathName(render_thread));
        Begin(render_thread);
        CopyBlock();
        Flush();
        ASSERT_EQ(LostInMemory(s_), 0u) << "the memory copy itself";
        ClearRect(kCorner, kGreen);  // makes the target, taking memory whole
        {
            RefusingQueue refusing;
            Flush();
            ASSERT_GT(refusing.refused(), 0) << "the flush was not refused";
        }
        Sync();
        Flush();
        EXPECT_EQ(LostInMemory(s_), 0u) << "copied pixels lost at the lock after the refusal";
        ClearRect(kCorner, kYellow);  // the target's next use
        Sync();
        Flush();
        EXPECT_EQ(LostInMemory(s_), 0u) << "copied pixels lost in guest memory";
        EXPECT_EQ(s_.Get(44, 24), kYellow);
        EXPECT_EQ(LostInPicture(Picture()), 0u) << "copied pixels lost from the picture";
        End();
    }
}

// The game's thread delivers a late copy while the render thread is held between a memory
// copy's write into guest memory and the late ring's update: the older copy must not go over
// the copied rectangle, in guest memory or (through the target's record) in the picture.
TEST_F(LateAccount, ADeliveryWhileACopyIsWrittenLeavesTheCopy) {
    for (const bool render_thread : kPaths) {
        SCOPED_TRACE(PathName(render_thread));
        Begin(render_thread);
        ClearAll(kRed);
        SyncLate();
        Flush();  // the late copy of the red picture is finished

        std::mutex m;
        std::condition_variable changed;
        int held = 0;          // times the render thread reached the window
        bool released = false;
        const auto deliver = [&] { return backend_->DeliverLate(s_.pixels, kW, kH); };
        if (!render_thread) {
            // One thread: the window's hook is where the game's thread would deliver.
            b_->memory_copy_written = [&] {
                ++held;
                deliver();
            };
            CopyBlock();
        } else {
            b_->memory_copy_written = [&] {
                std::unique_lock<std::mutex> lock(m);
                ++held;
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
            };
            // The game's thread submits the copy; this thread delivers, as the threaded backend
            // does on a guest thread, while the render thread waits in the window.
            std::thread game([&] {
                CopyBlock();
                Flush();
            });
            {
                std::unique_lock<std::mutex> lock(m);
                changed.wait(lock, [&] { return held > 0; });
            }
            deliver();
            {
                std::lock_guard<std::mutex> lock(m);
                released = true;
            }
            changed.notify_all();
            game.join();
        }
        b_->memory_copy_written = nullptr;
        ASSERT_EQ(held, 1) << "the render thread never reached the window";
        Flush();
        EXPECT_EQ(LostInMemory(s_), 0u) << "copied pixels undone by the delivery";
        Sync();
        Flush();
        EXPECT_EQ(LostInMemory(s_), 0u) << "copied pixels lost after a blocking lock";
        EXPECT_EQ(LostInPicture(Picture()), 0u) << "copied pixels lost from the picture";
        End();
    }
}

}  // namespace
}  // namespace vulkan_test
