// Lowering a thread's priority touches that thread alone.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/gpu/records/system.h"

namespace {

// On Linux each thread has its own nice value, and getpriority with PRIO_PROCESS and a thread id
// reads that thread's.
int OwnNice() { return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); }

TEST(LowerThreadPriority, RaisesTheCallersNiceValueOnly) {
    const int main_before = OwnNice();
    int before = 0;
    int after = 0;
    int again = 0;
    // Both lowerings run on a worker, so the main thread's value at the end shows whether the
    // change spread.
    std::thread worker([&] {
        before = OwnNice();
        gpu::LowerThreadPriority();
        after = OwnNice();
        gpu::LowerThreadPriority();
        again = OwnNice();
    });
    worker.join();
    // Nice values top out at 19, so a second lowering near that limit stops there.
    EXPECT_EQ(after, std::min(before + gpu::kLowerBy, 19));
    EXPECT_EQ(again, std::min(after + gpu::kLowerBy, 19));
    EXPECT_EQ(OwnNice(), main_before);
}

}  // namespace
