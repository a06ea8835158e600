// The camera probe. Its scan thread keeps one slot per 32-bit word of the committed guest
// memory and, at every pass, scores each word that changed by whether it moved the way the
// stick is held. Guest memory is read and written without a lock while the game runs: words
// are loaded and stored whole (relaxed atomics), and each page is checked to be committed
// right before it is touched.
#include "runtime/game/devtools/camprobe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/logx/logx.h"
#include "core/threads/thread_name.h"
#include "core/mem/mem.h"
#include "runtime/game/devtools/camprobe_steps.h"
#include "runtime/shell/window/game_main.h"

namespace camprobe {
namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kWordsPerPage = kPage / 4;
// The committed pages are looked for in these ranges (page starts, both ends included).
constexpr std::pair<uint32_t, uint32_t> kRanges[] = {
    {0x00010000, 0x7FFDF000}, {0x80100000, 0x83FFF000}, {0xB0000000, 0xBFFFF000}};
// The game build's static data, where the dump looks for pointers.
constexpr uint32_t kStaticFirst = 0x0064F980, kStaticLast = 0x0088327C;
// A stick axis at or beyond ±12000 counts as held that way. Both axes under 2000 count as still.
// For example, rx 15000 gives Direction 1, and rx -5000 gives 0.
constexpr int32_t kHeld = 12000, kStill = 2000;
// The stick must stay still for more than this many microseconds before changes count as happening
// at rest.
constexpr int64_t kRestUs = 1000000;
// Words whose old or new value is not finite, or has a magnitude of 100000 or more, are not
// scored.
constexpr float kLargest = 100000.0f;
// Scores are clamped so they fit the int16_t fields of Slot.
constexpr int kScoreCap = 32767;
constexpr uint16_t kRestCap = 65535;
constexpr int kMinScore = 5;
constexpr size_t kYawShown = 8, kPitchShown = 24, kPointedAt = 8, kPagePointersFor = 6;
constexpr int kStaticLines = 4;
constexpr size_t kPageLines = 6;
constexpr uint32_t kStaticReach = 0x3FFF, kPageReach = 0x1000;
// These are the Windows virtual-key codes of F6, F7 and F8.
constexpr int kF6 = 0x75, kF7 = 0x76, kF8 = 0x77;

// One watched word: its value at the last pass, its running scores against stick x and stick y,
// and how many times it changed while the stick was at rest.
struct Slot {
    uint32_t value = 0;
    int16_t x = 0;
    int16_t y = 0;
    uint16_t rest = 0;
};

// The scan thread's lists. They are never freed: the thread is detached and may still be in a
// pass while the program exits.
struct Lists {
    std::vector<uint32_t> pages;
    std::vector<Slot> slots;
    std::vector<uint32_t> candidates;
    uint32_t passes_x = 0, passes_y = 0, passes_still = 0;
    int64_t rest_since = 0;
};
// The lists are heap-allocated and never destroyed, so the scan thread can still use them during
// exit.
Lists& L() {
    static Lists* lists = new Lists;
    return *lists;
}

// Tick's thread writes the stick values and the request flags. The scan thread reads the stick and
// clears the flags. `g_reset` starts true so the first loop builds the lists.
std::atomic<int32_t> g_rx{0}, g_ry{0};
std::atomic<bool> g_reset{true}, g_dump{false}, g_probe{false};

uint32_t Load(uint32_t address) {
    // The caller must have checked that the page is committed.
    return __atomic_load_n(reinterpret_cast<uint32_t*>(mem::Base() + address), __ATOMIC_RELAXED);
}
void Store(uint32_t address, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(mem::Base() + address), value, __ATOMIC_RELAXED);
}
float AsFloat(uint32_t bits) {
    float f;
    static_assert(sizeof f == sizeof bits);
    __builtin_memcpy(&f, &bits, sizeof f);
    return f;
}
uint32_t AsBits(float f) {
    uint32_t bits;
    __builtin_memcpy(&bits, &f, sizeof f);
    return bits;
}
bool Scorable(float f) { return std::isfinite(f) && std::fabs(f) < kLargest; }
int Direction(int32_t v) { return v >= kHeld ? 1 : v <= -kHeld ? -1 : 0; }
int16_t Capped(int value) { return int16_t(std::clamp(value, -kScoreCap, kScoreCap)); }
// Maps a slot index to the guest address of its word. For example, slot 1025 is word 1 of the
// second watched page: pages[1] + 4.
uint32_t Address(uint32_t slot) { return L().pages[slot / kWordsPerPage] + 4 * (slot % kWordsPerPage); }

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One axis of the dump: the best slots by score, then where they are pointed at from.
void DumpAxis(bool yaw) {
    Lists& l = L();
    std::vector<std::pair<int, uint32_t>> kept;  // (score, slot)
    for (uint32_t i = 0; i < l.slots.size(); ++i) {
        const Slot& s = l.slots[i];
        // Each change made at rest costs two points. A word that moves with the stick 40 times but
        // changed 10 times at rest scores 40 - 20 = 20.
        const int score = std::abs(int(yaw ? s.x : s.y)) - 2 * int(s.rest);
        if (score >= kMinScore) kept.push_back({score, i});
    }
    const size_t k = std::min(kept.size(), yaw ? kYawShown : kPitchShown);
    // The sort is descending on (score, slot) pairs, so among equal scores the higher slot comes
    // first.
    std::partial_sort(kept.begin(), kept.begin() + std::ptrdiff_t(k), kept.end(),
                      [](const auto& a, const auto& b) { return a > b; });
    logx::Write(4, "camprobe: %s candidates (%zu scored)", yaw ? "yaw (stick x)" : "pitch (stick y)",
                kept.size());
    for (size_t c = 0; c < k; ++c) {
        const Slot& s = l.slots[kept[c].second];
        const uint32_t address = Address(kept[c].second);
        logx::Write(4, "camprobe:   %08X = %10.4f  x %+d  y %+d  at rest %u", address, double(AsFloat(s.value)),
                    int(s.x), int(s.y), unsigned(s.rest));
        // Pitch candidates are kept in score order for Probe; Dump has cleared the list just
        // before.
        if (!yaw) l.candidates.push_back(address);
    }
    for (size_t c = 0; c < std::min(k, kPointedAt); ++c) {
        const uint32_t address = Address(kept[c].second);
        int lines = 0;
        // Looks for static words that could be a base pointer to the candidate: values at most
        // 0x3FFF below the candidate's address. At most four lines are logged per candidate.
        for (uint32_t at = kStaticFirst; at <= kStaticLast && lines < kStaticLines; at += 4) {
            if (!mem::IsCommitted(at, 4)) continue;
            const uint32_t v = Load(at);
            if (v <= address && address - v <= kStaticReach) {
                logx::Write(4, "camprobe:     [0x%06X] = %08X, +0x%X", at, v, address - v);
                ++lines;
            }
        }
    }
    for (size_t c = 0; !yaw && c < std::min(k, kPagePointersFor); ++c) {
        const uint32_t address = Address(kept[c].second);
        std::vector<std::pair<uint32_t, uint32_t>> near;  // (offset, the word's address)
        for (uint32_t page : l.pages) {
            if (!mem::IsCommitted(page, kPage)) continue;
            for (uint32_t i = 0; i < kWordsPerPage; ++i) {
                const uint32_t v = Load(page + 4 * i);
                // Same search over every watched page, limited to 4-aligned values less than
                // 0x1000 below the candidate. Sorting by offset puts the nearest bases first.
                if (v <= address && address - v < kPageReach && v % 4 == 0) near.push_back({address - v, page + 4 * i});
            }
        }
        std::sort(near.begin(), near.end());
        for (size_t n = 0; n < std::min(near.size(), kPageLines); ++n)
            logx::Write(4, "camprobe:     *%08X = %08X, +0x%X", near[n].second, address - near[n].first,
                        near[n].first);
    }
}

