// Device-level replacements: the one device object, the speaker query, the synchronised start,
// mix-bin headroom, the listener and both buffer creations.
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/sound/voices/audiohle_frame.h"
#include "runtime/sound/voices/audiohle_guest.h"
#include "runtime/sound/voices/audiohle_replaced.h"
#include "runtime/system/kernel/kernhle_settings.h"

using namespace audiohle;

// The device object is made on the first call only; later calls hand back the same address. After
// a failed allocation g_ds stays 0, so the next call tries again, and this call writes 0 and
// returns kOutOfMemory.
void sub_004C69A3(X86Context& context, uint8_t*) {
    constexpr uint32_t kDeviceObjectBytes = 64;
    const kernel::Args args(context);
    Start();
    std::lock_guard lock(g_lock);
    uint32_t result = kOk;
    if (g_ds == 0) {
        AuditExports();
        const uint32_t device = mem::AllocSystem(kDeviceObjectBytes, 16);
        if (device) {
            guest::Zero(device, kDeviceObjectBytes);
        } else {
            logx::Write(3, "audiohle: no memory for the sound device");
            result = kOutOfMemory;
        }
        g_ds = device;
    }
    guest::Write32(args[2], g_ds);
    Return(context, result, 3);
}

void sub_FFFF005B(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    const uint32_t flags = kernel::AudioFlags();
    uint32_t speakers = 0;
    // Flag bit 0 wins over bit 1, and only with neither set do 6 output channels give 2. For
    // example, flags 3 give 1, and flags 0 with 2 channels give 0.
    if (flags & 1)
        speakers = 1;  // mono
    else if (flags & 2)
        speakers = 0x10002;  // surround
    else if (audio::g_channels.load() == 6)
        speakers = 2;  // 5.1
    guest::Write32(args[2], speakers);
    Return(context, kOk, 2);
}

// Every voice marked sync gets the same new g_starts value, so they share a start. All sync marks
// are cleared, and a later call starts only voices marked after it.
void sub_004C5008(X86Context& context, uint8_t*) {
    {
        std::lock_guard lock(g_lock);
        ++g_starts;
        for (auto& [object, voice] : g_voices) {
            if (voice.sync) voice.started = g_starts;
            voice.sync = 0;
        }
    }
    Return(context, kOk, 1);
}

void sub_004C4FE8(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    {
        std::lock_guard lock(g_lock);
        const uint32_t bin = args[2], headroom = args[3];
        if (g_trace)
            logx::Write(4, "audiohle: SetMixBinHeadroom bin %u headroom %u", bin, headroom);
        // A bin above 31 is ignored, and the headroom keeps its low 3 bits: 9 becomes 1.
        if (bin <= 31) g_bin_headroom[bin] = uint8_t(headroom & 7);
    }
    Return(context, kOk, 3);
}

void sub_FFFF005F(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    {
        std::lock_guard lock(g_lock);
        // The three floats are read from the stack as raw bits at arguments 2 to 4. Five arguments
        // are removed, and the fifth is not read.
        for (uint32_t i = 0; i < 3; ++i) g_listener[i] = guest::ReadFloat(args.esp() + 8 + 4 * i);
    }
    Return(context, kOk, 5);
}

void sub_FFFF005E(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    {
        std::lock_guard lock(g_lock);
        for (uint32_t i = 0; i < 3; ++i) {
            // The front vector comes from arguments 2 to 4 and the top vector from arguments 5 to
            // 7.
            g_front[i] = guest::ReadFloat(args.esp() + 8 + 4 * i);
            g_top[i] = guest::ReadFloat(args.esp() + 20 + 4 * i);
        }
    }
    Return(context, kOk, 8);
}

void sub_FFFF004A(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    // This entry takes the descriptor and out pointer as arguments 1 and 2; the other entry takes
    // them as 2 and 3 and removes four.
    Return(context, NewBuffer(args[1], args[2]), 2);
}

void sub_004C6795(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    Return(context, NewBuffer(args[2], args[3]), 4);
}
