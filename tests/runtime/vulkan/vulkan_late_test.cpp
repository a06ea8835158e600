// The late read-back ring on the software GPU: the first no-overwrite lock reads back blocking
// and starts the ring; later locks get the newest finished copy without waiting; a copy is
// delivered once, not after five presents, not while in flight, and the slot choice follows
// the serials. Pixels are scripted with GPU clears of the whole target.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/records/perf.h"
#include "core/mem/mem.h"
#include "runtime/d3d/render_worker/render_worker.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

namespace vulkan_test {
namespace {

constexpr uint32_t kW = 100, kH = 30;  // rows of 400 bytes, 448 apart
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
constexpr uint32_t kJunk = 0x5A5A5A5A;

class Late : public Vulkan {
protected:
    VulkanBackendProbe& StartAt(uint32_t percent) {
        app::Settings settings;
        settings.display_mode = 2;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.render_percent = percent;
        app::SetForTest(settings);
        return Start();
    }
    // A target for the surface, used in this frame.
    gpu::Target* Make(VulkanBackendProbe& b, const GuestSurface& s) {
        gpu::Target* t = b.EnsureTarget(s.surface, false);
        if (t != nullptr) b.last_use[t->address] = b.frame_serial;
        return t;
    }
    // The GPU fills the whole target with one colour (B, G, R, A bytes of bgra).
    static void Fill(VulkanBackendProbe& b, gpu::Target& t, uint32_t bgra) {
        b.WantOnly(t.image, nullptr);
        b.EnsureRendering();
        VkClearAttachment clear{};
        clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        clear.clearValue.color.float32[0] = float((bgra >> 16) & 0xFF) / 255;
        clear.clearValue.color.float32[1] = float((bgra >> 8) & 0xFF) / 255;
        clear.clearValue.color.float32[2] = float(bgra & 0xFF) / 255;
        clear.clearValue.color.float32[3] = float(bgra >> 24) / 255;
        const VkClearRect rect{{{0, 0}, {t.host_width, t.host_height}}, 0, 1};
        vkCmdClearAttachments(b.cmd, 1, &clear, 1, &rect);
        b.WantOnly(nullptr, nullptr);
        t.drawn = true;
    }
    // Every pixel of the guest rows, and the bytes after each row up to the next.
    static void FillGuest(const GuestSurface& s, uint32_t value) {
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.pitch / 4; ++x) std::memcpy(s.Row(y) + x * 4, &value, 4);
    }
    // Whether every pixel is bgra and every padding byte kept the junk.
    static ::testing::AssertionResult Holds(const GuestSurface& s, uint32_t bgra) {
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.pitch / 4; ++x) {
                uint32_t v = 0;
                std::memcpy(&v, s.Row(y) + x * 4, 4);
                const uint32_t want = x < s.width ? bgra : kJunk;
                if (v != want)
                    return ::testing::AssertionFailure() << std::hex << "pixel " << std::dec << x
                                                         << "," << y << " is " << std::hex << v
                                                         << ", not " << want;
            }
        }
        return ::testing::AssertionSuccess();
    }
    static void Presented(VulkanBackendProbe& b, uint64_t n) {
        b.presents += n;
        b.presents_published.store(b.presents);
    }
};

