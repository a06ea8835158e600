#include "runtime/vulkan/targets/vulkan_late_ring.h"
#include "runtime/vulkan/targets/vulkan_target_plan.h"

#include "core/gpu/draws/change.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "core/gpu/records/perf_switch.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace gpu {

namespace {
std::atomic<uint32_t> g_nothing_lines{0};
std::atomic<uint32_t> g_unlisted_lines{0};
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
    // A memory copy is writing the surface: its rectangles are not listed yet.
    if (e.writing != 0) return false;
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
    // Guest memory took pixels after this copy that the ring cannot list: delivered, the copy
    // could go over some of them, so the lock reads back instead.
    if (e.unlisted[s]) {
        if (diag::Perf() && g_unlisted_lines.fetch_add(1) < 16)
            logx::Write(1, "perf: late %08X copy older than memory in places not listed", address);
        return false;
    }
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
    // (a memory copy, a CPU write its target took: listed; a CPU write not taken yet: where
    // guest memory differs from the ring's record); those pixels stay as guest memory has them.
    const size_t bytes = size_t(e.width) * e.height * 4;
    if (e.memory.size() == bytes && DirtyEpoch(address) > e.epoch) {
        vktarget::WriteRowsKept(mem::Base() + address, buffer->mapped, e.memory, e.width,
                                e.height, pitch, e.written[s]);
    } else {
        vktarget::WriteRowsAround(mem::Base() + address, buffer->mapped, e.width, e.height,
                                  pitch, e.written[s]);
        if (e.memory.size() == bytes) TakeRows(e, mem::Base() + address, pitch);
    }
    e.delivered = e.serials[s];
    return true;
}

void LateRings::Written(uint32_t address, const std::vector<PlacedRect>& rects) {
    if (rects.empty()) return;
    std::lock_guard<std::mutex> hold(mutex);
    const auto found = copies.find(address);
    if (found == copies.end()) return;
    AddWritten(found->second, rects);
}

void LateRings::AddWritten(Late& e, const std::vector<PlacedRect>& rects) {
    for (uint32_t s = 0; s < kLateSlots; ++s) {
        if (e.serials[s] == 0 || e.unlisted[s]) continue;
        std::vector<PlacedRect>& list = e.written[s];
        list.insert(list.end(), rects.begin(), rects.end());
        // Their bounds would let the copy go unwritten around them, as if it were delivered.
        if (list.size() > kLateWrittenMax) {
            e.unlisted[s] = true;
            list.clear();
        }
    }
}

void LateRings::MarkUnlisted(Late& e) {
    for (uint32_t s = 0; s < kLateSlots; ++s) {
        if (e.serials[s] == 0) continue;
        e.unlisted[s] = true;
        e.written[s].clear();
    }
}

void LateRings::BeginMemoryWrite(uint32_t address) {
    std::lock_guard<std::mutex> hold(mutex);
    const auto found = copies.find(address);
    if (found != copies.end()) ++found->second.writing;
}

void LateRings::EndMemoryWrite(uint32_t address, const std::vector<PlacedRect>& rects) {
    std::lock_guard<std::mutex> hold(mutex);
    const auto found = copies.find(address);
    if (found == copies.end()) return;
    if (found->second.writing != 0) --found->second.writing;
    AddWritten(found->second, rects);
}

void LateRings::Taken(uint32_t address, uint64_t epoch) {
    std::lock_guard<std::mutex> hold(mutex);
    const auto found = copies.find(address);
    if (found != copies.end()) found->second.epoch = std::max(found->second.epoch, epoch);
}

void LateRings::TakeRows(Late& e, const uint8_t* rows, uint32_t pitch) {
    const size_t row = size_t(e.width) * 4;
    e.memory.resize(row * e.height);
    for (uint32_t y = 0; y < e.height; ++y)
        std::memcpy(e.memory.data() + y * row, rows + size_t(y) * pitch, row);
}

bool LateRings::WriteBack(uint32_t address, const uint8_t* pixels, uint32_t width,
                          uint32_t height, uint32_t pitch) {
    std::lock_guard<std::mutex> hold(mutex);
    const auto found = copies.find(address);
    if (found == copies.end() || found->second.width != width || found->second.height != height)
        return false;
    Late& e = found->second;
    const size_t bytes = size_t(width) * height * 4;
    if (e.memory.size() == bytes && DirtyEpoch(address) > e.epoch) {
        vktarget::WriteRowsKept(mem::Base() + address, pixels, e.memory, width, height, pitch,
                                {});
    } else {
        vktarget::WriteRows(mem::Base() + address, pixels, width, height, pitch);
        e.memory.assign(pixels, pixels + bytes);
    }
    // Every copy recorded so far is older than what was just written.
    for (uint32_t s = 0; s < kLateSlots; ++s) e.delivered = std::max(e.delivered, e.serials[s]);
    return true;
}

}  // namespace gpu
