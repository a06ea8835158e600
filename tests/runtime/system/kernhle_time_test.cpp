// The time exports through the guest-call kit: calendar conversions against Python's datetime,
// the clocks, stalls and delays (with APCs on a guest thread).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/kernel/kernel.h"
#include "runtime/system/kernel/kernhle.h"
#include "runtime/system/services/clock.h"
#include "tests/core/kernel_test_kit.h"
#include "tests/core/kit/guest_kit.h"

namespace {

using guest_kit::Convention;
using guest_kit::Guest;
constexpr auto kStd = Convention::kStdcall;

// One sample from the script: a time in 100 ns units and its eight fields, in the order of the
// guest's 16-bit field record.
struct Instant {
    int64_t time;
    int fields[8];  // year, month, day, hour, minute, second, milliseconds, weekday
};

std::vector<Instant> PythonInstants(int count) {
    // The pid in the file name keeps concurrent runs apart. The PYTHON variable can name the
    // interpreter, and the script is given 1601 and the count.
    const auto out = std::filesystem::temp_directory_path() /
                     ("kernhle_time_cases_" + std::to_string(getpid()));
    const char* python = std::getenv("PYTHON");
    const std::string command = std::string(python && *python ? python : "python3") + " " +
                                VARROW_SOURCE_DIR "/tests/runtime/system/kernhle_time_cases.py 1601 " +
                                std::to_string(count) + " > " + out.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<Instant> instants;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Instant instant{};
        words >> instant.time;
        for (int& field : instant.fields) words >> field;
        // A line that does not parse into all nine numbers is dropped.
        if (words) instants.push_back(instant);
    }
    std::filesystem::remove(out);
    return instants;
}

TEST(KernelTime, CalendarAgreesWithPython) {
    Guest g;
    const std::vector<Instant> instants = PythonInstants(5000);
    // The test expects the script to print more lines than the count it asks for.
    ASSERT_GT(instants.size(), 5000u);
    const uint32_t time = g.Alloc(8), fields = g.Alloc(16);
    int failures = 0;
    for (const Instant& instant : instants) {
        g.Write64(time, uint64_t(instant.time));
        ASSERT_EQ(g.Call(kernel::kentry_RtlTimeToTimeFields, {time, fields}, kStd), 0u);
        for (int i = 0; i < 8; ++i) {
            // Fields are read as signed 16-bit values, two bytes apart. Only the first failures
            // are reported, but every one is counted.
            const int16_t got = int16_t(g.Read16(fields + 2 * uint32_t(i)));
            if (got != instant.fields[i] && ++failures < 10)
                ADD_FAILURE() << "time " << instant.time << " field " << i << ": " << got
                              << " instead of " << instant.fields[i];
        }
        // And back: the time to the millisecond.
        g.Write64(time, 0xCCCCCCCCCCCCCCCC);
        ASSERT_EQ(g.Call(kernel::kentry_RtlTimeFieldsToTime, {fields, time}, kStd), 1u);
        const int64_t expected = instant.time - instant.time % 10000;
        if (int64_t(g.Read64(time)) != expected && ++failures < 10)
            ADD_FAILURE() << "fields of " << instant.time << " give " << int64_t(g.Read64(time));
    }
    EXPECT_EQ(failures, 0);
}

TEST(KernelTime, FieldsToTimeTakesFieldsAsTheyCome) {
    Guest g;
    const uint32_t fields = g.Alloc(16), time = g.Alloc(8);
    auto convert = [&](std::vector<int16_t> values) {
        for (uint32_t i = 0; i < values.size(); ++i) g.Write16(fields + 2 * i, uint16_t(values[i]));
        EXPECT_EQ(g.Call(kernel::kentry_RtlTimeFieldsToTime, {fields, time}, kStd), 1u);
        return int64_t(g.Read64(time));
    };
    // 1970-01-01 is 116444736000000000 units of 100 ns after 1601-01-01, which is time 0.
    EXPECT_EQ(convert({1970, 1, 1, 0, 0, 0, 0, 0}), 116444736000000000);
    EXPECT_EQ(convert({1601, 1, 1, 0, 0, 0, 0, 1}), 0);
    // No validation: 25 hours roll into the next day, day 0 is the last of the month before.
    EXPECT_EQ(convert({1970, 1, 1, 25, 0, 0, 0, 0}), 116444736000000000 + 25 * 3600 * 10000000LL);
    EXPECT_EQ(convert({1970, 3, 0, 0, 0, 0, 0, 0}), convert({1970, 2, 28, 0, 0, 0, 0, 0}));
    // One millisecond before 1601 gives -10000, so earlier years give negative times.
    EXPECT_EQ(convert({1600, 12, 31, 23, 59, 59, 999, 0}), -10000);
    // Year 32767 is the largest a signed 16-bit field holds.
    convert({32767, 12, 31, 23, 59, 59, 999, 0});  // wraps without overflowing
}

