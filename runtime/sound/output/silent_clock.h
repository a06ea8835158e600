// Keeps the mix running at its real-time pace while no host output is open: a thread renders a
// block every 10 ms and throws it away, so buffers still finish, stream packets still complete
// and the game never waits for a sound that cannot advance.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/sound/output/audio_out.h"

namespace audio {

class SilentClock {
public:
    // The render function must outlive the clock (the output keeps it for the whole run).
    explicit SilentClock(const RenderFunction& render);
    // Starts rendering (the thread is made on the first call); a clock already running goes on.
    // False when the thread cannot be made.
    bool Run();
    // Stops rendering; returns once a block in progress is done, so that another renderer may
    // take over at once.
    void Stop();
    bool Running();

private:
    void Loop();

    const RenderFunction& render_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;  // under mutex_
    bool made_ = false;     // under mutex_
    std::vector<float> block_;  // only on the clock's thread, under mutex_
};

}  // namespace audio
