#include "runtime/sound/output/silent_clock.h"

#include <chrono>
#include <system_error>

#include "core/logx/logx.h"
#include "core/threads/started.h"
#include "core/threads/thread_name.h"
#include "runtime/sound/output/audio_values.h"

namespace audio {
namespace {

constexpr std::chrono::microseconds kBlockTime{kBlockFrames * 1000000 / 48000};
// Later than this behind its pace (a stalled machine), the clock starts afresh instead of
// rendering the missed blocks back to back.
constexpr std::chrono::milliseconds kMostBehind{200};

}  // namespace

SilentClock::SilentClock(const RenderFunction& render) : render_(render) {}

bool SilentClock::Run() {
    std::lock_guard lock(mutex_);
    if (!made_) {
        try {
            std::thread([this] { Loop(); }).detach();
        } catch (const std::system_error& e) {
            logx::Write(3, "audio: the silent mix clock did not start: %s", e.what());
            return false;
        }
        made_ = true;
    }
    running_ = true;
    wake_.notify_all();
    return true;
}

void SilentClock::Stop() {
    // The clock renders with mutex_ held: taking it waits for a block in progress.
    std::lock_guard lock(mutex_);
    running_ = false;
    wake_.notify_all();
}

bool SilentClock::Running() {
    std::lock_guard lock(mutex_);
    return running_;
}

void SilentClock::Loop() {
    threads::Started();
    threads::Name("silent mix");
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return running_; });
        Clock::time_point next = Clock::now();
        while (running_) {
            const unsigned channels = g_channels.load();
            block_.resize(size_t(kBlockFrames) * channels);
            render_(block_.data(), kBlockFrames, channels);
            next += kBlockTime;
            if (Clock::now() - next > kMostBehind) next = Clock::now();
            wake_.wait_until(lock, next, [this] { return !running_; });
        }
    }
}

}  // namespace audio
