#pragma once
// The pictures a frame becomes and their pacing: the swap-chain images queued with the time each
// is due, the pictures frame generation keeps for the coming frame, the last picture shown (for
// re-showing it), the smoothed frame interval and the picture rate, the gamma ramp with its
// look-up image, the replay flag and the lost device. The backend records the commands that show
// them (it owns the swap chain and the overlay); this class keeps the state those steps read and
// change. Render thread only, but for the published present count.
#include "runtime/vulkan/device/vulkan_resources.h"
#include "runtime/vulkan/frames/vulkan_present_plan.h"
#include "runtime/vulkan/frames/vulkan_recorded_uploads.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace gpu {

class VulkanPresenter {
public:
    using Clock = std::chrono::steady_clock;

    // ---- Swap-chain images queued to be shown.
    // Queues image as picture k of the n pictures of a frame presented at now, due at the
    // frame's smoothed interval spread over its pictures.
    void Hold(uint32_t image, uint32_t k, uint32_t n, Clock::time_point now);
    // The due time of the first queued image; false when none is queued.
    bool Due(Clock::time_point& when) const;
    // Takes the first queued image when it is due at now; false when none is.
    bool TakeDue(Clock::time_point now, uint32_t& image);

    // ---- Pictures kept for the coming frame (picture k of n, the last the frame's own).
    struct Picture {
        std::shared_ptr<Image> image;
        std::string note;  // what the picture shows, for the recorded pictures' notes
    };
    // A new frame keeps up to n pictures; none is kept yet.
    void StartKeeping(uint32_t n);
    uint32_t KeptSlots() const { return uint32_t(kept.size()); }
    const std::shared_ptr<Image>& KeptAt(uint32_t slot) const { return kept[slot]; }
    // The slot's image handed over (to be retired), the slot left empty.
    std::shared_ptr<Image> TakeKept(uint32_t slot);
    // The slot holds picture, which the frame shows.
    void SetKept(uint32_t slot, std::shared_ptr<Image> picture);
    // The pictures kept for this frame in order, with their notes; none is kept afterwards.
    std::vector<Picture> TakeKeptPictures();

    // ---- The last presented frame's picture, which a re-show shows again.
    const std::shared_ptr<Image>& Shown() const { return shown; }
    // picture becomes the shown one; the one it replaces is returned (to be retired), or
    // nothing when it is the same.
    std::shared_ptr<Image> ReplaceShown(std::shared_ptr<Image> picture);

    // ---- The frame's own picture with the overlay over it, made anew for a new size.
    const std::shared_ptr<Image>& Composed() const { return composed; }
    void SetComposed(std::shared_ptr<Image> image) { composed = std::move(image); }
    // The image handed over (to be retired), none kept.
    std::shared_ptr<Image> TakeComposed() { return std::move(composed); }

    // ---- Pacing.
    // A frame presented at now: the frame interval follows the time since the last one.
    void NoteFrameAt(Clock::time_point now);
    // A present ends the run of re-shows.
    void EndRedisplay() { redisplay_since = {}; }
    // Seconds since the first re-show of the current run (which starts at now when none ran).
    double RedisplaySeconds(Clock::time_point now);
    // shown_now pictures reached the screen at now.
    void CountPictures(uint32_t shown_now, Clock::time_point now);
    double PictureRate() const { return picture_rate; }

    // Frames presented, and the same count for other threads.
    void CountPresent();
    uint64_t Presents() const { return presents; }
    uint64_t PresentsPublished() const { return presents_published.load(); }

    // ---- Gamma.
    // The guest's ramp (256 red, 256 green, 256 blue entries), applied at the next present.
    void SetGamma(const uint8_t* ramp);
    // The look-up texels of the ramp when the look-up image neither holds it nor has its upload
    // recorded in the command buffer being recorded; false otherwise.
    bool TakeGammaTexels(std::array<uint8_t, 1024>& texels);
    // The upload of the texels TakeGammaTexels gave into the look-up image is recorded: the
    // image holds that ramp once the queue accepts the buffer (GammaAccepted), and the ramp is
    // taken again if it refuses it (GammaRefused).
    void GammaUploaded();
    void GammaAccepted();
    void GammaRefused();
    // The ramp is anything but the identity: pictures are shown through the look-up.
    bool GammaActive() const { return gamma_active; }
    // The 256x1 look-up image, made at start.
    void SetGammaLut(std::shared_ptr<Image> image) { gamma_lut = std::move(image); }
    const std::shared_ptr<Image>& GammaLut() const { return gamma_lut; }

    // ---- The frame generation's replay of the last frame's draws.
    void SetReplaying(bool on) { replaying = on; }
    bool Replaying() const { return replaying; }

    // ---- The GPU device is gone: the game ends with a message (the hook replaces that for
    // tests). Only the first call acts.
    void DeviceLost(VkResult result);
    bool Lost() const { return device_lost; }

    // The backend's teardown, in its order: the queued, kept, shown and composed pictures,
    // later the look-up image.
    void ReleasePictures();
    void ReleaseGammaLut() {
        gamma_uploads.Clear();
        gamma_lut.reset();
    }

private:
    friend class VulkanBackendProbe;

    // The look-up image, null when there is none.
    const Image* GammaLutImage() const { return gamma_lut.get(); }

    struct Held {
        uint32_t image = 0;
        Clock::time_point due{};
    };

    static inline void (*on_device_lost)(int result) = nullptr;

    std::deque<Held> held;                        // pictures queued with their due times
    std::vector<std::shared_ptr<Image>> kept;     // picture k of the coming frame
    uint32_t kept_mask = 0;
    std::shared_ptr<Image> shown;                 // the last presented frame's picture
    std::shared_ptr<Image> composed;              // the own picture with the overlay over it
    Clock::time_point redisplay_since{};          // epoch: none since the last Present
    Clock::time_point last_present{};
    double picture_interval = 1.0 / 60;
    double picture_rate = 0;
    // The picture rate's window, in seconds on the steady clock.
    vkpresent::RateWindow rate_window{
        std::chrono::duration<double>(Clock::now().time_since_epoch()).count()};
    uint64_t presents = 0;
    std::atomic<uint64_t> presents_published{0};
    std::array<uint8_t, 768> gamma_ramp{};
    bool gamma_active = false;
    // Ramps are numbered as they are set (0: none, nothing is shown through the look-up): the
    // one set last, the one the look-up image holds, and the one whose upload is recorded in the
    // command buffer being recorded.
    uint64_t gamma_set = 0, gamma_held = 0;
    bool gamma_recorded = false;
    uint64_t gamma_recorded_set = 0;
    RecordedUploads<uint8_t, uint64_t> gamma_uploads;  // the look-up image (key 0), ramp number
    std::shared_ptr<Image> gamma_lut;
    bool replaying = false;
    bool device_lost = false;
};

}  // namespace gpu