TEST_F(Late, FirstLockBlocksThenFinishedCopiesArriveWithoutWaiting) {
    for (const uint32_t percent : {100u, 200u}) {
        SCOPED_TRACE(percent);
        VulkanBackendProbe& b = StartAt(percent);
        const GuestSurface s = MakeSurface(kW, kH);
        gpu::Target* t = Make(b, s);
        ASSERT_NE(t, nullptr);
        Fill(b, *t, kRed);
        FillGuest(s, kJunk);
        const uint64_t blocking = gpu::g_perf.readbacks, copies = gpu::g_perf.late_copies;
        // First lock: nothing recorded yet, so it reads back blocking and starts the ring.
        b.SyncLate(s.pixels, kW, kH);
        EXPECT_TRUE(Holds(s, kRed));
        EXPECT_EQ(gpu::g_perf.readbacks, blocking + 1);
        EXPECT_EQ(gpu::g_perf.late_copies, copies + 1);
        EXPECT_FALSE(t->drawn);
        EXPECT_TRUE(t->snapshot.empty()) << "the late copy empties the snapshot";
        // The copy is not finished before its submission is.
        FillGuest(s, kJunk);
        EXPECT_FALSE(b.DeliverLate(s.pixels, kW, kH));
        EXPECT_TRUE(Holds(s, kJunk));
        b.Flush();
        // Second lock: the finished copy, no blocking read-back.
        EXPECT_TRUE(b.DeliverLate(s.pixels, kW, kH));
        EXPECT_TRUE(Holds(s, kRed));
        Fill(b, *t, kGreen);
        b.SyncLate(s.pixels, kW, kH);  // the red copy, delivered already; green goes into the ring
        EXPECT_EQ(gpu::g_perf.readbacks, blocking + 1);
        EXPECT_TRUE(Holds(s, kRed)) << "the newest finished copy is the red one";
        b.Flush();
        EXPECT_TRUE(b.DeliverLate(s.pixels, kW, kH));
        EXPECT_TRUE(Holds(s, kGreen));
        backend_.reset();
    }
}

TEST_F(Late, OneCopyIsDeliveredOnceAndNotWhenStale) {
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH);
    gpu::Target* t = Make(b, s);
    ASSERT_NE(t, nullptr);
    Fill(b, *t, kBlue);
    b.RecordLate(s.pixels);
    b.Flush();
    FillGuest(s, kJunk);
    ASSERT_TRUE(b.DeliverLate(s.pixels, kW, kH));
    EXPECT_TRUE(Holds(s, kBlue));
    // Delivered already: true, guest memory not written again.
    FillGuest(s, kJunk);
    EXPECT_TRUE(b.DeliverLate(s.pixels, kW, kH));
    EXPECT_TRUE(Holds(s, kJunk));

    // A new copy, finished, is too old once five presents have passed.
    Fill(b, *t, kGreen);
    b.RecordLate(s.pixels);
    b.Flush();
    Presented(b, 4);
    {
        // Four presents: still delivered (into fresh junk).
        FillGuest(s, kJunk);
        EXPECT_TRUE(b.DeliverLate(s.pixels, kW, kH));
        EXPECT_TRUE(Holds(s, kGreen));
    }
    Presented(b, 1);
    FillGuest(s, kJunk);
    EXPECT_FALSE(b.DeliverLate(s.pixels, kW, kH));
    EXPECT_TRUE(Holds(s, kJunk));
}

TEST_F(Late, SlotChoiceAndSlotsInFlight) {
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH);
    gpu::Target* t = Make(b, s);
    ASSERT_NE(t, nullptr);
    // Two copies between the same two submissions have equal serials: the lower slot wins.
    Fill(b, *t, kRed);
    b.RecordLate(s.pixels);
    Fill(b, *t, kGreen);
    b.RecordLate(s.pixels);
    {
        std::lock_guard<std::mutex> hold(b.late.mutex);
        const gpu::Late& e = b.late.copies.at(s.pixels);
        EXPECT_EQ(e.serials[0], e.serials[1]);
        EXPECT_EQ(e.next, 2u);
    }
    b.Flush();
    FillGuest(s, kJunk);
    ASSERT_TRUE(b.DeliverLate(s.pixels, kW, kH));
    EXPECT_TRUE(Holds(s, kRed));

    // A copy in a later submission has the higher serial and wins.
    Fill(b, *t, kBlue);
    b.RecordLate(s.pixels);  // slot 2
    b.Flush();
    FillGuest(s, kJunk);
    ASSERT_TRUE(b.DeliverLate(s.pixels, kW, kH));
    EXPECT_TRUE(Holds(s, kBlue));

    // Three copies not yet submitted fill every slot; a fourth finds slot 0 in flight and
    // records nothing.
    for (uint32_t i = 0; i < 3; ++i) b.RecordLate(s.pixels);
    gpu::Late before;
    {
        std::lock_guard<std::mutex> hold(b.late.mutex);
        const gpu::Late& e = b.late.copies.at(s.pixels);
        EXPECT_EQ(e.next, 0u);
        before.serials = e.serials;
        before.frames = e.frames;
    }
    b.RecordLate(s.pixels);
    {
        std::lock_guard<std::mutex> hold(b.late.mutex);
        const gpu::Late& e = b.late.copies.at(s.pixels);
        EXPECT_EQ(e.next, 0u);
        EXPECT_EQ(e.serials, before.serials);
    }
    // Every slot in flight: nothing is finished, nothing is written.
    FillGuest(s, kJunk);
    EXPECT_FALSE(b.DeliverLate(s.pixels, kW, kH));
    EXPECT_TRUE(Holds(s, kJunk));
    b.Flush();
}

