// Time-out deadlines, host time and the guest string readers.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "tests/core/kit/guest_kit.h"

namespace {

TEST(Time, Now100nsCountsFrom1601) {
    const auto unix_100ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count() /
                            100;
    const int64_t now = kernel::Now100ns();
    // 1601-01-01 to 1970-01-01 is 11644473600 s.
    EXPECT_NEAR(double(now - 116444736000000000LL), double(unix_100ns), 1e7);
}

TEST(Time, ToDeadlineSaturatesAndReadsBothForms) {
    const int64_t now = kernel::SteadyNs();
    struct Case {
        int64_t timeout;
        int64_t low, high;  // deadline - now, in ns
    } cases[] = {
        {INT64_MAX, INT64_MAX, INT64_MAX},        // none
        {INT64_MIN, INT64_MAX, INT64_MAX},        // the longest relative wait: saturates
        {INT64_MIN + 1, INT64_MAX, INT64_MAX},
        {INT64_MAX - 1, INT64_MAX, INT64_MAX},    // absolute, far future: saturates
        {-10000000, 1000000000 - 1000, 1000000000 + 200000000},  // 1 s relative
        {-1, 100 - 1000, 100 + 200000000},
        {0, INT64_MIN, 0},                        // absolute 1601: already past
    };
    for (const Case& c : cases) {
        const int64_t d = kernel::ToDeadline(c.timeout);
        if (c.low == INT64_MAX) {
            EXPECT_EQ(d, INT64_MAX) << c.timeout;
        } else {
            EXPECT_GE(d - now, c.low) << c.timeout;
            EXPECT_LE(d - now, c.high) << c.timeout;
        }
    }
    // Absolute: one second after the current wall-clock time.
    const int64_t absolute = kernel::Now100ns() + 10000000;
    const int64_t d = kernel::ToDeadline(absolute);
    EXPECT_GT(d - kernel::SteadyNs(), 500000000);
    EXPECT_LT(d - kernel::SteadyNs(), 1500000000);
}

// Absolute guest times all go through one conversion: the same time gives the same deadline
// whenever it is converted, times one unit (100 ns) apart give deadlines exactly 100 ns apart,
// and the guest's own present (Now100ns) is a moment the steady clock has reached, not one it
// is about to reach.
TEST(Time, AbsoluteTimesKeepTheirOrderAndDistance) {
    const int64_t ahead = kernel::Now100ns() + 10000000;  // 1 s ahead
    const int64_t times[] = {ahead, ahead + 1, ahead + 2, ahead - 1, ahead + 10000,
                             ahead - 10000000, ahead + 864000000000};  // now, a day ahead
    std::vector<int64_t> first;
    for (const int64_t time : times) first.push_back(kernel::ToDeadline(time));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (size_t i = 0; i < std::size(times); ++i) {
        SCOPED_TRACE(times[i] - ahead);
        EXPECT_EQ(kernel::ToDeadline(times[i]), first[i]) << "converted again later";
        EXPECT_EQ(kernel::ToDeadline(times[i] + 1) - first[i], 100);
        EXPECT_EQ(kernel::ToDeadline(times[i] - 1) - first[i], -100);
    }
    for (int i = 0; i < 100; ++i) {
        const int64_t now = kernel::Now100ns();
        EXPECT_LE(kernel::ToDeadline(now), kernel::SteadyNs());
        const int64_t before = kernel::SteadyNs();
        const int64_t guest = kernel::Now100ns();
        const int64_t after = kernel::SteadyNs();
        // The guest's present lies within the 100 ns unit that ends between the readings.
        EXPECT_GT(kernel::ToDeadline(guest + 1), before);
        EXPECT_LE(kernel::ToDeadline(guest), after);
    }
}

class Strings : public ::testing::Test {
protected:
    guest_kit::Guest g;
};

TEST_F(Strings, ReadCStringStopsAtNulMaximumOrAnUncommittedPage) {
    const uint32_t s = g.String("hello world");
    EXPECT_EQ(kernel::ReadCString(s, 4096), "hello world");
    EXPECT_EQ(kernel::ReadCString(s, 5), "hello");
    EXPECT_EQ(kernel::ReadCString(s, 0), "");
    EXPECT_EQ(kernel::ReadCString(0, 4096), "");

    // Text that runs to the end of the last committed page of a stack, with no NUL: reading
    // stops at the page boundary instead of faulting. The page above the stack top is not
    // committed.
    const uint32_t top = g.stack_top();
    ASSERT_FALSE(mem::IsCommitted(top));
    std::memset(g.Host(top - 10), 'x', 10);
    EXPECT_EQ(kernel::ReadCString(top - 10, 4096), std::string(10, 'x'));
    EXPECT_EQ(kernel::ReadCString(top, 4096), "");
    // Spanning two committed pages is fine.
    std::memset(g.Host(top - 0x1800), 'y', 0x1800);
    g.Host(top - 1)[0] = 0;
    EXPECT_EQ(kernel::ReadCString(top - 0x1800, 0x10000).size(), 0x17FFu);
    // The top of guest space.
    EXPECT_EQ(kernel::ReadCString(0xFFFFFFFF, 4096), "");
}

TEST_F(Strings, ReadAnsiStringReadsLengthBytes) {
    const uint32_t text = g.String("counted\0tail");
    const uint32_t ansi = g.Alloc(8);
    g.Write16(ansi, 7);
    g.Write16(ansi + 2, 8);
    g.Write32(ansi + 4, text);
    EXPECT_EQ(kernel::ReadAnsiString(ansi), "counted");
    g.Write16(ansi, 3);
    EXPECT_EQ(kernel::ReadAnsiString(ansi), "cou");
    g.Write32(ansi + 4, 0);
    EXPECT_EQ(kernel::ReadAnsiString(ansi), "");
    EXPECT_EQ(kernel::ReadAnsiString(0), "");
    // A buffer that ends at an uncommitted page.
    const uint32_t top = g.stack_top();
    std::memset(g.Host(top - 4), 'z', 4);
    g.Write16(ansi, 0xFFFF);
    g.Write32(ansi + 4, top - 4);
    EXPECT_EQ(kernel::ReadAnsiString(ansi), "zzzz");
    // The record itself in uncommitted memory.
    EXPECT_EQ(kernel::ReadAnsiString(top), "");
}

}  // namespace
