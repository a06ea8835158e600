// The guest's 48 kHz sample counter, kept from the guest clock by the clock thread's millisecond
// tick: it stands still while the guest clock is held.
#include <mutex>
#include <system_error>

#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "runtime/sound/mixer/mixer.h"
#include "runtime/system/services/clock.h"

namespace audiohle {

uint32_t SampleCount(int64_t ns) { return uint32_t(uint64_t(ns / 1000 * 48000 / 1000000)); }

namespace {

void WriteSampleCount(void* counter) {
    __atomic_store_n(static_cast<uint32_t*>(counter), SampleCount(kernel::ClockNs()),
                     __ATOMIC_RELAXED);
}

}  // namespace

void StartSampleClock() {
    // One job for the process: the guest base is fixed before the sound layer first starts.
    static std::once_flag added;
    std::call_once(added, [] {
        try {
            uint32_t* counter = reinterpret_cast<uint32_t*>(kernel::gm::Base() + kSampleCounter);
            if (!kernel::AddTickJob(&WriteSampleCount, counter))
                logx::Write(3, "audiohle: the sample clock did not start: no tick job place is left");
        } catch (const std::system_error& e) {
            logx::Write(3, "audiohle: the sample clock did not start: %s", e.what());
        }
    });
}

}  // namespace audiohle
