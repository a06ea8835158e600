#pragma once
// The frames in flight: kFrameSlots slots, each with its command pool and buffers, acquire
// semaphores, upload ring and the objects retired while it recorded; the timeline semaphore
// every submission signals, and the command buffer being recorded. A slot is reused once the
// timeline has passed its last submission. Render thread only.
#include "runtime/vulkan/device/vulkan_device.h"
#include "runtime/vulkan/device/vulkan_resources.h"
#include "runtime/vulkan/frames/vulkan_pool_memory.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace gpu {

// One frame in flight: its command buffers, semaphores, upload ring and retired objects.
struct FrameSlot {
    VkCommandPool pool = VK_NULL_HANDLE;  // transient; reset when the slot is reused
    std::unique_ptr<VulkanPoolMemory> pool_memory;  // the pool's host memory; outlives the pool
    VkCommandBuffer main = VK_NULL_HANDLE;
    std::array<VkCommandBuffer, 4> picture{};    // picture k of a frame
    std::array<VkSemaphore, 4> acquire{};        // picture k waits on acquire[k]
    std::shared_ptr<Buffer> upload;              // the 64 MiB upload ring
    uint64_t upload_used = 0;                    // bytes handed out this frame
    uint64_t signal_value = 0;                   // timeline value of the last submission
    std::vector<std::shared_ptr<void>> retired;  // kept alive until the slot is reused
};

constexpr uint32_t kFrameSlots = 3;

class VulkanFrameRing {
public:
    // The device the frames are made on, whose queue they are submitted to and whose memory
    // holds their upload rings and overflow buffers. Before any other call.
    void Attach(VulkanDevice& gpu);
    // The timeline semaphore, at 0; false when it cannot be made.
    bool CreateTimeline();
    // Every slot's command pool and buffers, acquire semaphores and upload ring; false when one
    // cannot be made (what was made is released by DestroyFrames).
    bool CreateFrames();

    // Recording starts into buffer, which becomes the current command buffer.
    void BeginCommands(VkCommandBuffer buffer);
    // Ends the current command buffer and submits it, signalling the next timeline value (and
    // signal_semaphore when there is one) after waiting on wait_semaphore when there is one.
    // device_lost: nothing reaches the queue. The result is the submission's (a failure is
    // logged, the first few times).
    VkResult Submit(bool device_lost, VkSemaphore wait_semaphore, VkSemaphore signal_semaphore);
    // After the queue refused the last submission: its timeline value is signalled from the host
    // once every earlier one is done, so that no wait hangs on it, and the acquire semaphore it
    // was to wait on (when not null) is made anew, since it stays signalled.
    void SignalRefused(VkSemaphore wait_semaphore);
    // Waits until the last submission has finished.
    void WaitSubmitted();
    // Waits until the current slot's last submission has finished (timed as a slot wait).
    void WaitForSlot();
    // The current slot starts over: its command pool reset, its retired objects let go and its
    // upload ring rewound.
    void Recycle();
    // The next frame's slot becomes the current one.
    void NextFrame() { ++frame_serial; }

    // size bytes at a multiple of alignment (a power of two, or any spacing above 0) in the
    // current slot's upload ring, else at the start of a buffer of their own kept until the slot
    // is reused; empty when neither has room. Vertices placed at a multiple of their stride are
    // read from the buffer's start by their vertex number.
    Alloc Upload(uint64_t size, uint64_t alignment);
    // The upload ring's newest allocation, which ends at end in buffer, grows to new_end; false
    // when it is not the newest or the ring ends before new_end.
    bool GrowUpload(VkBuffer buffer, uint64_t end, uint64_t new_end);
    // Kept alive until the current slot is reused (the GPU may still read it).
    void Retire(std::shared_ptr<void> object);
    void Retire(std::vector<std::shared_ptr<void>>&& objects);

    VkCommandBuffer Cmd() const { return cmd; }
    uint64_t Serial() const { return frame_serial; }
    const FrameSlot& Slot() const { return slots[frame_serial % kFrameSlots]; }
    VkSemaphore Timeline() const { return timeline; }
    // The timeline value of the last submission.
    uint64_t TimelineValue() const { return timeline_value; }

    // The backend's teardown, in its order: the slots, then (later) the timeline.
    void DestroyFrames();
    void DestroyTimeline();

private:
    friend class VulkanBackendProbe;

    FrameSlot& Current() { return slots[frame_serial % kFrameSlots]; }
    // size bytes in a buffer of their own kept until the slot is reused, for an upload the ring
    // has no room for; empty (and logged) when there is no memory for it either.
    Alloc UploadOutsideRing(uint64_t size);

    VulkanDevice* gpu = nullptr;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queue_family = 0;

    VkSemaphore timeline = VK_NULL_HANDLE;
    uint64_t timeline_value = 0;
    std::array<FrameSlot, kFrameSlots> slots;
    uint64_t frame_serial = 0;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
};

}  // namespace gpu
