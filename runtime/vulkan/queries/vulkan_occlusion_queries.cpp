/*
 * Turns the chip's occlusion reports into Vulkan occlusion queries. Begin takes a slot from a ring
 * of kSlots and reuses it only once the timeline semaphore shows that its last submission has
 * finished. End closes the query and lists it in the current interval, and GetReport snapshots
 * that list together with the timeline value it must wait for. Deliver, polled with the present
 * count, sums the finished reports' sample counts and writes them into guest memory in queue
 * order. The pool is made on the first Begin, and a failure to make it is remembered.
 */
#include "runtime/vulkan/queries/vulkan_occlusion_queries.h"

#include "core/logx/logx.h"
#include "core/mem/mem.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace gpu {

namespace {

constexpr uint32_t kVisibleAll = 640 * 480;

// XBE_REPORTS_VISIBLE: every report reads as a whole screen of visible pixels.
bool AllVisible() {
    // Read once per process: setting the variable after the first report has no effect.
    static const bool all = std::getenv("XBE_REPORTS_VISIBLE") != nullptr;
    return all;
}

}  // namespace

void VulkanOcclusionQueries::Attach(VkDevice on_device, VkSemaphore device_timeline,
                                    bool counts_precisely) {
    device = on_device;
    timeline = device_timeline;
    precise = counts_precisely;
}

void VulkanOcclusionQueries::Destroy() {
    if (query_pool != VK_NULL_HANDLE) vkDestroyQueryPool(device, query_pool, nullptr);
    query_pool = VK_NULL_HANDLE;
}

void VulkanOcclusionQueries::ClearReport() { queries.clear(); }

void VulkanOcclusionQueries::GetReport(uint32_t address, uint64_t due_value) {
    reports.push_back({address, queries, due_value});
}

bool VulkanOcclusionQueries::EnsurePool() {
    if (query_pool != VK_NULL_HANDLE) return true;
    // Once creation has failed, every later Begin returns -1 at once, without trying again or
    // logging again.
    if (no_queries) return false;
    VkQueryPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    info.queryType = VK_QUERY_TYPE_OCCLUSION;
    info.queryCount = kSlots;
    if (vkCreateQueryPool(device, &info, nullptr, &query_pool) != VK_SUCCESS) {
        query_pool = VK_NULL_HANDLE;
        no_queries = true;
        logx::Write(1, "vulkan: no occlusion queries, visibility tests stay pending");
        return false;
    }
    vkResetQueryPool(device, query_pool, 0, kSlots);
    // A busy value of zero is never above completed, so every slot starts free.
    query_busy.assign(kSlots, 0);
    return true;
}

int32_t VulkanOcclusionQueries::Begin(VkCommandBuffer cmd, uint64_t timeline_value) {
    if (!EnsurePool()) return -1;
    for (uint32_t tries = 0; tries < kSlots; ++tries) {
        // kSlots is a power of two, so the mask wraps query_next round the ring, even when the
        // counter itself overflows.
        const uint32_t slot = query_next++ & (kSlots - 1);
        // The semaphore is read again only when the timeline could already have passed the slot's
        // value. A slot still held by the submission being recorded cannot be freed by polling.
        // For example, with timeline_value 10, a slot busy until 11 is skipped, while one busy
        // until 8 with completed 5 makes the call.
        if (query_busy[slot] > completed && query_busy[slot] <= timeline_value)
            vkGetSemaphoreCounterValue(device, timeline, &completed);
        if (query_busy[slot] > completed) continue;
        query_busy[slot] = timeline_value + 1;
        // The slot's earlier submission has finished (checked above), so its old result is cleared
        // from the host before the new query is recorded.
        vkResetQueryPool(device, query_pool, slot, 1);
        vkCmdBeginQuery(cmd, query_pool, slot, precise ? VK_QUERY_CONTROL_PRECISE_BIT : 0);
        return int32_t(slot);
    }
    static bool said = false;
    if (!said) {
        said = true;
        logx::Write(1, "vulkan: every occlusion query is in flight, a counted draw goes uncounted");
    }
    return -1;
}

void VulkanOcclusionQueries::End(VkCommandBuffer cmd, int32_t slot, float scale) {
    // A -1 from Begin means no query was begun, so that draw adds nothing to the interval's sum.
    if (slot < 0) return;
    vkCmdEndQuery(cmd, query_pool, uint32_t(slot));
    // One interval never lists more queries than the pool holds: past that, slots listed
    // earlier are already counting other draws.
    if (queries.size() < kSlots) queries.push_back({uint32_t(slot), scale});
}

void VulkanOcclusionQueries::Deliver(uint64_t presents) {
    if (reports.empty()) return;
    if (vkGetSemaphoreCounterValue(device, timeline, &completed) != VK_SUCCESS) return;
    // Reports go out strictly in order: one whose value has not been reached holds back every
    // report behind it, even one due earlier.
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
