// The guest's 48 kHz sample counter, kept by a thread of its own from the guest clock: it
// stands still while the guest clock is held.
#include <chrono>
#include <system_error>
#include <thread>

#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/threads/started.h"
#include "runtime/sound/mixer/mixer.h"
#include "runtime/system/services/clock.h"

namespace audiohle {

uint32_t SampleCount(int64_t ns) { return uint32_t(uint64_t(ns / 1000 * 48000 / 1000000)); }

void StartSampleClock() {
    try {
        // The guest base is fixed before the sound layer starts: taken once.
        uint32_t* counter = reinterpret_cast<uint32_t*>(kernel::gm::Base() + kSampleCounter);
        std::thread([counter] {
            threads::Started();
            for (;;) {
                __atomic_store_n(counter, SampleCount(kernel::ClockNs()), __ATOMIC_RELAXED);
                std::this_thread::sleep_for(std::chrono::nanoseconds(1000000));
            }
        }).detach();
    } catch (const std::system_error& e) {
        logx::Write(3, "audiohle: the sample clock did not start: %s", e.what());
    }
}

}  // namespace audiohle
