// The dispatcher's lookup: every guest address, the edges of its table, the export thunks, the
// misses, and lookups while other threads register.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch/dispatch.h"
#include "core/kernel/guest.h"

namespace {

void First(X86Context&, uint8_t*) {}
void Second(X86Context&, uint8_t*) {}

// Registered before main from this file's static initialisers, as converted code does.
constexpr uint32_t kStatic = 0x00123457;
const bool g_static = dispatch::Register(kStatic, &Second);

TEST(DispatchTable, StaticRegistrationsSurviveUntilMain) {
    EXPECT_TRUE(g_static);
    EXPECT_EQ(dispatch::Find(kStatic), &Second);
}

TEST(DispatchTable, EveryAddressFindsExactlyItsOwnFunction) {
    // Addresses at the edges of 64 KiB spans, of the 32-bit space and of the thunk range, and
    // odd addresses: converted functions start at any byte.
    const uint32_t thunk_end = dispatch::kThunkBase + 4 * kernel::kMaxOrdinal;
    const uint32_t addresses[] = {
        0x00000000, 0x0000FFFF, 0x00010000, 0x0001FFFF, 0x00020000, 0x0042CEE2,
        0x7FFFFFFF, 0x80000000, 0xFFFD0000, 0xFFFDFFFF, thunk_end, thunk_end + 1,
        0xFFFF0065, 0xFFFFFFFE, 0xFFFFFFFF,
    };
    for (uint32_t a : addresses) EXPECT_EQ(dispatch::Find(a), nullptr) << std::hex << a;
    for (uint32_t a : addresses) ASSERT_TRUE(dispatch::Register(a, (a & 1) ? &First : &Second));
    for (uint32_t a : addresses) {
        SCOPED_TRACE(testing::Message() << std::hex << a);
        EXPECT_EQ(dispatch::Find(a), (a & 1) ? &First : &Second);
        // Neighbours that no one registered stay misses, in the same span and across an edge.
        for (uint32_t n : {a - 1, a + 1, a ^ 0x10000u}) {
            const bool thunk = n - dispatch::kThunkBase < thunk_end - dispatch::kThunkBase;
            const bool registered =
                std::find(std::begin(addresses), std::end(addresses), n) != std::end(addresses);
            if (!thunk && !registered) {
                EXPECT_EQ(dispatch::Find(n), nullptr) << std::hex << n;
            }
        }
    }
    // Replacing and removing.
    ASSERT_TRUE(dispatch::Register(0x0001FFFF, &Second));
    EXPECT_EQ(dispatch::Find(0x0001FFFF), &Second);
    for (uint32_t a : addresses) ASSERT_TRUE(dispatch::Register(a, nullptr));
    for (uint32_t a : addresses) EXPECT_EQ(dispatch::Find(a), nullptr) << std::hex << a;
    // Removing where nothing ever was is harmless.
    EXPECT_TRUE(dispatch::Register(0x5EADBEE0, nullptr));
    EXPECT_EQ(dispatch::Find(0x5EADBEE0), nullptr);
}

TEST(DispatchTable, ThunksCoverExactlyTheOrdinals) {
    const uint32_t last = dispatch::KernelThunkAddress(kernel::kMaxOrdinal - 1);
    struct Case {
        uint32_t address;
        bool function;
    } cases[] = {
        {dispatch::kThunkBase - 4, false},
        {dispatch::kThunkBase, true},                 // ordinal 0
        {dispatch::kThunkBase + 2, false},            // not on a thunk
        {last, true},
        {last + 4, false},                            // one past the last ordinal
    };
    for (const Case& c : cases)
        EXPECT_EQ(dispatch::Find(c.address) != nullptr, c.function) << std::hex << c.address;
    // A thunk keeps running its export whatever is registered on it; its neighbours do not.
    const GuestFunction export_0 = dispatch::Find(dispatch::kThunkBase);
    ASSERT_TRUE(dispatch::Register(dispatch::kThunkBase, &First));
    ASSERT_TRUE(dispatch::Register(dispatch::kThunkBase + 2, &First));
    EXPECT_EQ(dispatch::Find(dispatch::kThunkBase), export_0);
    EXPECT_EQ(dispatch::Find(dispatch::kThunkBase + 2), &First);
    dispatch::Register(dispatch::kThunkBase + 2, nullptr);
    // Ordinals beyond the table fold onto ordinal 0, which no caller can take for a real export.
    EXPECT_EQ(dispatch::KernelThunkAddress(kernel::kMaxOrdinal), dispatch::kThunkBase);
}

TEST(DispatchTable, ReadersDuringRegistrationSeeNothingOrTheFunction) {
    // Guest threads call through the table while a test kit or a late subsystem registers:
    // every answer is null or the registered function, and a function stays found once in.
    constexpr uint32_t kCount = 4000;
    auto address = [](uint32_t i) { return 0x30000001u + i * 0x1111u; };  // many fresh spans
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, lost{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            std::vector<bool> seen(kCount);
            while (!done.load()) {
                for (uint32_t i = 0; i < kCount; ++i) {
                    const GuestFunction f = dispatch::Find(address(i));
                    if (f != nullptr && f != &First) wrong++;
                    if (f == nullptr && seen[i]) lost++;
                    if (f) seen[i] = true;
                }
            }
        });
    for (uint32_t i = 0; i < kCount; ++i) dispatch::Register(address(i), &First);
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(lost.load(), 0);
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(dispatch::Find(address(i)), &First);
    for (uint32_t i = 0; i < kCount; ++i) dispatch::Register(address(i), nullptr);
}

TEST(DispatchTableDeath, CallsWithoutAFunctionLogAndTrap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a span that holds a function and in one that never held any.
    ASSERT_TRUE(dispatch::Register(0x00402000, &First));
    for (uint32_t address : {0x00402001u, 0x00403000u, 0x6543210Fu}) {
        X86Context context{};
        context.esp = 0x1000;
        EXPECT_DEATH(dispatch::Call(context, nullptr, address),
                     "dispatch: no function at " + [&] {
                         char text[16];
                         std::snprintf(text, sizeof text, "%08X", address);
                         return std::string(text);
                     }());
    }
}

TEST(DispatchTableDeath, TheBootCountsEachRegisteredAddressOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Replacing keeps one, removing takes one away; the static one of this file counts too.
    auto boot = [] {
        dispatch::Register(0x00401000, &First);
        dispatch::Register(0x00401000, &Second);
        const dispatch::Entry table[] = {
            {0x00401010, &First}, {0x00401020, &First}, {0x00401030, nullptr}};
        dispatch::RegisterTable(table, 3);
        dispatch::Register(0x00401020, nullptr);
        dispatch::Init();
        std::exit(0);
    };
    EXPECT_EXIT(boot(),
        testing::ExitedWithCode(0), "dispatch: 3 guest functions registered");
}

}  // namespace
