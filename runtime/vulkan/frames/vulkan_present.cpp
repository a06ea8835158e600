// The end of every guest frame: its command buffer goes to the GPU, the frame becomes one to
// four pictures on the swap chain (letterboxed, with the gamma look-up and the overlay), each
// queued with the time it is due, and the next frame slot begins. Pictures that frame
// generation makes between two frames are kept here until the frame presents them.
#include "runtime/vulkan/device/vulkan_choice.h"
#include "runtime/vulkan/frames/vulkan_perf.h"
#include "runtime/vulkan/frames/vulkan_present_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/hlsl/shading.h"
#include "core/gpu/interp/interp.h"
#include "core/gpu/records/perf.h"
#include "core/logx/logx.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/hudfont.h"

#include <imgui.h>
#include <imgui_impl_vulkan.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace gpu {

namespace {

std::atomic<uint32_t> g_remake_failures{0};

}  // namespace

uint32_t VulkanBackend::Pictures() {
    if (frame_capture.Running()) return 1;  // a captured frame is one picture
    if (!swap_chain.Usable()) return 1;
    return swap_chain.Pictures();
}

bool VulkanBackend::Due(Clock::time_point& when) {
    return presenter.Due(when);
}

bool VulkanBackend::PresentImage(uint32_t image) {
    const VkResult result = swap_chain.Present(image);
    if (result == VK_ERROR_DEVICE_LOST) presenter.DeviceLost(result);
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

void VulkanBackend::Show() {
    const PerfScope timing(&g_perf.show_ms);
    uint32_t image = 0;
    while (presenter.TakeDue(Clock::now(), image)) PresentImage(image);
}

void VulkanBackend::ShowHeld() {
    uint32_t image = 0;
    while (presenter.TakeDue(Clock::time_point::max(), image)) PresentImage(image);
}

void VulkanBackend::ResizeSwap() {
    // Asking the window system about the window waits for it to take in the last picture: the
    // frame's own work is submitted first so that the GPU draws it meanwhile.
    if (!swap_chain.WantsRemaking()) return;
    vkDeviceWaitIdle(device.Handle());
    if (!swap_chain.Create(settings.GuestWidth(), settings.GuestHeight()) && g_remake_failures.fetch_add(1) < 4)
        logx::Write(1, "vulkan: the swap chain could not be made again");
}

bool VulkanBackend::ShowsByCopy(const Image& picture, uint32_t width, uint32_t height,
                                VkFormat format) {
    const vkpresent::Viewport v = vkpresent::Letterbox(width, height, app::FrameAspect());
    return picture.samples == 1 &&
           vkpresent::CopiesStraight({picture.width, picture.height, uint32_t(picture.format),
                                      width, height, uint32_t(format), v,
                                      presenter.GammaActive(), swap_chain.IgnoresAlpha()});
}

void VulkanBackend::CopyPicture(Image& from, Image& to) {
    EndRendering();
    ChangeLayouts({{&from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
                   {&to, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL}},
                  false);
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = {to.width, to.height, 1};
    vkCmdCopyImage(frames.Cmd(), from.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to.image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

Image* VulkanBackend::ComposeOverlay(Image& own) {
    if (!swap_chain.Usable() || !overlay.Draws()) return nullptr;
    const VkExtent2D extent = swap_chain.Extent();
    if (!ShowsByCopy(own, extent.width, extent.height, swap_chain.Format())) return nullptr;
    std::shared_ptr<Image> composed = presenter.Composed();
    if (!composed || composed->width != own.width || composed->height != own.height ||
        composed->format != own.format) {
        if (composed) frames.Retire(presenter.TakeComposed());
        ImageSpec spec;
        spec.format = uint32_t(own.format);
        spec.width = own.width;
        spec.height = own.height;
        spec.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                     VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        composed = device.NewImage(spec);
        if (!composed) return nullptr;
        presenter.SetComposed(composed);
    }
    CopyPicture(own, *composed);
    pass.WantOnly(composed, nullptr);
    EnsureRendering();
    overlay.Record(frames.Cmd());
    pass.ForgetBoundState();
    EndRendering();
    pass.WantOnly(nullptr, nullptr);
    return composed.get();
}

void VulkanBackend::DrawFrame(VkImageView view, uint32_t index, Image* own, Image* composed) {
    Image& target = *swap_chain.ImageAt(index);
    pass.ForgetBoundTargets();
    const vkpresent::Viewport v =
        vkpresent::Letterbox(target.width, target.height, app::FrameAspect());
    if (composed != nullptr && ShowsByCopy(*composed, target.width, target.height, target.format)) {
        // The overlay is already over the picture: a copy is all that is left.
        CopyPicture(*composed, target);
        Transition(target, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
        return;
    }
    if (own != nullptr && ShowsByCopy(*own, target.width, target.height, target.format)) {
        // A copy shows the same pixels as a full-screen draw at a fraction of its cost on a
        // GPU that shades on the CPU; the overlay is drawn over it when it draws anything.
        CopyPicture(*own, target);
        if (overlay.Draws()) {
            pass.WantOnly(swap_chain.ImageAt(index), nullptr);
            EnsureRendering();
            overlay.Record(frames.Cmd());
            pass.ForgetBoundState();
        }
        Transition(target, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
        pass.WantOnly(nullptr, nullptr);
        return;
    }
    pass.WantOnly(swap_chain.ImageAt(index), nullptr);
    EnsureRendering();
    VkClearAttachment clear{};
    clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    clear.clearValue.color = {{0, 0, 0, 1}};
    const VkClearRect whole{{{0, 0}, {target.width, target.height}}, 0, 1};
    vkCmdClearAttachments(frames.Cmd(), 1, &clear, 1, &whole);
    if (view != VK_NULL_HANDLE) {
        SetViewportScissor(v.x, v.y, v.width, v.height, target.width, target.height);
        BlitOptions options;
        options.lut = presenter.GammaActive();
        options.format = target.format;
        Blit(view, {0, 0, 1, 1}, options);
    }
    overlay.Record(frames.Cmd());
    pass.ForgetBoundState();
    Transition(target, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    pass.WantOnly(nullptr, nullptr);
}

void VulkanBackend::KeepPicture(const Surface& front, uint32_t slot) {
    Target* t = EnsureTarget(front, false);
    if (t == nullptr || slot >= presenter.KeptSlots()) return;
    FinishFront(*t);
    std::shared_ptr<Image> picture = presenter.KeptAt(slot);
    if (!picture || picture->width != t->host_width || picture->height != t->host_height) {
        if (picture) frames.Retire(presenter.TakeKept(slot));
        ImageSpec spec;
        spec.format = VK_FORMAT_B8G8R8A8_UNORM;
        spec.width = t->host_width;
        spec.height = t->host_height;
        spec.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        picture = device.NewImage(spec);
        if (!picture) return;
    }
    // Upright like every other pass: the picture's row 0 is the target's row 0, so that a kept
    // picture shows the same way up as the frame's own.
    BlitInto(picture, t->image->view, BlitOptions{});
    Transition(*picture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    presenter.SetKept(slot, std::move(picture));
}

void VulkanBackend::Keep(const Surface& front) {
    FlushRun();
    const uint32_t n = Pictures();
    presenter.StartKeeping(n);
    if (Target* t = EnsureTarget(front, false)) {
        if (LatchCpuWrite(*t)) UploadTarget(*t, front);
    }
    KeepPicture(front, n - 1);
}

void VulkanBackend::Between(const Surface& front, uint32_t k) {
    FlushRun();
    if (k >= 1) KeepPicture(front, k - 1);
}

void VulkanBackend::Replaying(bool on) {
    FlushRun();
    presenter.SetReplaying(on);
    recorder.RewindKeptRuns();
}

void VulkanBackend::Flush() {
    FlushRun();
    Submit(true, VK_NULL_HANDLE, VK_NULL_HANDLE);
}

void VulkanBackend::SetGamma(const uint8_t* ramp) {
    FlushRun();
    presenter.SetGamma(ramp);
}

void VulkanBackend::FillGammaLut() {
    std::array<uint8_t, 1024> texels{};
    if (!presenter.TakeGammaTexels(texels)) return;
    const Alloc alloc = frames.Upload(texels.size(), 16);
    if (!alloc) return;
    std::memcpy(alloc.host, texels.data(), texels.size());
    Image& gamma_lut = *presenter.GammaLut();
    Transition(gamma_lut, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy copy{};
    copy.bufferOffset = alloc.offset;
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {256, 1, 1};
    vkCmdCopyBufferToImage(frames.Cmd(), alloc.buffer, gamma_lut.image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    Transition(gamma_lut, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    presenter.GammaUploaded();
}

bool VulkanBackend::Acquire(uint32_t k, uint32_t& image) {
    if (!swap_chain.Usable() || presenter.Lost()) return false;
    const VkResult result = swap_chain.Acquire(frames.Slot().acquire[k], image);
    if (result == VK_ERROR_DEVICE_LOST) presenter.DeviceLost(result);
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

void VulkanBackend::Present(const Surface& front) {
    const PerfScope timing(&g_perf.present_ms);
    presenter.EndRedisplay();
    FlushRun();
    CaptureAtPresent(front);
    ShowHeld();
    DumpRecorded();

    using Picture = VulkanPresenter::Picture;
    std::vector<Picture> list = presenter.TakeKeptPictures();

    Target* t = EnsureTarget(front, false);
    Image* own = nullptr;  // the frame's own target image, shown alone
    if (list.empty() && t != nullptr) {
        if (LatchCpuWrite(*t)) UploadTarget(*t, front);
        FinishFront(*t);
        list.push_back({t->image, "the frame's own, alone"});
        own = t->image.get();
    }
    if (t != nullptr && !list.empty() && interp::Recording()) {
        std::vector<std::shared_ptr<Image>> pictures;
        std::vector<std::string> notes;
        for (const Picture& p : list) {
            pictures.push_back(p.image);
            notes.push_back(p.note);
        }
        RecordShown(*t, pictures, notes, interp::Recording());
    }
    if (!list.empty()) {
        if (std::shared_ptr<Image> old = presenter.ReplaceShown(list.back().image))
            frames.Retire(std::move(old));
    }
    if (list.empty()) list.push_back({nullptr});

    const auto now = Clock::now();
    presenter.NoteFrameAt(now);
    FillGammaLut();
    overlay.BuildFrame(presenter.PictureRate());
    // The frame's own picture alone with the overlay over it is composed in the frame's own
    // command buffer, which the GPU runs while the window system still takes in the last
    // picture: what is left once a swap-chain image is free is a copy.
    Image* composed = list.size() == 1 && own != nullptr ? ComposeOverlay(*own) : nullptr;

    const bool submitted = Submit(false, VK_NULL_HANDLE, VK_NULL_HANDLE);
    ResizeSwap();

    const uint32_t n = uint32_t(list.size());
    uint32_t queued = 0;
    for (uint32_t k = 0; k < n && submitted; ++k) {
        uint32_t index = 0;
        if (!Acquire(k, index)) break;
        BeginCommands(frames.Slot().picture[k]);
        Begin();
        DrawFrame(list[k].image ? list[k].image->view : VK_NULL_HANDLE, index,
                  list[k].image.get() == own ? own : nullptr, composed);
        if (!Submit(false, frames.Slot().acquire[k], swap_chain.DoneAt(index))) {
            // The acquired image can only go back to the swap chain with the swap chain
            // itself: the next frame makes a new one.
            swap_chain.MarkOutOfDate();
            break;
        }
        presenter.Hold(index, k, n, now);
        ++queued;
    }
    // Reports carry the count of frames presented before this one.
    DeliverReports();
    Show();

    presenter.CountPresent();
    const uint64_t presents = presenter.Presents();
    if (std::getenv("XBE_FRAME_LOG") != nullptr)
        logx::Write(1, "frame %llu: %u draws, %u opaque, %u counted, %zu reports left",
                    (unsigned long long)presents, unsigned(recorder.Counts().draws),
                    unsigned(recorder.Counts().opaque), unsigned(recorder.Counts().counted),
                    occlusion_queries.Pending());
    recorder.EndFrameCounts();
    EndDrawFrame();
    EndShadingFrame();
    std::vector<std::shared_ptr<void>> retired;
    texture_cache.Evict(presents, retired);
    target_cache.RetireIdleLate(presents, retired);
    frames.Retire(std::move(retired));
    frames.NextFrame();
    ResetFrame();
    presenter.CountPictures(std::max<uint32_t>(1, queued), Clock::now());
    if (diag::Perf()) LogPerf();
    ApplySettings();
}

}  // namespace gpu
