// The chip's occlusion reports: draws with pixel counting on are counted by occlusion queries
// (a pool of 8192, each slot reused once the submission that used it has finished); a report
// sums the queries of its interval and is written into guest memory at the first present after
// its submission finished.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/records/methods.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace gpu {

namespace {

constexpr uint32_t kPixelCountEnable = 0x17CC;
constexpr uint32_t kVisibleAll = 640 * 480;

// XBE_REPORTS_VISIBLE: every report reads as a whole screen of visible pixels.
bool AllVisible() {
    static const bool all = std::getenv("XBE_REPORTS_VISIBLE") != nullptr;
    return all;
}

}  // namespace

void VulkanBackend::ClearReport() { queries.clear(); }

void VulkanBackend::GetReport(uint32_t address) {
    reports.push_back({address, queries, timeline_value + 1});
}

bool VulkanBackend::EnsureQueries() {
    if (query_pool != VK_NULL_HANDLE) return true;
    if (no_queries) return false;
    VkQueryPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    info.queryType = VK_QUERY_TYPE_OCCLUSION;
    info.queryCount = kQuerySlots;
    if (vkCreateQueryPool(device, &info, nullptr, &query_pool) != VK_SUCCESS) {
        query_pool = VK_NULL_HANDLE;
        no_queries = true;
        logx::Write(1, "vulkan: no occlusion queries, visibility tests stay pending");
        return false;
    }
    vkResetQueryPool(device, query_pool, 0, kQuerySlots);
    query_busy.assign(kQuerySlots, 0);
    return true;
}

int32_t VulkanBackend::BeginCountedDraw(const State& state) {
    if (replaying || method::Read(state, kPixelCountEnable) == 0 || !EnsureQueries()) return -1;
    for (uint32_t tries = 0; tries < kQuerySlots; ++tries) {
        const uint32_t slot = query_next++ & (kQuerySlots - 1);
        if (query_busy[slot] > completed && query_busy[slot] <= timeline_value)
            vkGetSemaphoreCounterValue(device, timeline, &completed);
        if (query_busy[slot] > completed) continue;
        query_busy[slot] = timeline_value + 1;
        counts.counted += 1;
        vkResetQueryPool(device, query_pool, slot, 1);
        vkCmdBeginQuery(cmd, query_pool, slot,
                        occlusion_precise ? VK_QUERY_CONTROL_PRECISE_BIT : 0);
        return int32_t(slot);
    }
    static bool said = false;
    if (!said) {
        said = true;
        logx::Write(1, "vulkan: every occlusion query is in flight, a counted draw goes uncounted");
    }
    return -1;
}

void VulkanBackend::EndCountedDraw(int32_t slot) {
    if (slot < 0) return;
    vkCmdEndQuery(cmd, query_pool, uint32_t(slot));
    float scale = 1;
    if (const Target* t = ScaleTarget();
        t != nullptr && t->guest_width != 0 && t->guest_height != 0) {
        scale = float(double(t->host_width) * t->host_height /
                      (double(t->guest_width) * t->guest_height));
        if (bound_multisampled) scale *= float(samples);
    }
    // One interval never lists more queries than the pool holds: past that, slots listed
    // earlier are already counting other draws.
    if (queries.size() < kQuerySlots) queries.push_back({uint32_t(slot), scale});
}

void VulkanBackend::DeliverReports() {
    if (reports.empty()) return;
    if (device_lost || vkGetSemaphoreCounterValue(device, timeline, &completed) != VK_SUCCESS)
        return;
    while (!reports.empty() && reports.front().value <= completed) {
        const Report& report = reports.front();
        double sum = 0;
        for (const Query& q : report.queries) {
            uint64_t result[2] = {0, 0};  // count, availability
            if (query_pool != VK_NULL_HANDLE &&
                vkGetQueryPoolResults(device, query_pool, q.slot, 1, sizeof result, result,
                                      sizeof result,
                                      VK_QUERY_RESULT_64_BIT |
                                          VK_QUERY_RESULT_WITH_AVAILABILITY_BIT) >= 0 &&
                result[1] != 0)
                sum += double(result[0]) / q.scale;
        }
        const uint32_t value = AllVisible() ? kVisibleAll : uint32_t(std::llround(sum));
        const uint32_t words[4] = {uint32_t(presents), 0, value, 0};
        // The address is the guest's: only committed memory is written.
        if (report.address <= 0xFFFFFFFFu - 15 && mem::IsCommitted(report.address, 16))
            std::memcpy(mem::Base() + report.address, words, sizeof words);
        reports.pop_front();
    }
}

}  // namespace gpu
