// The call trace of the buffer and stream methods (XBE_TRACE_AUDIOHLE).
#include <cstdlib>
#include <cstring>

#include "core/logx/logx.h"
#include "runtime/sound/voices/audiohle.h"

namespace audiohle {

// Methods the game calls every frame; left out unless the trace asks for "all".
const char* const kQuiet[10] = {"GetStatus",       "Process",     "GetCurrentPosition",
                                "GetInfo",         "SetPosition", "SetMixBinVolumes",
                                "SetVolume",       "SetFrequency", "SetFilter",
                                "SetHeadroom"};

namespace {

bool TraceAll() {
    static const bool all = [] {
        const char* value = std::getenv("XBE_TRACE_AUDIOHLE");
        return g_trace && value && std::strcmp(value, "all") == 0;
    }();
    return all;
}

// With "all" only the two per-packet methods stay quiet.
bool Quiet(const char* method) {
    const bool all = TraceAll();
    for (const char* name : kQuiet) {
        if (std::strcmp(name, method) != 0) continue;
        return !all || std::strcmp(method, "GetStatus") == 0 || std::strcmp(method, "Process") == 0;
    }
    return false;
}

}  // namespace

void Trace(const char* kind, const char* method, uint32_t argument_count, const kernel::Args& args) {
    if (!g_trace || Quiet(method)) return;
    logx::Write(4, "audiohle: %08X %s %s %X %X %X", args[1], kind, method,
                argument_count >= 2 ? args[2] : 0, argument_count >= 3 ? args[3] : 0,
                argument_count >= 4 ? args[4] : 0);
}

}  // namespace audiohle
