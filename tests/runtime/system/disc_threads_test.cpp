// Guest threads read the mounted image at once, without a lock.

#include "runtime/system/boot/disc.h"
#include "tests/tools/make_xiso_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace xiso_test;

// Four threads share one mounted Disc; thread t takes files t, t+2, t+4, …, so threads 0 and 2,
// and 1 and 3, read the same files at the same time. Each file is loaded whole, then its last byte
// is read again through Find and Read, and every mismatch is counted in an atomic that is checked
// after the joins.
TEST(DiscThreads, ServeManyReadersAtOnce) {
    TempDir tmp;
    MakeLayout("nested", tmp / "source");
    MakeImage(tmp / "source", tmp / "disc.iso");
    auto disc = std::make_unique<kernel::Disc>();
    std::string error;
    ASSERT_TRUE(disc->Open(tmp / "disc.iso", error)) << error;
    kernel::MountDisc(std::move(disc));

    const std::vector<std::string> files = FilesBelow(tmp / "source");
    std::vector<std::vector<uint8_t>> expected;
    for (const std::string& file : files)
        expected.push_back(ReadFile(tmp / "source" / file));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const kernel::Disc* mounted = kernel::MountedDisc();
            for (size_t i = t; i < files.size(); i += 2) {  // every file is read by two threads
                std::string path = files[i];
                std::replace(path.begin(), path.end(), '/', '\\');
                std::vector<uint8_t> out;
                if (!mounted->Load(path, out) || out != expected[i])
                    ++mismatches;
                uint8_t byte = 0;
                const kernel::Disc::Entry* entry = mounted->Find(path);
                // An empty file skips the byte check, since it has no last byte to compare.
                if (!entry || (entry->size > 0 && (mounted->Read(*entry, entry->size - 1, &byte, 1) != 1 ||
                                                   byte != expected[i].back())))
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    // Leaves no disc mounted when the test ends.
    kernel::MountDisc(nullptr);
}

}  // namespace