TEST(KernelTime, ClocksAndCounters) {
    Guest g;
    // The 64-bit result is in edx:eax, so edx must be 0.
    EXPECT_EQ(g.Call(kernel::kentry_KeQueryPerformanceFrequency, {}, kStd), 3375000u);
    EXPECT_EQ(g.context().edx, 0u);

    // Both values are bracketed by ClockNs readings: interrupt time is ns / 100, and the counter
    // is compared through PerformanceCounterFromNs.
    const int64_t before = kernel::ClockNs();
    g.Call(kernel::kentry_KeQueryInterruptTime, {}, kStd);
    const uint64_t interrupt = g.Result64();
    g.Call(kernel::kentry_KeQueryPerformanceCounter, {}, kStd);
    const uint64_t counter = g.Result64();
    const int64_t after = kernel::ClockNs();
    EXPECT_GE(interrupt, uint64_t(before / 100));
    EXPECT_LE(interrupt, uint64_t(after / 100));
    EXPECT_GE(counter, uint64_t(kernel::PerformanceCounterFromNs(before)));
    EXPECT_LE(counter, uint64_t(kernel::PerformanceCounterFromNs(after)));

    const uint32_t now = g.Alloc(8), wanted = g.Alloc(8);
    const int64_t wall_before = kernel::Now100ns();
    EXPECT_EQ(g.Call(kernel::kentry_KeQuerySystemTime, {now}, kStd), 0u);
    EXPECT_GE(int64_t(g.Read64(now)), wall_before);
    EXPECT_LE(int64_t(g.Read64(now)), kernel::Now100ns());

    // Setting the time only reports the current one.
    g.Write64(wanted, 42);
    g.Write64(now, 0);
    // The requested 42 is ignored, and the current time is written through the second pointer. A
    // null second pointer is also accepted.
    EXPECT_EQ(g.Call(kernel::kentry_NtSetSystemTime, {wanted, now}, kStd), 0u);
    EXPECT_GE(int64_t(g.Read64(now)), wall_before);
    EXPECT_EQ(g.Call(kernel::kentry_NtSetSystemTime, {wanted, 0}, kStd), 0u);
    EXPECT_GE(kernel::Now100ns(), wall_before);
}

TEST(KernelTime, StallAndDelayOffGuestThreads) {
    Guest g;
    const int64_t start = kernel::SteadyNs();
    EXPECT_EQ(g.Call(kernel::kentry_KeStallExecutionProcessor, {1500}, kStd), 0u);
    // 1500 microseconds is 1500000 ns.
    EXPECT_GE(kernel::SteadyNs() - start, 1500000);

    const uint32_t interval = g.Alloc(8);
    struct Case {
        const char* label;
        int64_t (*interval)();
        int64_t at_least_ns;
    };
    // Negative intervals are relative, in 100 ns units, so -30000 is 3 ms. Positive ones are
    // absolute: 1000 lies long in the past, and the case 4 ms ahead only needs to return.
    const Case cases[] = {
        {"zero", [] { return int64_t(0); }, 0},
        {"relative 3 ms", [] { return int64_t(-30000); }, 3000000},
        {"absolute, in the past", [] { return int64_t(1000); }, 0},
        {"absolute, 4 ms ahead", [] { return kernel::Now100ns() + 40000; }, 0},
    };
    for (const Case& c : cases) {
        g.Write64(interval, uint64_t(c.interval()));
        const int64_t t0 = kernel::SteadyNs();
        EXPECT_EQ(g.Call(kernel::kentry_KeDelayExecutionThread, {1, 1, interval}, kStd, c.label), 0u);
        EXPECT_GE(kernel::SteadyNs() - t0, c.at_least_ns) << c.label;
    }
}

