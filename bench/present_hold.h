#pragma once
// The words the present clock layer and the frame benchmark share through the file named by
// VARROW_PRESENT_STOP, and the hold of the presenting thread at a present the benchmark names.
//
// The layer counts every present; when the count reaches stop_at, the thread that presented
// records the count in held_at and waits (a futex on release, the file being mapped shared by
// both processes) until the benchmark sets another stop_at and raises release. The presenting
// thread itself is held, so no present passes the one asked for however late the benchmark or
// any signal gets to run; the benchmark then stops the rest of the program at its leisure.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace present_hold {

struct Words {
    uint64_t presents;  // presents so far
    uint64_t stop_at;   // the present after which the presenting thread is held; 0: never
    uint64_t held_at;   // the present after which it was last held
    uint32_t release;   // raised to make a held thread look at stop_at again
    uint32_t unused;
};

inline uint64_t Load(const uint64_t& word) { return __atomic_load_n(&word, __ATOMIC_SEQ_CST); }
inline void Store(uint64_t& word, uint64_t value) {
    __atomic_store_n(&word, value, __ATOMIC_SEQ_CST);
}

// The presenting thread, right after a present: counts it and, at stop_at, waits there until it
// is released with another stop_at.
inline void CountAndHold(Words& words) {
    const uint64_t count = __atomic_add_fetch(&words.presents, 1, __ATOMIC_SEQ_CST);
    if (count != Load(words.stop_at)) return;
    Store(words.held_at, count);
    for (;;) {
        const uint32_t seen = __atomic_load_n(&words.release, __ATOMIC_SEQ_CST);
        if (Load(words.stop_at) != count) return;
        // Returns at once when release moved since it was read; a stop of the whole program
        // interrupts it and the loop looks again.
        syscall(SYS_futex, &words.release, FUTEX_WAIT, seen, nullptr, nullptr, 0);
    }
}

// The benchmark: lets a held thread go on until present `stop_at` (0: for good). Async-signal-safe.
inline void Release(Words& words, uint64_t stop_at) {
    Store(words.stop_at, stop_at);
    __atomic_add_fetch(&words.release, 1, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, &words.release, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Whether the presenting thread is held right after present stop_at.
inline bool HeldAtStop(const Words& words) {
    const uint64_t stop_at = Load(words.stop_at);
    return stop_at != 0 && Load(words.held_at) == stop_at && Load(words.presents) == stop_at;
}

}  // namespace present_hold
