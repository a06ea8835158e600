/*
 * Maps a thread name to a description of what paces it, scanning kPaces in order and returning the
 * first match. Entries marked prefix match any name starting with that text, the others only the
 * exact name; for instance "guest 3" matches "guest ".
 */
#include "bench/thread_rates.h"

namespace bench_frames {

namespace {

struct Pace {
    const char* name;
    bool prefix;  // the name starts with it (numbered threads)
    const char* words;
};

constexpr Pace kPaces[] = {
    {"clock tick", false, "clock tick: 1 ms sleep loop"},
    {"vertical blank", false, "vertical blank: sleeps to the period, then 1 ms"},
    {"pad poller", false, "pads: 250 ms sleep loop"},
    {"kernel timers", false, "kernel timers: wake at the title's deadlines"},
    {"silent mix", false, "sound without a device: one block per block's time"},
    {"SDLAudio", true, "sound: one block each time the audio device asks"},
    {"guest ", true, "a title's thread: its own code sets its pace"},
};

}  // namespace

std::string WhatSetsThePace(const std::string& thread_name) {
    for (const Pace& pace : kPaces)
        if (pace.prefix ? thread_name.rfind(pace.name, 0) == 0 : thread_name == pace.name)
            return pace.words;
    return {};
}

}  // namespace bench_frames
