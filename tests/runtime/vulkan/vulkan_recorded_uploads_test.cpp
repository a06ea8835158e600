// The list of uploads recorded in a command buffer, settled by its submission: an accepted
// buffer's uploads are applied in recording order to the entries that still hold the image they
// wrote, a refused buffer's reported to those entries only, and each submission settles only what
// was recorded since the one before.
#include "runtime/vulkan/frames/vulkan_recorded_uploads.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A cache stand-in: entries by name, each holding an object (the image) and what it holds.
struct Cache {
    std::map<std::string, std::shared_ptr<int>> images;
    std::map<std::string, int> holds;
    gpu::RecordedUploads<std::string, int, int> uploads;

    const int* ImageOf(const std::string& key) const {
        const auto at = images.find(key);
        return at != images.end() ? at->second.get() : nullptr;
    }
    void Accept() {
        uploads.Accepted([this](const std::string& key) { return ImageOf(key); },
                         [this](const std::string& key, int contents) { holds[key] = contents; });
    }
    std::vector<std::string> Refuse(bool& any) {
        std::vector<std::string> lost;
        any = uploads.Refused([this](const std::string& key) { return ImageOf(key); },
                              [&](const std::string& key) { lost.push_back(key); });
        return lost;
    }
};

TEST(RecordedUploads, AnAcceptedBufferAppliesItsUploadsInOrderToEntriesStillHoldingTheirImage) {
    Cache cache;
    for (const char* key : {"kept", "twice", "remade", "gone", "released"})
        cache.images[key] = std::make_shared<int>(0);
    cache.uploads.Recorded("kept", cache.images["kept"], 1);
    cache.uploads.Recorded("twice", cache.images["twice"], 2);
    cache.uploads.Recorded("twice", cache.images["twice"], 3);  // the newer contents
    cache.uploads.Recorded("remade", cache.images["remade"], 4);
    cache.uploads.Recorded("gone", cache.images["gone"], 5);
    cache.uploads.Recorded("released", cache.images["released"], 6);
    // Between record and accept: one entry gets a new image (the old one still alive, retired
    // with its frame), one entry goes, one entry's image is let go altogether while a new one
    // sits at its name.
    const std::shared_ptr<int> retired = std::exchange(cache.images["remade"],
                                                       std::make_shared<int>(0));
    cache.images.erase("gone");
    cache.images["released"] = std::make_shared<int>(0);
    cache.Accept();
    const std::map<std::string, int> want = {{"kept", 1}, {"twice", 3}};
    EXPECT_EQ(cache.holds, want);
    EXPECT_EQ(cache.uploads.Size(), 0u);
}

TEST(RecordedUploads, ARefusedBufferIsReportedToTheEntriesStillHoldingTheirImageOnly) {
    Cache cache;
    for (const char* key : {"kept", "remade"}) cache.images[key] = std::make_shared<int>(0);
    cache.uploads.Recorded("kept", cache.images["kept"], 1);
    cache.uploads.Recorded("remade", cache.images["remade"], 2);
    cache.images["remade"] = std::make_shared<int>(0);
    bool any = false;
    EXPECT_EQ(cache.Refuse(any), std::vector<std::string>{"kept"});
    EXPECT_TRUE(any);
    EXPECT_TRUE(cache.holds.empty()) << "nothing refused counts as done";
    // A buffer that recorded no upload has nothing to report.
    EXPECT_TRUE(cache.Refuse(any).empty());
    EXPECT_FALSE(any);
}

// Submissions one after another: each settles what was recorded since the one before, so a
// refused buffer's uploads are not applied by the next accepted one, nor an accepted buffer's
// reported lost by the next refused one.
TEST(RecordedUploads, EachSubmissionSettlesOnlyWhatWasRecordedSinceTheOneBefore) {
    Cache cache;
    cache.images["a"] = std::make_shared<int>(0);
    cache.uploads.Recorded("a", cache.images["a"], 1);
    bool any = false;
    ASSERT_EQ(cache.Refuse(any).size(), 1u);
    cache.Accept();
    EXPECT_TRUE(cache.holds.empty()) << "a refused upload was applied by a later acceptance";
    cache.uploads.Recorded("a", cache.images["a"], 2);
    cache.Accept();
    EXPECT_EQ(cache.holds["a"], 2);
    EXPECT_TRUE(cache.Refuse(any).empty()) << "an accepted upload was reported lost later";
    EXPECT_EQ(cache.holds["a"], 2);
    cache.uploads.Recorded("a", cache.images["a"], 3);
    cache.uploads.Clear();  // the cache let go of its entries
    cache.Accept();
    EXPECT_EQ(cache.holds["a"], 2);
}

}  // namespace
