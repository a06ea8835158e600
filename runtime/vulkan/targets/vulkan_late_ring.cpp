#include "runtime/vulkan/targets/vulkan_late_ring.h"
#include "runtime/vulkan/targets/vulkan_target_plan.h"

#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "core/gpu/records/perf_switch.h"

#include <atomic>

namespace gpu {

namespace {
std::atomic<uint32_t> g_nothing_lines{0};
}  // namespace

int ChooseLate(const Late& ring, uint64_t done, uint64_t presents) {
    int choice = -1;
    for (uint32_t s = 0; s < kLateSlots; ++s) {
        const uint64_t serial = ring.serials[s];
        if (serial == 0 || serial > done || presents - ring.frames[s] >= kLateStale) continue;
        if (choice < 0 || serial > ring.serials[choice]) choice = int(s);
    }
    return choice;
}

bool LateRings::Deliver(uint32_t address, uint64_t done, uint64_t presents, uint32_t width,
                        uint32_t height, VmaAllocator allocator) {
    std::lock_guard<std::mutex> hold(mutex);
    const auto found = copies.find(address);
    if (found == copies.end()) return false;
    Late& e = found->second;
    const int s = ChooseLate(e, done, presents);
    if (s < 0) {
        if (diag::Perf() && g_nothing_lines.fetch_add(1) < 16)
            logx::Write(1,
                        "perf: late %08X nothing finished: done %llu now %llu, slots "
                        "%llu/%llu %llu/%llu %llu/%llu",
                        address, (unsigned long long)done, (unsigned long long)presents,
                        (unsigned long long)e.serials[0], (unsigned long long)e.frames[0],
                        (unsigned long long)e.serials[1], (unsigned long long)e.frames[1],
                        (unsigned long long)e.serials[2], (unsigned long long)e.frames[2]);
        return false;
    }
    // A surface made again at another size before the render thread reset the ring: the copy
    // would not fit its rows.
    if (width != e.width || height != e.height) return false;
    if (e.serials[s] <= e.delivered) return true;
    const Buffer* buffer = e.buffers[s].get();
    if (buffer == nullptr || buffer->mapped == nullptr) return false;
    const uint32_t pitch = vktarget::Pitch(e.width);
    const uint64_t span =
        e.height == 0 ? 0 : uint64_t(pitch) * (e.height - 1) + uint64_t(e.width) * 4;
    if (!vktarget::GuestWritable(address, span)) return false;
    if (buffer->allocation != VK_NULL_HANDLE && allocator != VK_NULL_HANDLE) {
        VkMemoryPropertyFlags flags = 0;
        vmaGetAllocationMemoryProperties(allocator, buffer->allocation, &flags);
        if ((flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0)
            vmaInvalidateAllocation(allocator, buffer->allocation, 0, VK_WHOLE_SIZE);
    }
    // The rule of the rings: a copy never goes over what the game wrote after it was recorded
    // (a memory copy, a CPU write its target took); those pixels stay as guest memory has them.
    vktarget::WriteRowsAround(mem::Base() + address, buffer->mapped, e.width, e.height, pitch,
                              e.written[s]);
    e.delivered = e.serials[s];
    return true;
}

void LateRings::Written(uint32_t address, const std::vector<PlacedRect>& rects) {
    if (rects.empty()) return;
    std::lock_guard<std::mutex> hold(mutex);
    const auto found = copies.find(address);
    if (found == copies.end()) return;
    Late& e = found->second;
    for (uint32_t s = 0; s < kLateSlots; ++s) {
        if (e.serials[s] == 0) continue;
        std::vector<PlacedRect>& list = e.written[s];
        list.insert(list.end(), rects.begin(), rects.end());
        if (list.size() > kLateWrittenMax) list = {vktarget::Bounds(list)};
    }
}

}  // namespace gpu
