#pragma once
// The chip's occlusion reports on Vulkan occlusion queries: a pool of kSlots queries, each slot
// reused once the submission that used it has finished; a report sums the queries of its
// interval and is written into guest memory once its submission has finished. Render thread only.
#include <volk.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace gpu {

class VulkanOcclusionQueries {
public:
    static constexpr uint32_t kSlots = 8192;

    // The device and timeline the queries are made on and waited for; counts_precisely: the
    // device counts samples exactly. Before any other call.
    void Attach(VkDevice on_device, VkSemaphore device_timeline, bool counts_precisely);
    // The pool's end (the backend's teardown).
    void Destroy();

    // The guest starts a new interval: no query is listed in it.
    void ClearReport();
    // A report of the interval's queries for address, delivered once the timeline reaches
    // due_value.
    void GetReport(uint32_t address, uint64_t due_value);
    // A free slot whose query is begun in cmd (busy until the timeline passes timeline_value);
    // -1 when the pool cannot be made or every slot is in flight.
    int32_t Begin(VkCommandBuffer cmd, uint64_t timeline_value);
    // Ends the query of slot (nothing for -1) and lists it in the interval; scale: the samples
    // one guest pixel covers.
    void End(VkCommandBuffer cmd, int32_t slot, float scale);
    // Every report whose submission has finished is written into guest memory, stamped with
    // the present count.
    void Deliver(uint64_t presents);
    // Reports still waiting for their submission (the frame log's count).
    size_t Pending() const { return reports.size(); }

private:
    friend class VulkanBackendProbe;

    struct Query {
        uint32_t slot = 0;
        float scale = 1;
    };
    struct Report {
        uint32_t address = 0;
        std::vector<Query> queries;
        uint64_t value = 0;  // timeline value after which every query is finished
    };

    // The pool made on first use; false when it cannot be (said once).
    bool EnsurePool();

    VkDevice device = VK_NULL_HANDLE;
    VkSemaphore timeline = VK_NULL_HANDLE;
    bool precise = false;
    VkQueryPool query_pool = VK_NULL_HANDLE;
    bool no_queries = false;
    std::vector<uint64_t> query_busy;  // slot i is in use until the timeline reaches it
    uint32_t query_next = 0;
    uint64_t completed = 0;
    std::vector<Query> queries;
    std::deque<Report> reports;
};

}  // namespace gpu