// Calls an export on a guest thread's own context and checks its pops.
uint32_t CallHere(GuestFunction entry, std::initializer_list<uint32_t> args) {
    X86Context& context = *kernel::CurrentContext();
    uint8_t* base = mem::Base();
    const uint32_t saved = context.esp;
    // Arguments are pushed last to first, so the first one ends lowest, just above the return
    // word. The stdcall pops cover the arguments and the return address.
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) {
        context.esp -= 4;
        kt::Write32(context.esp, *it);
    }
    context.esp -= 4;
    kt::Write32(context.esp, 0xCAFE0000);
    const uint32_t at_call = context.esp;
    entry(context, base);
    EXPECT_EQ(context.esp, at_call + 4 + 4 * uint32_t(args.size()));
    context.esp = saved;
    return context.eax;
}

TEST(KernelTime, AlertableDelayRunsApcs) {
    kt::Boot();
    guest_kit::HostFunctions host;
    std::atomic<int> ran{0};
    const uint32_t routine = host.Add([&](X86Context& c, uint8_t* base) {
        // Index 1 of the arguments must hold 0x11, the value given to QueueApc. The routine then
        // returns popping three words.
        EXPECT_EQ(kernel::Args(c, base)[1], 0x11u);
        ran.fetch_add(1);
        kernel::ReturnStdcall(c, 0, 3);
    });
    // One interval block is shared by the three threads. Each writes it before its delay or reuses
    // it as the last thread left it.
    const uint32_t interval = mem::AllocSystem(8, 16);
    ASSERT_NE(interval, 0u);

    // Queued before the delay: alertable returns 0xC0 at once after running it; a long
    // interval shows that the delay did not simply run out.
    std::atomic<uint32_t> status{0};
    auto thread = kt::Spawn([&] {
        const int64_t long_wait = -600000000;  // 60 s
        std::memcpy(mem::Base() + interval, &long_wait, 8);
        kernel::QueueApc(kernel::CurrentRef(), routine, 0x11, 0, 0);
        status = CallHere(kernel::kentry_KeDelayExecutionThread, {1, 1, interval});
    });
    kt::Join(thread);
    // 0xC0 together with one run shows the APC ended the 60 s delay.
    EXPECT_EQ(status.load(), 0xC0u);
    EXPECT_EQ(ran.load(), 1);

    // Queued while the thread sleeps.
    std::atomic<bool> delaying{false};
    ran = 0;
    thread = kt::Spawn([&] {
        delaying = true;
        // The second thread reuses the 60 s interval the first one wrote.
        status = CallHere(kernel::kentry_KeDelayExecutionThread, {1, 1, interval});
    });
    ASSERT_TRUE(kt::Eventually([&] { return delaying.load(); }));
    kernel::QueueApc(thread, routine, 0x11, 0, 0);
    kt::Join(thread);
    EXPECT_EQ(status.load(), 0xC0u);
    EXPECT_EQ(ran.load(), 1);

    // Not alertable: the delay runs out and the APC waits.
    ran = 0;
    // Holds -1 until the thread records how many APC runs happened during the non-alertable delay.
    std::atomic<int> ran_during_delay{-1};
    thread = kt::Spawn([&] {
        const int64_t short_wait = -20000;  // 2 ms
        std::memcpy(mem::Base() + interval, &short_wait, 8);
        kernel::QueueApc(kernel::CurrentRef(), routine, 0x11, 0, 0);
        status = CallHere(kernel::kentry_KeDelayExecutionThread, {1, 0, interval});
        ran_during_delay = ran.load();
    });
    kt::Join(thread);
    EXPECT_EQ(status.load(), 0u);
    EXPECT_EQ(ran_during_delay.load(), 0);
    mem::FreeSystem(interval);
}

}  // namespace