TEST_F(Late, ResizedOrIdleRingsAndSurfacesWithoutPixels) {
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH);
    gpu::Target* t = Make(b, s);
    ASSERT_NE(t, nullptr);
    Fill(b, *t, kRed);
    b.RecordLate(s.pixels);
    b.Flush();
    // The caller knows the surface is of another size now: the ring does not fit it.
    FillGuest(s, kJunk);
    EXPECT_FALSE(b.DeliverLate(s.pixels, kW / 2, kH));
    EXPECT_TRUE(Holds(s, kJunk));
    EXPECT_TRUE(b.DeliverLate(s.pixels, kW, kH));
    EXPECT_TRUE(Holds(s, kRed));

    // A ring no lock recorded into for a long time is let go with its buffers.
    Presented(b, gpu::kLateIdle - 1);
    b.RetireIdleLate();
    EXPECT_EQ(b.late.copies.count(s.pixels), 1u);
    Presented(b, 1);
    b.RetireIdleLate();
    EXPECT_EQ(b.late.copies.count(s.pixels), 0u);
    EXPECT_FALSE(b.DeliverLate(s.pixels, kW, kH));

    // Not used within the last 8 frames: nothing recorded.
    b.frame_serial += 9;
    b.RecordLate(s.pixels);
    EXPECT_EQ(b.late.copies.count(s.pixels), 0u);

    // A target without pixels makes no ring.
    b.last_use[t->address] = b.frame_serial;
    const uint32_t width = t->guest_width;
    t->guest_width = 0;
    b.RecordLate(s.pixels);
    EXPECT_EQ(b.late.copies.count(s.pixels), 0u);
    t->guest_width = width;
}

// The game makes the surface again at half the width, at the same address, while the GPU's
// target there is still of the old size. Neither a no-overwrite lock (whose late ring refuses
// the old copy and falls back to a blocking read-back) nor a blocking lock writes the old
// target's rows: at the old pitch they run past the end of the new surface.
TEST_F(Late, ReadBacksAfterTheSurfaceShrankLeaveGuestMemoryAlone) {
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH);
    gpu::Target* t = Make(b, s);
    ASSERT_NE(t, nullptr);
    constexpr uint32_t kNarrow = kW / 2;  // rows of 200 bytes, 256 apart
    const uint32_t old_span = s.pitch * kH, new_span = 256 * kH;
    const auto changed = [&](uint32_t from, uint32_t to) {
        uint32_t n = 0;
        for (uint32_t i = from; i < to; ++i) n += mem::Base()[s.pixels + i] != 0x5A;
        return n;
    };
    const struct {
        const char* lock;
        bool late;
    } locks[] = {{"no-overwrite", true}, {"blocking", false}};
    for (const auto& lock : locks) {
        SCOPED_TRACE(lock.lock);
        Fill(b, *t, kRed);
        std::memset(mem::Base() + s.pixels, 0x5A, old_span);
        const uint64_t blocking = gpu::g_perf.readbacks;
        if (lock.late) b.SyncLate(s.pixels, kNarrow, kH);
        else b.Sync(s.pixels, kNarrow, kH);
        EXPECT_EQ(changed(new_span, old_span), 0u) << "bytes past the new surface's end";
        EXPECT_EQ(changed(0, new_span), 0u) << "bytes of the new surface";
        EXPECT_EQ(gpu::g_perf.readbacks, blocking) << "a read-back of the old target ran";
        EXPECT_TRUE(t->drawn) << "the old target's pixels were not read back";
    }
    char line[112];
    std::snprintf(line, sizeof(line),
                  "vulkan: read-back of %08X skipped, its target is 100x30 and the surface "
                  "there now 50x30",
                  s.pixels);
    EXPECT_NE(LogText().find(line), std::string::npos) << LogText();
    b.Flush();
}

