// Extraction on a worker thread, cancelled from another thread as the setup page does.

#include "launcher/setup/disc/install_disc.h"
#include "tests/tools/make_xiso_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace xiso_test;

TEST(DiscThreads, CancelFromAnotherThreadStopsTheWorker) {
    TempDir tmp;
    WriteFile(tmp / "source" / "default.xbe", 64u << 20, 1);  // sixteen chunks
    MakeImage(tmp / "source", tmp / "disc.iso");

    std::atomic<bool> cancel{false};
    std::atomic<qint64> reported{0};
    bool ok = true;
    QString error;
    std::thread worker([&] {
        ok = install::ExtractIso(QString::fromStdString((tmp / "disc.iso").string()),
                                 QString::fromStdString((tmp / "out").string()),
                                 [&](qint64 done, qint64) {
                                     reported = done;
                                     // Wait until the other thread has cancelled, so the
                                     // outcome does not depend on timing.
                                     while (done == 0x400000 && !cancel)
                                         std::this_thread::yield();
                                 },
                                 cancel, &error);
    });
    while (reported == 0)
        std::this_thread::yield();
    cancel = true;
    worker.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Cancelled.");
    EXPECT_EQ(reported, 0x400000);
}

}  // namespace
