// The committed-page map: whole-range checks over ranges that cross the map's 64-page words
// and reach the end of the guest space.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/mem/mem.h"
#include "core/mem/pages.h"

namespace {

using mem::pages::kPageCount;

// The last 200 pages of the guest space; the first 10 stay uncommitted so that the committed
// run starts two pages into a map word and ends at the guest space's last page.
constexpr uint32_t kWindowFirst = kPageCount - 200;
constexpr uint32_t kWindowPages = 200;
constexpr uint32_t kCommittedFirst = kPageCount - 190;

class MemPages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mem::pages::Reserve(), nullptr);
        ASSERT_TRUE(mem::pages::Commit(kCommittedFirst, kPageCount - kCommittedFirst));
        committed_.assign(kWindowPages, false);
        for (uint32_t p = kCommittedFirst; p < kPageCount; ++p) committed_[p - kWindowFirst] = true;
    }
    void TearDown() override { mem::pages::Decommit(kCommittedFirst, kPageCount - kCommittedFirst); }

    // Page by page over the test's own record of what it committed.
    bool Expected(uint32_t first, uint32_t count) const {
        if (uint64_t(first) + count > kPageCount) return false;
        for (uint32_t p = first; p < first + count; ++p)
            if (!committed_[p - kWindowFirst]) return false;
        return true;
    }

    // Every range in the window of 1 to 140 pages; returns how many answers differ and
    // describes the first in `first_wrong`.
    int CheckEveryRange(std::string& first_wrong) const {
        int wrong = 0;
        for (uint32_t first = kWindowFirst; first < kPageCount; ++first) {
            for (uint32_t count = 1; count <= 140 && first + count <= kPageCount; ++count) {
                if (mem::pages::AllCommitted(first, count) == Expected(first, count)) continue;
                if (wrong++ == 0)
                    first_wrong = "pages " + std::to_string(first - kWindowFirst) + "+" +
                                  std::to_string(count) + " of the window";
            }
        }
        return wrong;
    }

    std::vector<bool> committed_;
};

TEST_F(MemPages, RangesOfACommittedRunAcrossMapWords) {
    std::string first_wrong;
    EXPECT_EQ(CheckEveryRange(first_wrong), 0) << first_wrong;
    // The run has pages on both sides of each word boundary.
    EXPECT_TRUE(mem::pages::AllCommitted(kPageCount - 129, 2));
    EXPECT_TRUE(mem::pages::AllCommitted(kPageCount - 65, 2));
    EXPECT_TRUE(mem::pages::AllCommitted(kCommittedFirst, 190));
    EXPECT_FALSE(mem::pages::AllCommitted(kCommittedFirst - 1, 2));
}

TEST_F(MemPages, AHoleAtEachPositionOfTheRun) {
    for (uint32_t hole = kCommittedFirst; hole < kPageCount; ++hole) {
        mem::pages::Decommit(hole, 1);
        committed_[hole - kWindowFirst] = false;
        ASSERT_FALSE(mem::pages::IsCommitted(hole));
        std::string first_wrong;
        EXPECT_EQ(CheckEveryRange(first_wrong), 0)
            << "hole at page " << hole - kWindowFirst << " of the window: " << first_wrong;
        ASSERT_TRUE(mem::pages::Commit(hole, 1));
        committed_[hole - kWindowFirst] = true;
    }
}

TEST_F(MemPages, RangesAtTheEndOfTheGuestSpace) {
    struct Case {
        uint32_t first;
        uint32_t count;
        bool committed;
    };
    const Case cases[] = {
        {kPageCount - 1, 1, true},    // the last page
        {kPageCount - 64, 64, true},  // the last map word, whole
        {kPageCount - 1, 2, false},   // one page past the end
        {kPageCount - 64, 65, false},
        {kPageCount, 1, false},       // wholly past the end
        {0xFFFFFFFFu, 2, false},      // a count that wraps 32 bits
        {kPageCount - 5, 0, true},    // an empty range
    };
    for (const Case& c : cases)
        EXPECT_EQ(mem::pages::AllCommitted(c.first, c.count), c.committed)
            << c.first << "+" << c.count;
}

TEST_F(MemPages, ByteRangesThroughTheMemoryManager) {
    struct Case {
        uint32_t address;
        uint32_t size;
        bool committed;
    };
    const uint32_t run = kCommittedFirst * 0x1000u;
    const Case cases[] = {
        {0xFFFFF000u, 0x1000, true},   // the last page, exactly
        {0xFFFFFFFFu, 1, true},        // the last byte
        {0xFFFFFFFFu, 2, false},       // one byte past the guest space
        {0xFFFFF001u, 0x1000, false},
        {run, 190 * 0x1000, true},     // the whole run
        {run - 1, 2, false},           // one byte before it
        {run + 0x3FFF, 0x40002, true}, // across two word boundaries, starting and ending mid-page
        {run, 0, true},                // a size of 0 checks one byte
        {run - 1, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mem::IsCommitted(c.address, c.size), c.committed)
            << std::hex << c.address << "+" << c.size;
}

}  // namespace
