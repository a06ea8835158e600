// The layer-wide state, built during static initialisation before any guest code runs.
#include <chrono>
#include <cstdlib>

#include "runtime/sound/voices/audiohle.h"

namespace audiohle {

// Heap objects that are never deleted: threads that outlive main must not find them destroyed.
threads::WaitedLock& g_lock = *new threads::WaitedLock;
std::map<uint32_t, Voice>& g_voices = *new std::map<uint32_t, Voice>;
std::deque<Done>& g_done = *new std::deque<Done>;
std::condition_variable_any& g_done_cv = *new std::condition_variable_any;

// Every bin carries its voices at half level except the submix bin.
uint8_t g_bin_headroom[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
float g_listener[3] = {0, 0, 0};
float g_front[3] = {0, 0, 1};
float g_top[3] = {0, 1, 0};
uint32_t g_ds = 0;
uint64_t g_starts = 0;
bool g_trace = std::getenv("XBE_TRACE_AUDIOHLE") != nullptr;
std::atomic<int64_t> g_mixed{0};
std::atomic<int64_t> g_pumped{0};
std::atomic<int64_t> g_ran{0};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Voice* Find(uint32_t object) {
    const auto it = g_voices.find(object);
    return it == g_voices.end() ? nullptr : &it->second;
}

}  // namespace audiohle
