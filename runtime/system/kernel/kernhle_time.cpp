// Time exports: the guest clock, the performance counter, delays and the conversion between
// 100 ns times since 1601 and calendar fields.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "core/kernel/kernel.h"
#include "runtime/system/kernel/kernhle.h"
#include "runtime/system/services/clock.h"

namespace kernel {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;
// Seconds between 1601-01-01 and 1970-01-01, and the same in days.
constexpr int64_t kSeconds1601To1970 = 11644473600;
// 134774 days times 86400 seconds equals kSeconds1601To1970, so a day count since 1970 plus this
// is a count since 1601.
constexpr int64_t kDays1601To1970 = 134774;
// The longest single sleep of a delay, so an alertable delay notices queued APCs.
constexpr int64_t kDelaySliceNs = 2000000;

// Days since 1970-01-01 of a proleptic Gregorian date (400-year eras of 146,097 days that start
// on 0000-03-01). Months outside 1..12 are taken as they come, without validation.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // January and February count as months 11 and 12 of the previous year, so a leap day falls at
    // the end of that shifted year.
    year -= month <= 2;
    // Floor division, so that negative years still land in the right 400-year era.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    // Days since 1 March. Month 3 gives (0+2)/5 = 0; month 1 gives (153*10+2)/5 = 306.
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 719468 is the day of era count of 1970-01-01. Traced: year 1969, era 4, year_of_era 369,
    // day_of_era 135080, and 4*146097 + 135080 - 719468 = 0.
    return era * 146097 + day_of_era - 719468;
}

struct Civil {
    int64_t year, month, day;
};

// The inverse of DaysFromCivil.
Civil CivilFromDays(int64_t days) {
    // Shifts the epoch from 1970-01-01 to 0000-03-01, undoing the final subtraction in
    // DaysFromCivil.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    // The subtracted and added quotients remove the leap days, so every era year counts 365 days
    // here.
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;
    const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
    // mp 0 is March, so mp 10 and 11 map back to January and February.
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // Those two months belong to the next calendar year, which undoes the shift at the start of
    // DaysFromCivil.
    return {year_of_era + era * 400 + (month <= 2), month, day};
}

}  // namespace

void kentry_KeQueryInterruptTime(X86Context& context, uint8_t*) {
    // The clock's nanoseconds divided by 100 give 100 ns units, returned as a 64-bit value.
    EntryReturn64(context, uint64_t(ClockNs() / 100), kwords_KeQueryInterruptTime);
}

void kentry_KeQueryPerformanceCounter(X86Context& context, uint8_t*) {
    EntryReturn64(context, uint64_t(PerformanceCounterFromNs(ClockNs())),
                  kwords_KeQueryPerformanceCounter);
}

void kentry_KeQueryPerformanceFrequency(X86Context& context, uint8_t*) {
    EntryReturn64(context, uint64_t(kPerformanceFrequency), kwords_KeQueryPerformanceFrequency);
}

void kentry_KeQuerySystemTime(X86Context& context, uint8_t* base) {
    // The time is written through the guest pointer in argument 1; the call itself returns 0.
    Put64(base, EntryArg(context, base, 1), uint64_t(Now100ns()));
    EntryReturn(context, 0, kwords_KeQuerySystemTime);
}

void kentry_NtSetSystemTime(X86Context& context, uint8_t* base) {
    // The guest cannot set the host's clock; it only learns the current time.
    if (const uint32_t old_time = EntryArg(context, base, 2)) Put64(base, old_time, uint64_t(Now100ns()));
    EntryReturn(context, 0, kwords_NtSetSystemTime);
}

void kentry_KeStallExecutionProcessor(X86Context& context, uint8_t* base) {
    // A stall is measured on the host's clock, not the guest's (which may be frozen).
    const int64_t until = SteadyNs() + int64_t(EntryArg(context, base, 1)) * 1000;
    while (SteadyNs() < until) std::this_thread::yield();
    EntryReturn(context, 0, kwords_KeStallExecutionProcessor);
}

