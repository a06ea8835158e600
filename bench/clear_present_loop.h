#pragma once
// The physical reference of the frame benchmark: a bare Vulkan loop in an SDL window that only
// clears each swap-chain image and presents it, with three frames in flight and the present mode
// the renderer picks with vsync off.

#include <SDL3/SDL.h>
#include <volk.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bench_frames {

class ClearPresentLoop {
public:
    // Opens a window of the given size with its top left corner at (x, y) of the current
    // display, and everything the loop needs; false (with the reason in error()) when any step
    // fails.
    bool Open(uint32_t width, uint32_t height, int x = 0, int y = 0);
    // One frame: wait for its slot, acquire, clear, submit, present. False on a failure.
    bool Frame();
    // Waits until every frame handed over has been cleared and presented, so that none of the
    // loop's work is left running after it; false on a failure.
    bool Settle();
    void Close();
    ~ClearPresentLoop() { Close(); }
    const std::string& error() const { return error_; }

private:
    bool Fail(const char* step, VkResult result = VK_SUCCESS);
    bool MakeSwapchain(uint32_t width, uint32_t height);

    static constexpr uint32_t kSlots = 3;
    SDL_Window* window_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
    VkPhysicalDevice gpu_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    uint32_t family_ = 0;
    VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
    std::vector<VkImage> images_;
    std::vector<VkSemaphore> rendered_;  // one per image: signalled by its clear, waited by present
    VkCommandPool pool_ = VK_NULL_HANDLE;
    std::array<VkCommandBuffer, kSlots> commands_{};
    std::array<VkFence, kSlots> fences_{};
    std::array<VkSemaphore, kSlots> acquired_{};
    uint64_t frame_ = 0;
    std::string error_;
};

}  // namespace bench_frames