// An allocator over the backend's device whose memory types all read as not host-coherent,
// counting the invalidates it issues; everything else reaches the real driver.
PFN_vkGetInstanceProcAddr g_real_instance_proc = nullptr;
PFN_vkGetDeviceProcAddr g_real_device_proc = nullptr;
PFN_vkGetPhysicalDeviceMemoryProperties g_real_properties = nullptr;
PFN_vkGetPhysicalDeviceMemoryProperties2 g_real_properties2 = nullptr;
PFN_vkInvalidateMappedMemoryRanges g_real_invalidate = nullptr;
std::atomic<uint32_t> g_invalidated_ranges{0};

void StripCoherent(VkPhysicalDeviceMemoryProperties& properties) {
    for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
        properties.memoryTypes[i].propertyFlags &= ~VkMemoryPropertyFlags(
            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
}
void VKAPI_PTR NonCoherentProperties(VkPhysicalDevice physical,
                                     VkPhysicalDeviceMemoryProperties* properties) {
    g_real_properties(physical, properties);
    StripCoherent(*properties);
}
void VKAPI_PTR NonCoherentProperties2(VkPhysicalDevice physical,
                                      VkPhysicalDeviceMemoryProperties2* properties) {
    g_real_properties2(physical, properties);
    StripCoherent(properties->memoryProperties);
}
VkResult VKAPI_PTR CountedInvalidate(VkDevice device, uint32_t count,
                                     const VkMappedMemoryRange* ranges) {
    g_invalidated_ranges += count;
    return g_real_invalidate(device, count, ranges);
}
PFN_vkVoidFunction VKAPI_PTR ProbeInstanceProc(VkInstance instance, const char* name) {
    if (std::strcmp(name, "vkGetPhysicalDeviceMemoryProperties") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&NonCoherentProperties);
    if (std::strcmp(name, "vkGetPhysicalDeviceMemoryProperties2") == 0 ||
        std::strcmp(name, "vkGetPhysicalDeviceMemoryProperties2KHR") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&NonCoherentProperties2);
    return g_real_instance_proc(instance, name);
}
PFN_vkVoidFunction VKAPI_PTR ProbeDeviceProc(VkDevice device, const char* name) {
    if (std::strcmp(name, "vkInvalidateMappedMemoryRanges") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(&CountedInvalidate);
    return g_real_device_proc(device, name);
}

VmaAllocator NonCoherentAllocator(VulkanBackendProbe& b) {
    g_real_instance_proc = vkGetInstanceProcAddr;
    g_real_device_proc = vkGetDeviceProcAddr;
    g_real_properties = vkGetPhysicalDeviceMemoryProperties;
    g_real_properties2 = vkGetPhysicalDeviceMemoryProperties2;
    g_real_invalidate = vkInvalidateMappedMemoryRanges;
    return Vulkan::SideAllocator(b, &ProbeInstanceProc, &ProbeDeviceProc);
}

// On memory the host does not see coherently, a late copy is invalidated before it is read:
// the ring's buffers come from an allocator that reports such memory (lavapipe's own is
// coherent, so the pixels alone would not tell).
TEST_F(Late, DeliveryInvalidatesMemoryThatIsNotCoherent) {
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH);
    gpu::Target* t = Make(b, s);
    ASSERT_NE(t, nullptr);
    Fill(b, *t, kRed);
    const VmaAllocator probe = NonCoherentAllocator(b);
    ASSERT_NE(probe, VK_NULL_HANDLE);
    const VmaAllocator own = b.allocator;
    b.allocator = probe;
    b.RecordLate(s.pixels);
    b.Flush();
    FillGuest(s, kJunk);
    g_invalidated_ranges = 0;
    const bool delivered = b.DeliverLate(s.pixels, kW, kH);
    b.allocator = own;
    std::shared_ptr<gpu::Buffer> slot;
    {
        std::lock_guard<std::mutex> hold(b.late.mutex);
        slot = b.late.copies.at(s.pixels).buffers[0];
        b.late.copies.erase(s.pixels);
    }
    ASSERT_NE(slot, nullptr);
    VkMemoryPropertyFlags flags = 0;
    vmaGetAllocationMemoryProperties(probe, slot->allocation, &flags);
    EXPECT_EQ(flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0u) << "the probe's memory";
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(Holds(s, kRed));
    EXPECT_GE(g_invalidated_ranges.load(), 1u) << "no invalidate before the copy was read";
    // The slot buffer goes back to the allocator it came from.
    vmaDestroyBuffer(probe, slot->buffer, slot->allocation);
    slot->allocation = VK_NULL_HANDLE;
    slot->buffer = VK_NULL_HANDLE;
    vmaDestroyAllocator(probe);
}

// A guest thread delivers all the while the render thread records copies and submits them:
// every delivery writes one whole copy (all pixels of one colour).
TEST_F(Late, DeliveryFromAnotherThreadWhileRecording) {
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH);
    gpu::Target* t = Make(b, s);
    ASSERT_NE(t, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> delivered{0}, torn{0};
    std::thread guest([&] {
        while (!stop) {
            if (!b.DeliverLate(s.pixels, kW, kH)) continue;
            ++delivered;
            const uint32_t first = s.Get(0, 0);
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x) torn += s.Get(x, y) != first;
        }
    });
    const uint32_t colours[3] = {kRed, kGreen, kBlue};
    for (int i = 0; i < 60; ++i) {
        Fill(b, *t, colours[i % 3]);
        b.RecordLate(s.pixels);
        if (i % 2 == 1) b.Flush();
    }
    b.Flush();
    while (delivered == 0) std::this_thread::yield();
    stop = true;
    guest.join();
    EXPECT_EQ(torn, 0u);
}