void kentry_KeDelayExecutionThread(X86Context& context, uint8_t* base) {
    // Only the low byte counts, so a BOOLEAN argument with stray upper bits still reads correctly.
    const bool alertable = EntryArg(context, base, 2) & 0xFF;
    // The interval is read through the guest pointer in argument 3, and ToDeadline turns it into a
    // steady-clock deadline.
    const int64_t interval = int64_t(Get64(base, EntryArg(context, base, 3)));
    Thread* thread = Current();
    FlushPendingIo();
    // APCs run only in an alertable delay, and only on a thread the runtime knows.
    const bool apcs = alertable && thread;
    auto finish = [&](uint32_t status) { EntryReturn(context, status, kwords_KeDelayExecutionThread); };
    // APCs already queued end the delay with kStatusUserApc before any sleep.
    if (apcs && RunApcs(thread)) return finish(kStatusUserApc);
    const int64_t deadline = ToDeadline(interval);
    SuspendPoint();
    // A zero interval only gives up the time slice.
    if (interval == 0) {
        std::this_thread::yield();
        return finish(0);
    }
    for (;;) {
        const int64_t now = SteadyNs();
        if (now >= deadline) return finish(0);
        const int64_t left = deadline - now;
        // Sleeps in slices of at most 2 ms: with 5 ms left the slices are 2, 2 and 1 ms, and
        // queued APCs are checked after each.
        std::this_thread::sleep_for(std::chrono::nanoseconds(left < kDelaySliceNs ? left : kDelaySliceNs));
        if (apcs && RunApcs(thread)) return finish(kStatusUserApc);
    }
}

void kentry_RtlTimeFieldsToTime(X86Context& context, uint8_t* base) {
    const uint32_t fields = EntryArg(context, base, 1);
    // Year, month and day at offsets 0, 2 and 4, then shifted to days since 1601.
    const int64_t days = DaysFromCivil(GetSigned16(base, fields + 0),
                                       GetSigned16(base, fields + 2),
                                       GetSigned16(base, fields + 4)) + kDays1601To1970;
    // Hour, minute and second at offsets 6, 8 and 10 are added without any range check.
    const int64_t seconds = days * kSecondsPerDay +
                            int64_t(GetSigned16(base, fields + 6)) * 3600 +
                            int64_t(GetSigned16(base, fields + 8)) * 60 +
                            GetSigned16(base, fields + 10);
    // Unsigned arithmetic: fields far outside the calendar wrap instead of overflowing.
    const uint64_t time = uint64_t(seconds) * uint64_t(kUnitsPerSecond) +
                          uint64_t(int64_t(GetSigned16(base, fields + 12))) * 10000;
    Put64(base, EntryArg(context, base, 2), time);
    // Always returns 1; fields are never rejected. The weekday at offset 14 is not read.
    EntryReturn(context, 1, kwords_RtlTimeFieldsToTime);
}

void kentry_RtlTimeToTimeFields(X86Context& context, uint8_t* base) {
    const int64_t t = int64_t(Get64(base, EntryArg(context, base, 1)));
    const uint32_t fields = EntryArg(context, base, 2);
    // Whole seconds since 1601.
    const int64_t s = t / kUnitsPerSecond;
    const int64_t since_1970 = s - kSeconds1601To1970;
    // Floor division, also for times before 1970.
    const int64_t days = (since_1970 >= 0 ? since_1970 : since_1970 - (kSecondsPerDay - 1)) / kSecondsPerDay;
    const int64_t second_of_day = since_1970 - days * kSecondsPerDay;
    const Civil date = CivilFromDays(days);
    // Day 0 (1970-01-01) was a Thursday, 4 with Sunday as 0. The second modulo keeps negative day
    // counts in 0..6.
    const int64_t weekday = ((days + 4) % 7 + 7) % 7;
    // Years outside the int16 range wrap when stored.
    PutSigned16(base, fields + 0, int16_t(date.year));
    PutSigned16(base, fields + 2, int16_t(date.month));
    PutSigned16(base, fields + 4, int16_t(date.day));
    PutSigned16(base, fields + 6, int16_t(second_of_day / 3600));
    PutSigned16(base, fields + 8, int16_t(second_of_day / 60 % 60));
    PutSigned16(base, fields + 10, int16_t(second_of_day % 60));
    // Milliseconds in the second: t = 12345678 gives 1234 - 1000 = 234.
    PutSigned16(base, fields + 12, int16_t(t / 10000 - s * 1000));
    PutSigned16(base, fields + 14, int16_t(weekday));
    EntryReturn(context, 0, kwords_RtlTimeToTimeFields);
}

}  // namespace kernel
