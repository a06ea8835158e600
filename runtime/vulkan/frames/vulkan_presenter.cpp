// The presenter's state: queued swap-chain images, kept and shown pictures, pacing, gamma and the
// lost device.
#include "runtime/vulkan/frames/vulkan_presenter.h"

#include "core/gpu/interp/interp.h"
#include "core/logx/logx.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/utf8.h"

#include <cstdlib>
#include <cstring>

namespace gpu {

namespace {

// Converts any steady-clock duration to a double count of seconds, for the interval samples and
// the rate window's timestamps.
double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

// The due time is now plus the seconds DueAfter gives for picture k of n at the current smoothed
// interval. Entries are appended, so held stays in push order and Due and TakeDue look only at the
// front: an image pushed later with an earlier due time still waits behind it.
void VulkanPresenter::Hold(uint32_t image, uint32_t k, uint32_t n, Clock::time_point now) {
    const auto due = now + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(
                                   vkpresent::DueAfter(k, n, picture_interval)));
    held.push_back({image, due});
}

// when is left untouched when nothing is held.
bool VulkanPresenter::Due(Clock::time_point& when) const {
    if (held.empty()) return false;
    when = held.front().due;
    return true;
}

// Only the front entry can be taken; image is written only on success.
bool VulkanPresenter::TakeDue(Clock::time_point now, uint32_t& image) {
    if (held.empty() || held.front().due > now) return false;
    image = held.front().image;
    held.pop_front();
    return true;
}

// kept is resized, not cleared: slots below n keep their old pointers, but with kept_mask at zero
// TakeKeptPictures ignores them until SetKept marks them again.
void VulkanPresenter::StartKeeping(uint32_t n) {
    kept_mask = 0;
    kept.resize(n);
}

// The slot is left null; its mask bit stays, but TakeKeptPictures skips null slots. slot must be
// below KeptSlots().
std::shared_ptr<Image> VulkanPresenter::TakeKept(uint32_t slot) {
    return std::move(kept[slot]);
}

void VulkanPresenter::SetKept(uint32_t slot, std::shared_ptr<Image> picture) {
    kept[slot] = std::move(picture);
    kept_mask |= 1u << slot;
}

// Lists slots that are both marked and non-null, in slot order. The last slot is noted as the
// frame's own, each earlier one by interp::Note(k). For example, with three slots and slots 0 and
// 2 set, the list has two pictures noted Note(0) and "the frame's own". The pointers are copied,
// so kept still holds them; only the mask is reset.
std::vector<VulkanPresenter::Picture> VulkanPresenter::TakeKeptPictures() {
    std::vector<Picture> list;
    for (uint32_t k = 0; k < kept.size(); ++k) {
        if ((kept_mask & (1u << k)) && kept[k])
            list.push_back({kept[k], k + 1 < kept.size() ? interp::Note(k) : "the frame's own"});
    }
    kept_mask = 0;
    return list;
}

std::shared_ptr<Image> VulkanPresenter::ReplaceShown(std::shared_ptr<Image> picture) {
    std::shared_ptr<Image> old;
    // Passing the picture already shown returns null, so the caller never retires the image still
    // on screen.
    if (shown && shown != picture) old = shown;
    shown = std::move(picture);
    return old;
}

void VulkanPresenter::NoteFrameAt(Clock::time_point now) {
    // The first frame (last_present still at the epoch) only records its time; after that each gap
    // is blended into picture_interval by SmoothInterval.
    if (last_present != Clock::time_point{})
        picture_interval = vkpresent::SmoothInterval(picture_interval, Seconds(now - last_present));
    last_present = now;
}

double VulkanPresenter::RedisplaySeconds(Clock::time_point now) {
    // The first call after EndRedisplay starts the run at now and returns 0; later calls measure
    // from that start.
    if (redisplay_since == Clock::time_point{}) redisplay_since = now;
    return std::chrono::duration<double>(now - redisplay_since).count();
}

void VulkanPresenter::CountPictures(uint32_t shown_now, Clock::time_point now) {
    // picture_rate changes only when Add reports a new rate. The time is seconds since the steady
    // clock's epoch, the same base the rate window was made with.
    if (rate_window.Add(shown_now, Seconds(now.time_since_epoch())))
        picture_rate = rate_window.rate;
}

void VulkanPresenter::CountPresent() {
    ++presents;
    presents_published.store(presents);
}

void VulkanPresenter::SetGamma(const uint8_t* ramp) {
    // Copies exactly 768 bytes, so ramp must hold that many. The new number makes TakeGammaTexels
    // treat the ramp as new.
    std::memcpy(gamma_ramp.data(), ramp, gamma_ramp.size());
    ++gamma_set;
}

bool VulkanPresenter::TakeGammaTexels(std::array<uint8_t, 1024>& texels) {
    // Compares against the ramp whose upload is recorded, if any, else the one the image holds.
    // For example, with set 3, held 2 and nothing recorded, texels are given; after GammaUploaded
    // records 3, this returns false until the next SetGamma.
    if ((gamma_recorded ? gamma_recorded_set : gamma_held) == gamma_set) return false;
    gamma_active = vkpresent::GammaTexels(gamma_ramp.data(), texels);
    return true;
}

void VulkanPresenter::GammaUploaded() {
    gamma_recorded = true;
    gamma_recorded_set = gamma_set;
    gamma_uploads.Recorded(0, gamma_lut, gamma_set);
}

void VulkanPresenter::GammaAccepted() {
    // gamma_held takes the ramp number only when gamma_lut is still the image the upload went
    // into.
    gamma_uploads.Accepted([this](uint8_t) { return GammaLutImage(); },
                           [this](uint8_t, uint64_t set) { gamma_held = set; });
    gamma_recorded = false;
}

void VulkanPresenter::GammaRefused() {
    gamma_uploads.Refused([this](uint8_t) { return GammaLutImage(); }, [](uint8_t) {});
    // With gamma_recorded cleared and gamma_held unchanged, TakeGammaTexels gives the same ramp
    // again at the next present.
    gamma_recorded = false;
}

void VulkanPresenter::DeviceLost(VkResult result) {
    if (device_lost) return;
    device_lost = true;
    if (on_device_lost != nullptr) {
        logx::Write(3, "vulkan: the GPU device was lost (%d)", int(result));
        on_device_lost(int(result));
        return;
    }
    // Without a hook, the message is written as the last log line and flushed before the alert,
    // because _Exit ends the process without running destructors or atexit handlers.
    logx::WriteLast(3, "vulkan: the GPU device was lost (%d)", int(result));
    logx::Flush();
    app::Alert(L"The graphics device stopped working and the game has to end. See the log: " +
                   app::Widen(logx::Path()),
               false);
    std::_Exit(1);
}

void VulkanPresenter::ReleasePictures() {
    // Drops only the presenter's references; gamma_lut stays until ReleaseGammaLut.
    held.clear();
    kept.clear();
    shown.reset();
    composed.reset();
}

}  // namespace gpu