// The counters count with XBE_PERF set or not; the times and the "perf:" lines only with it.
// ctest runs this test once without XBE_PERF and once with it.
TEST_F(Late, PerfCountersAndLines) {
    const bool on = diag::Perf();
    VulkanBackendProbe& b = StartAt(100);
    const GuestSurface s = MakeSurface(kW, kH);
    gpu::Target* t = Make(b, s);
    ASSERT_NE(t, nullptr);
    Fill(b, *t, kRed);
    const uint64_t blocking = gpu::g_perf.readbacks, copies = gpu::g_perf.late_copies;
    const double readback_ms = gpu::g_perf.readback_ms, present_ms = gpu::g_perf.present_ms;
    b.SyncLate(s.pixels, kW, kH);  // nothing finished: a blocking read-back, then the first copy
    b.DeliverLate(s.pixels, kW, kH);  // the copy is not submitted yet
    b.Present(s.surface);
    EXPECT_EQ(gpu::g_perf.readbacks, blocking + 1);
    EXPECT_EQ(gpu::g_perf.late_copies, copies + 1);
    EXPECT_EQ(gpu::g_perf.readback_ms > readback_ms, on);
    EXPECT_EQ(gpu::g_perf.present_ms > present_ms, on);
    char reset[96], nothing[96], readback[96];
    std::snprintf(reset, sizeof(reset), "perf: late %08X ring reset, 0x0 -> %ux%u", s.pixels, kW,
                  kH);
    std::snprintf(nothing, sizeof(nothing), "perf: late %08X nothing finished: done ", s.pixels);
    std::snprintf(readback, sizeof(readback), "perf: read-back of %08X (%ux%u guest, %ux%u host)",
                  s.pixels, kW, kH, kW, kH);
    const std::string log = LogText();
    for (const char* line : {reset, nothing, readback})
        EXPECT_EQ(log.find(line) != std::string::npos, on) << line << "\n" << log;
}

}  // namespace
}  // namespace vulkan_test