void Run() {
    threads::Name("camprobe");
    for (;;) {
        // `exchange` clears each request as it is taken, so one key press runs its step once,
        // between passes rather than during one.
        if (g_reset.exchange(false)) steps::Reset();
        if (g_dump.exchange(false)) steps::Dump();
        if (g_probe.exchange(false)) steps::Probe();
        steps::Pass(NowUs());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

namespace steps {

void Stick(int16_t rx, int16_t ry) {
    g_rx.exchange(rx);
    g_ry.exchange(ry);
}

void Reset() {
    Lists& l = L();
    l.pages.clear();
    // A 64-bit counter means `page + kPage` cannot wrap past the range end.
    for (const auto& [first, last] : kRanges)
        for (uint64_t page = first; page <= last; page += kPage)
            if (mem::IsCommitted(uint32_t(page), kPage)) l.pages.push_back(uint32_t(page));
    // Slots are seeded with the current values, so the first pass scores only real changes. The
    // log's MB count is pages / 256, since 256 pages of 4 KiB make one MB.
    l.slots.assign(l.pages.size() * kWordsPerPage, Slot{});
    for (size_t p = 0; p < l.pages.size(); ++p)
        for (uint32_t i = 0; i < kWordsPerPage; ++i) l.slots[p * kWordsPerPage + i].value = Load(l.pages[p] + 4 * i);
    l.passes_x = l.passes_y = l.passes_still = 0;
    logx::Write(4, "camprobe: watching %zu pages (%zu MB); hold the right stick each way, then F7", l.pages.size(),
                l.pages.size() / 256);
}

void Pass(int64_t now_us) {
    Lists& l = L();
    const int32_t rx = g_rx.load(), ry = g_ry.load();
    const int sx = Direction(rx), sy = Direction(ry);
    const bool still = std::abs(rx) < kStill && std::abs(ry) < kStill;
    // `rest_since` marks when the stick became still, and 0 means it is moving. If the stick is
    // still from 5,000,000 µs, a pass at 5,800,000 is not yet at rest, but one at 6,100,000 is.
    if (!still) l.rest_since = 0;
    else if (l.rest_since == 0) l.rest_since = now_us;
    const bool rest = still && now_us - l.rest_since > kRestUs;
    if (sx != 0) ++l.passes_x;
    if (sy != 0) ++l.passes_y;
    if (rest) ++l.passes_still;
    for (size_t p = 0; p < l.pages.size(); ++p) {
        const uint32_t page = l.pages[p];
        // Pages decommitted since Reset are skipped; their slots keep the last value read.
        if (!mem::IsCommitted(page, kPage)) continue;
        Slot* slots = &l.slots[p * kWordsPerPage];
        const uint32_t* words = reinterpret_cast<const uint32_t*>(mem::Base() + page);
        for (uint32_t i = 0; i < kWordsPerPage; ++i) {
            const uint32_t w = __atomic_load_n(words + i, __ATOMIC_RELAXED);
            Slot& s = slots[i];
            if (w == s.value) continue;
            const float old = AsFloat(s.value), now = AsFloat(w);
            // The new value is stored even when it is not scorable, so the next pass compares
            // against it.
            s.value = w;
            if (!Scorable(old) || !Scorable(now)) continue;
            // A rise while the stick is held right adds 1 to x, and a fall subtracts 1. Words that
            // follow the stick accumulate a large score, while unrelated changes tend to cancel
            // out.
            const int d = now > old ? 1 : -1;
            // Rest is counted only for words that changed, capped at the uint16_t maximum.
            if (rest && s.rest < kRestCap) ++s.rest;
            if (sx != 0) s.x = Capped(s.x + d * sx);
            if (sy != 0) s.y = Capped(s.y + d * sy);
        }
    }
}

void Dump() {
    Lists& l = L();
    l.candidates.clear();
    logx::Write(4, "camprobe: passes with the stick x held %u, y held %u, at rest %u", l.passes_x, l.passes_y,
                l.passes_still);
    DumpAxis(true);
    DumpAxis(false);
}

void Probe() {
    Lists& l = L();
    // Probe works only on the pitch candidates of the last dump.
    if (l.candidates.empty()) {
        logx::Write(4, "camprobe: F7 first, the probe nudges its candidates");
        return;
    }
    logx::Write(4, "camprobe: probing %zu candidates a second apart; leave the stick at rest, watch the view tilt",
                l.candidates.size());
    std::vector<float> before(l.candidates.size());
    for (size_t c = 0; c < l.candidates.size(); ++c) {
        const uint32_t target = l.candidates[c];
        for (size_t j = 0; j < l.candidates.size(); ++j)
            before[j] = mem::IsCommitted(l.candidates[j], 4) ? AsFloat(Load(l.candidates[j])) : NAN;
        if (!mem::IsCommitted(target, 4)) {
            logx::Write(4, "camprobe:   #%zu %08X is gone from memory; skipped", c + 1, target);
            continue;
        }
        // Larger values get a larger nudge: 45.0 is written as 55.0, and 0.3 as about 0.5.
        const float step = std::fabs(before[c]) > 2.0f ? 10.0f : 0.2f;
        Store(target, AsBits(before[c] + step));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        float kept = 0.0f;
        std::string moved;
        for (size_t j = 0; j < l.candidates.size(); ++j) {
            const uint32_t other = l.candidates[j];
            if (!mem::IsCommitted(other, 4)) continue;
            // After half a second, `kept` shows how much of the nudge the target still holds. It
            // is near 0 if the game rewrote the word. Other candidates that moved by more than
            // 0.01 are listed as following it.
            const float change = AsFloat(Load(other)) - before[j];
            if (other == target) {
                kept = change;
            } else if (std::fabs(change) > 0.01f) {
                char item[32];
                std::snprintf(item, sizeof item, " %08X%+.3f", other, double(change));
                moved += item;
            }
        }
        logx::Write(4, "camprobe:   #%zu %08X kept %+.3f of %+.1f; moved with it:%s", c + 1, target, double(kept),
                    double(step), moved.empty() ? " none" : moved.c_str());
        // The second pause puts the candidates a second apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    logx::Write(4, "camprobe: probe done");
}

}  // namespace steps

void Tick(const input::Pad& pad) {
    // The lambda reads XBE_CAMPROBE once; any value other than empty or one beginning with '0'
    // turns the probe on.
    static const bool enabled = [] {
        const char* v = std::getenv("XBE_CAMPROBE");
        return v != nullptr && v[0] != '\0' && v[0] != '0';
    }();
    if (!enabled) return;
    static std::once_flag started;
    // The scan thread is started once, on the first enabled Tick, and detached.
    std::call_once(started, [] {
        logx::Write(4, "camprobe: on; F6 starts over, F7 logs the candidates, F8 probes them");
        std::thread(Run).detach();
    });
    steps::Stick(pad.rx, pad.ry);
    static bool f6 = false, f7 = false, f8 = false;
    // Each call reports only the transition to pressed, so holding a key sends one request. The
    // static previous states rely on Tick always being called from one thread.
    const auto pressed = [](int vk, bool& was) {
        const bool down = app::KeyDown(vk);
        const bool edge = down && !was;
        was = down;
        return edge;
    };
    if (pressed(kF6, f6)) g_reset.exchange(true);
    if (pressed(kF7, f7)) g_dump.exchange(true);
    if (pressed(kF8, f8)) g_probe.exchange(true);
}

}  // namespace camprobe
