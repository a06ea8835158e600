// The layer's shared state outlives static destruction: threads that keep calling into the
// layer while the process exits (the audio, sample-clock and completion threads do) find it
// intact. A child process of this test program exits while two threads work on the store.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/runtime/sound/audiohle_kit.h"

namespace audiohle_test {
namespace {

constexpr const char* kChildSwitch = "VARROW_AUDIOHLE_EXIT_CHILD";

using ExitChild = SoundTest;
TEST_F(ExitChild, ExitsWhileThreadsUseTheStore) {
    if (!std::getenv(kChildSwitch)) GTEST_SKIP() << "run by Exit.* in a child process";
    const uint32_t object = Buffer(0, 256);
    auto* guest = new guest_kit::Guest;  // the caller's stack, alive to the end
    std::thread([guest, object] {
        for (uint32_t i = 0;; ++i)
            guest->Call(sub_004C5020, {object, i % 2000}, guest_kit::Convention::kStdcall);
    }).detach();
    std::thread([] {
        for (;;) {
            std::lock_guard lock(audiohle::g_lock);
            for (auto& [address, voice] : audiohle::g_voices) voice.pos += 1;
        }
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::fprintf(stderr, "exiting\n");
    std::exit(0);
}

TEST(Exit, StaticDestructionLeavesTheStoreToRunningThreads) {
    std::array<char, 4096> self{};
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    ASSERT_GT(n, 0);
    for (int run = 0; run < 3; ++run) {
        // A store destroyed under the threads may also hang the exit: the child gets a minute.
        const std::string command = std::string("timeout -k 5 60 env ") + kChildSwitch + "=1 '" +
                                    self.data() + "' --gtest_filter=ExitChild.* 2>&1";
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        const int status = pclose(pipe);
        ASSERT_NE(output.find("exiting"), std::string::npos) << output;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace audiohle_test
