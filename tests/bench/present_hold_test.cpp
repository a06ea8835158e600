// The present clock layer's hold: the presenting thread stops right after the present it was
// given and makes no other present until it is released, however long the benchmark takes to
// look; released to a later present, it goes on to exactly that one.
#include "bench/present_hold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Stands in for a program's presenting thread: presents as fast as it can until told to end.
class Presenter {
public:
    explicit Presenter(present_hold::Words& words)
        : words_(words), thread_([this] {
              while (!end_) present_hold::CountAndHold(words_);
          }) {}
    ~Presenter() {
        end_ = true;
        present_hold::Release(words_, 0);
        thread_.join();
    }

private:
    present_hold::Words& words_;
    std::atomic<bool> end_{false};
    std::thread thread_;
};

bool WaitHeld(const present_hold::Words& words) {
    for (int i = 0; i < 60000; ++i) {
        if (present_hold::HeldAtStop(words)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(PresentHold, HeldExactlyAtTheAskedPresentHoweverLateTheBenchmarkLooks) {
    present_hold::Words words{};
    words.stop_at = 5;
    Presenter presenter(words);
    ASSERT_TRUE(WaitHeld(words));
    // A busy benchmark comes late: the count has not moved meanwhile.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(present_hold::Load(words.presents), 5u);
    for (uint64_t next : {6u, 56u, 1056u}) {
        present_hold::Release(words, next);
        ASSERT_TRUE(WaitHeld(words)) << next;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(present_hold::Load(words.presents), next);
        EXPECT_EQ(present_hold::Load(words.held_at), next);
    }
}

TEST(PresentHold, ReleasedForGoodItPresentsOn) {
    present_hold::Words words{};
    words.stop_at = 3;
    Presenter presenter(words);
    ASSERT_TRUE(WaitHeld(words));
    present_hold::Release(words, 0);
    for (int i = 0; i < 60000 && present_hold::Load(words.presents) < 1000; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_GE(present_hold::Load(words.presents), 1000u);
    EXPECT_FALSE(present_hold::HeldAtStop(words));
}

}  // namespace
