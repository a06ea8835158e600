// Wait semantics of the kernel core: a table of single-thread cases, then the cases where
// other threads block, wake and hand objects over.

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/core/kernel_test_kit.h"

namespace {

using kernel::kStatusTimeout;
using kernel::Wait;
using ObjectList = std::vector<std::shared_ptr<kernel::Object>>;

// Every test in the suite shares one booted kernel, so handles and names one test leaves open are
// still there in later tests.
class KernelWait : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so each test starts from the kernel left by
    // the ones before it.
    static void SetUpTestSuite() { kt::Boot(); }
};

// ---- A table of waits that need no second thread ----

struct Case {
    // Passed to SCOPED_TRACE, so a failing expectation names its row.
    const char* name;
    // A factory rather than a list, so each run of the table builds fresh objects with the states
    // the row describes.
    std::function<ObjectList()> objects;
    // True asks Wait for every object at once; false asks for any one of them.
    bool all;
    // Called just before Wait, so absolute times taken from Now100ns are measured from the moment
    // of the wait, not from static initialisation.
    std::function<int64_t()> timeout;
    // A wait-any success gives the index of the object taken, a wait-all success gives 0, and
    // failures give a status constant.
    uint32_t expected;
    // The states of the objects afterwards.
    std::vector<int32_t> after;
};

// A zero time-out: every row using it expects Wait to return at once.
int64_t Poll() { return 0; }
// Going by kTimeOut below, where subtracting 200 makes the wait 20 us longer, relative times are
// negative counts of 100 ns units.
int64_t Relative10ms() { return kt::Ms(10); }
// Only rows whose objects are already signalled use this, so the table cannot block forever.
int64_t None() { return kernel::kNoTimeout; }
// 10,000,000 units of 100 ns put this time one second before now.
int64_t AbsolutePast() { return kernel::Now100ns() - 10000000; }
// 200,000 units of 100 ns is 20 ms, positive and therefore absolute.
int64_t AbsoluteSoon() { return kernel::Now100ns() + 200000; }  // 20 ms ahead

// Builds one event per pair, in the same order: the first member selects manual reset, the second
// the initial signalled state. List indexes therefore match the indexes in a row's expected status
// and after states.
ObjectList Events(std::initializer_list<std::pair<bool, bool>> manual_signalled) {
    ObjectList list;
    for (auto [manual, signalled] : manual_signalled) list.push_back(kt::Event(manual, signalled));
    return list;
}

// In the first row, objects 1 and 2 are both signalled and wait-any reports 1, the lowest. Being
// manual, both stay set. In "all with one unsignalled", the auto event keeps state 1 because a
// failed wait-all takes nothing. For a semaphore the state is its count, so 2 becomes 1. A free
// mutant reads 1 and becomes 0 once this thread holds it. "64 objects" gives index 63 and "65" is
// refused, so 64 is the inclusive limit.
const Case kCases[] = {
    {"any picks the first signalled", [] { return Events({{true, false}, {true, true}, {true, true}}); },
     false, Poll, 1, {0, 1, 1}},
    {"any on an auto event resets it", [] { return Events({{false, true}}); }, false, None, 0, {0}},
    {"any on a manual event leaves it set", [] { return Events({{true, true}}); }, false, None, 0, {1}},
    {"all takes every object", [] { return Events({{false, true}, {true, true}}); }, true, Poll, 0,
     {0, 1}},
    {"all with one unsignalled takes nothing", [] { return Events({{false, true}, {false, false}}); },
     true, Poll, kStatusTimeout, {1, 0}},
    {"poll of an unsignalled event", [] { return Events({{true, false}}); }, false, Poll,
     kStatusTimeout, {0}},
    {"relative time-out", [] { return Events({{true, false}}); }, false, Relative10ms,
     kStatusTimeout, {0}},
    {"absolute time-out in the past", [] { return Events({{false, false}}); }, false, AbsolutePast,
     kStatusTimeout, {0}},
    {"absolute time-out ahead", [] { return Events({{false, false}}); }, false, AbsoluteSoon,
     kStatusTimeout, {0}},
    {"signalled wins over a past time-out", [] { return Events({{false, true}}); }, false,
     AbsolutePast, 0, {0}},
    {"semaphore count goes down", [] { return ObjectList{kt::Semaphore(2, 5)}; }, false, Poll, 0, {1}},
    {"empty semaphore times out", [] { return ObjectList{kt::Semaphore(0, 5)}; }, false, Poll,
     kStatusTimeout, {0}},
    {"all on two semaphores", [] { return ObjectList{kt::Semaphore(1, 5), kt::Semaphore(3, 5)}; },
     true, Poll, 0, {0, 2}},
    {"free mutant is taken", [] { return ObjectList{kt::Mutant()}; }, false, Poll, 0, {0}},
    {"signalled timer, auto", [] {
         // Setting signal directly marks the timer due without going through SetTimer.
         auto timer = kt::Timer(false);
         timer->signal = 1;
         return ObjectList{timer};
     }, false, Poll, 0, {0}},
    {"signalled timer, manual", [] {
         // A manual timer stays signalled after the wait, hence after {1}, where the auto timer
         // above ends at 0.
         auto timer = kt::Timer(true);
         timer->signal = 1;
         return ObjectList{timer};
     }, false, Poll, 0, {1}},
    {"empty set is a delay", [] { return ObjectList{}; }, false, Relative10ms, kStatusTimeout, {}},
    {"empty wait-all is a delay", [] { return ObjectList{}; }, true, Poll, kStatusTimeout, {}},
    {"null object is refused", [] { return ObjectList{kt::Event(true, true), nullptr}; }, false, Poll,
     kernel::kStatusInvalidHandle, {1}},
    {"an object twice in wait-all is refused", [] {
         // The same pointer twice: wait-all refuses it and leaves the event set. In the next row
         // wait-any takes it once, and both after entries read the one object.
         auto event = kt::Event(false, true);
         return ObjectList{event, event};
     }, true, Poll, kernel::kStatusInvalidParameter, {1, 1}},
    {"an object twice in wait-any is fine", [] {
         auto event = kt::Event(false, true);
         return ObjectList{event, event};
     }, false, Poll, 0, {0, 0}},
    {"65 objects are refused", [] {
         ObjectList list;
         for (int i = 0; i < 65; ++i) list.push_back(kt::Event(true, true));
         return list;
     }, false, Poll, kernel::kStatusInvalidParameter, {}},
    {"64 objects are fine", [] {
         ObjectList list;
         // Sixty-three unsignalled manual events come first, so the only signalled object is at
         // index 63, the last allowed position.
         for (int i = 0; i < 63; ++i) list.push_back(kt::Event(true, false));
         list.push_back(kt::Event(false, true));
         return list;
     }, false, Poll, 63, {}},
};

// Runs every row on the test thread. A failure is labelled by the row name and, for after states,
// by the object index.
TEST_F(KernelWait, TableOfCases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The list stays alive until the after states have been read, so the objects cannot be
        // destroyed in between.
        const ObjectList objects = c.objects();
        EXPECT_EQ(Wait(objects, c.all, c.timeout(), false), c.expected);
        // Rows with an empty after list check only the status. Rows listing fewer states than
        // objects check just the leading ones.
        for (size_t i = 0; i < c.after.size(); ++i) EXPECT_EQ(kt::State(objects[i]), c.after[i]) << i;
    }
}

// The event is auto and never set, so every form must time out: a poll, a 5 ms relative wait, an
// absolute time 50,000 units (5 ms) ahead, and an empty set as a 5 ms delay. The second call
// passes true as the last argument.
TEST_F(KernelWait, TimeOutsRunOnGuestThreadsToo) {
    // The same forms from a guest thread, where the wait also passes the suspend point.
    auto event = kt::Event(false, false);
    // Only the spawned thread writes results, and it is read after Join, so it needs no lock.
    std::vector<uint32_t> results;
    kt::Join(kt::Spawn([&] {
        results.push_back(Wait({event}, false, 0, false));
        results.push_back(Wait({event}, false, kt::Ms(5), true));
        results.push_back(Wait({event}, false, kernel::Now100ns() + 50000, false));
        results.push_back(Wait({}, false, kt::Ms(5), false));
    }));
    EXPECT_EQ(results, std::vector<uint32_t>(4, kStatusTimeout));
}

// Runs tries(manual) with a synchronization timer on this thread and with a notification
// timer on a guest thread; each gives how many of its tries the wait answered wrongly.
void ExpectNoWrongAnswer(const std::function<int(bool manual)>& tries, const char* timer_due) {
    // The plain test thread gets a timer with manual false; any count other than zero fails with
    // this label.
    EXPECT_EQ(tries(false), 0) << "synchronization timer due " << timer_due << ", plain thread";
    // Starts at -1, so a guest thread that never ran the lambda cannot pass as zero wrong answers.
    int on_guest_thread = -1;
    // The same tries again on a guest thread, this time with a manual timer.
    kt::Join(kt::Spawn([&] { on_guest_thread = tries(true); }));
    EXPECT_EQ(on_guest_thread, 0) << "notification timer due " << timer_due << ", guest thread";
}

// A timer and a time-out 20 us apart: however late the waiter and the timer thread wake,
// the wait reports whichever came first, on plain and on guest threads. First the timer.
TEST_F(KernelWait, TimerDueJustBeforeTheTimeOutIsReported) {
    // Many tries, because a wrong ordering between the timer and the time-out only shows up now
    // and then.
    constexpr int kTries = 300;
    constexpr int64_t kDue = kt::Ms(2);
    // 200 units of 100 ns is 20 us. With relative times negative, kDue - 200 is a 20 us longer
    // wait than the timer's due time.
    constexpr int64_t kTimeOut = kDue - 200;  // 20 us later (100 ns units, relative)
    ExpectNoWrongAnswer([&](bool manual) {
        int timed_out = 0;
        // One timer serves every try. CancelTimer after each wait clears it before the next
        // SetTimer.
        auto timer = kt::Timer(manual);
        for (int i = 0; i < kTries; ++i) {
            kernel::SetTimer(timer, kDue, 0, 0, nullptr, 0, 0);
            // The timer is due 20 us before the time-out, so any status other than kStatusWait0
            // counts as a wrong answer.
            timed_out += Wait({timer}, false, kTimeOut, false) != kernel::kStatusWait0;
            kernel::CancelTimer(timer);
        }
        return timed_out;
    }, "first");

    // Then the time-out: the timer comes due 20 us after it, or later. A second thread sets
    // the timer for 20 us more than the wait's time-out once the wait has begun, so no delay
    // of any thread can put the timer first: a try reports the timer only when the wait does.
    constexpr int kLaterTries = 150;
    ExpectNoWrongAnswer([&](bool manual) {
        int reported_timer = 0;
        for (int i = 0; i < kLaterTries; ++i) {
            // A fresh timer for each try, so no earlier setting or queued waiter carries over.
            auto timer = kt::Timer(manual);
            // Lets the setter stop spinning if the wait returns before the setter ever sees it
            // queued.
            std::atomic<bool> waited{false};
            // The setter spins until the waiter is on the timer's list or the wait is over. Only
            // then does it set the timer, so its due time is measured from after the wait began.
            std::thread setter([&] {
                while (kt::WaiterCount(timer) == 0 && !waited) std::this_thread::yield();
                // kDue - 200 is 20 us longer than the wait's time-out of kDue, both relative, and
                // it starts later. The timer therefore always comes due after the time-out.
                kernel::SetTimer(timer, kDue - 200, 0, 0, nullptr, 0, 0);
            });
            // Any status other than kStatusTimeout counts, since the time-out must always be first
            // here.
            reported_timer += Wait({timer}, false, kDue, false) != kStatusTimeout;
            // Set only after Wait returns, which guarantees the setter's loop ends even if it
            // never saw a waiter.
            waited = true;
            setter.join();
            // The timer may still be pending after a timed-out wait, so it is cancelled before the
            // next try.
            kernel::CancelTimer(timer);
        }
        return reported_timer;
    }, "after the time-out");
}

// ---- Events across threads ----

TEST_F(KernelWait, SetEventReleasesOneWaiterOfAnAutoEvent) {
    auto event = kt::Event(false, false);
    std::atomic<int> released{0};
    // Both waiters expect index 0 and count themselves once released.
    auto waiter = [&] {
        EXPECT_EQ(Wait({event}, false, kt::kLong, false), 0u);
        released++;
    };
    auto a = kt::Spawn(waiter), b = kt::Spawn(waiter);
    // Both threads must be queued before SetEvent; otherwise the first could simply find the event
    // set and the test would not show one release.
    kt::WaitForWaiters(event, 2);
    // SetEvent returns the prior state, here 0; ResetEvent and PulseEvent below return the prior
    // state the same way.
    EXPECT_EQ(kernel::SetEvent(event), 0);
    // Waits until exactly one waiter has been released before checking what the other sees.
    ASSERT_TRUE(kt::Eventually([&] { return released == 1; }));
    EXPECT_EQ(kt::State(event), 0);  // consumed by the one it released
    EXPECT_EQ(kt::WaiterCount(event), 1u);
    // The second set releases the remaining waiter, and it consumes the signal too, so the event
    // ends at 0.
    kernel::SetEvent(event);
    kt::Join(a);
    kt::Join(b);
    EXPECT_EQ(released, 2);
    EXPECT_EQ(kt::State(event), 0);
}

TEST_F(KernelWait, SetEventReleasesEveryWaiterOfAManualEvent) {
    auto event = kt::Event(true, false);
    std::vector<std::shared_ptr<kernel::Thread>> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(kt::Spawn([&] { EXPECT_EQ(Wait({event}, false, kt::kLong, false), 0u); }));
    // All four must be queued, so the one SetEvent is what releases them and none of them found
    // the event already set.
    kt::WaitForWaiters(event, 4);
    EXPECT_EQ(kernel::SetEvent(event), 0);
    for (auto& t : threads) kt::Join(t);
    // A manual event stays set after releasing every waiter, and ResetEvent then returns that
    // prior 1.
    EXPECT_EQ(kt::State(event), 1);
    EXPECT_EQ(kernel::ResetEvent(event), 1);
    EXPECT_EQ(kt::State(event), 0);
}

TEST_F(KernelWait, PulseOfAManualEventReleasesTheWaitersOfThatMoment) {
    auto event = kt::Event(true, false);
    std::vector<std::shared_ptr<kernel::Thread>> threads;
    for (int i = 0; i < 3; ++i)
        threads.push_back(kt::Spawn([&] { EXPECT_EQ(Wait({event}, false, kt::kLong, false), 0u); }));
    // All three must be queued at the moment of the pulse; a thread arriving later would not be
    // released.
    kt::WaitForWaiters(event, 3);
    EXPECT_EQ(kernel::PulseEvent(event), 0);
    for (auto& t : threads) kt::Join(t);
    // The pulse released every queued waiter yet leaves the manual event reset.
    EXPECT_EQ(kt::State(event), 0);
    // A pulse with nobody waiting is lost.
    kernel::PulseEvent(event);
    // With no waiter queued, the pulse leaves no signal, so a poll times out.
    EXPECT_EQ(Wait({event}, false, 0, false), kStatusTimeout);
}

TEST_F(KernelWait, PulseOfAnAutoEventReleasesOneWaiter) {
    auto event = kt::Event(false, false);
    std::atomic<int> released{0};
    auto waiter = [&] {
        EXPECT_EQ(Wait({event}, false, kt::kLong, false), 0u);
        released++;
    };
    auto a = kt::Spawn(waiter), b = kt::Spawn(waiter);
    kt::WaitForWaiters(event, 2);
    kernel::PulseEvent(event);
    // One pulse lets exactly one of the two queued waiters through and leaves the event at 0 with
    // the other still queued.
    ASSERT_TRUE(kt::Eventually([&] { return released == 1; }));
    EXPECT_EQ(kt::State(event), 0);
    EXPECT_EQ(kt::WaiterCount(event), 1u);
    // The second pulse releases the other waiter; otherwise the Joins would wait until kLong ran
    // out.
    kernel::PulseEvent(event);
    kt::Join(a);
    kt::Join(b);
}

TEST_F(KernelWait, PulseOfASignalledEventLeavesItReset) {
    auto event = kt::Event(true, true);
    // The prior state was 1, and the pulse leaves the event reset even with nobody waiting.
    EXPECT_EQ(kernel::PulseEvent(event), 1);
    EXPECT_EQ(kt::State(event), 0);
}

// Every kind of object passes to its waiters in the order they came, one at a time.
TEST_F(KernelWait, ObjectsPassToTheirWaitersOldestFirst) {
    using ObjectPtr = std::shared_ptr<kernel::Object>;
    struct Kind {
        const char* name;
        std::function<ObjectPtr()> make;
        std::function<void(const ObjectPtr&)> give;  // lets one waiter through
        // For a mutant the test thread gives it once, and each taker then releases it to the next
        // in line.
        bool chained;  // each taker releases it for the next (a mutant): given once
    };
    const Kind kinds[] = {
        {"auto event set", [] { return kt::Event(false, false); },
         [](const ObjectPtr& o) { kernel::SetEvent(o); }, false},
        {"auto event pulsed", [] { return kt::Event(false, false); },
         [](const ObjectPtr& o) { kernel::PulseEvent(o); }, false},
        {"semaphore", [] { return kt::Semaphore(0, 10); },
         [](const ObjectPtr& o) {
             uint32_t status;
             // Adds one to the count. The status out-parameter is not checked here.
             kernel::ReleaseSemaphore(o, 1, status);
         }, false},
        {"mutant",
         [] {
             auto mutant = kt::Mutant();
             // The test thread holds the mutant first, so every waiter blocks until the single
             // give.
             EXPECT_EQ(Wait({mutant}, false, 0, false), 0u);  // held by this thread
             return mutant;
         },
         [](const ObjectPtr& o) {
             uint32_t status;
             kernel::ReleaseMutant(o, status);
             EXPECT_EQ(status, 0u);
         }, true},
    };
    constexpr int kWaiters = 4;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const ObjectPtr object = kind.make();
        std::mutex lock;
        // Threads append their indexes under the lock, in the order they got through.
        std::vector<int> order;
        std::atomic<int> taken{0};
        std::vector<std::shared_ptr<kernel::Thread>> threads;
        for (int i = 0; i < kWaiters; ++i) {
            // i is captured by value, so each thread records its own index.
            threads.push_back(kt::Spawn([&, i] {
                EXPECT_EQ(Wait({object}, false, kt::kLong, false), 0u);
                {
                    std::lock_guard<std::mutex> hold(lock);
                    order.push_back(i);
                }
                if (kind.chained) kind.give(object);
                taken++;
            }));
            // Each thread is queued before the next is spawned, so waiter i is always ahead of
            // waiter i+1 and the expected order is fixed.
            kt::WaitForWaiters(object, size_t(i) + 1);  // queued behind the ones before
        }
        // Four gives for the other kinds; for the mutant, one release by its holder starts the
        // chain.
        for (int i = 0; i < (kind.chained ? 1 : kWaiters); ++i) {
            kind.give(object);
            // Each give is followed by one more taker before the next give, so each give is shown
            // to let exactly one waiter through.
            ASSERT_TRUE(kt::Eventually([&] { return taken > i; }));
        }
        for (auto& t : threads) kt::Join(t);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
        // Every waiter has left the list once all have been released.
        EXPECT_EQ(kt::WaiterCount(object), 0u);
    }
}

TEST_F(KernelWait, WaitAllBlocksUntilTheWholeSetIsSignalled) {
    auto a = kt::Event(false, false), b = kt::Event(false, false);
    // A sentinel that no return can take, so a thread that never stored its result cannot pass as
    // 0.
    std::atomic<uint32_t> result{0xFFFFFFFF};
    auto thread = kt::Spawn([&] { result = Wait({a, b}, true, kt::kLong, false); });
    kt::WaitForWaiters(a, 1);
    kernel::SetEvent(a);
    // a stays signalled and unclaimed while b is not: a poll from here takes it.
    EXPECT_EQ(Wait({a}, false, 0, false), 0u);
    kernel::SetEvent(b);
    // b is set, but a was consumed above, so the set is incomplete and the waiter stays queued.
    EXPECT_EQ(kt::WaiterCount(b), 1u);  // b alone does not complete the set
    kernel::SetEvent(a);
    kt::Join(thread);
    EXPECT_EQ(result, 0u);
    // Completing the wait-all consumed both auto events at once.
    EXPECT_EQ(kt::State(a), 0);
    EXPECT_EQ(kt::State(b), 0);
}

TEST_F(KernelWait, WaitAnyReportsTheObjectThatWasSignalled) {
    auto a = kt::Event(false, false), b = kt::Semaphore(0, 4);
    std::atomic<uint32_t> result{0xFFFFFFFF};
    auto thread = kt::Spawn([&] { result = Wait({a, b}, false, kt::kLong, false); });
    // Waiting on b, the last object, shows the thread is queued on every object in the set.
    kt::WaitForWaiters(b, 1);
    uint32_t status;
    // Adds 2. The waiter takes one and leaves a count of 1, and it reports index 1.
    kernel::ReleaseSemaphore(b, 2, status);
    kt::Join(thread);
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(kt::State(b), 1);
    EXPECT_EQ(kt::WaiterCount(a), 0u);  // the satisfied wait left every list
}

TEST_F(KernelWait, ATimedOutWaiterLeavesTheWaitLists) {
    auto a = kt::Event(false, false), b = kt::Event(false, false);
    // A 5 ms wait-all on two events that nobody sets.
    kt::Join(kt::Spawn([&] { EXPECT_EQ(Wait({a, b}, true, kt::Ms(5), false), kStatusTimeout); }));
    EXPECT_EQ(kt::WaiterCount(a), 0u);
    EXPECT_EQ(kt::WaiterCount(b), 0u);
    kernel::SetEvent(a);
    // With no waiter left on a's list, the auto event stays set instead of being handed to a stale
    // wait.
    EXPECT_EQ(kt::State(a), 1);
}

// ---- Semaphores ----

TEST_F(KernelWait, SemaphoreLimits) {
    auto semaphore = kt::Semaphore(1, 3);
    // Starts at 1, so the check below shows the call wrote the status.
    uint32_t status = 1;
    // Returns the prior count 1. Adding 2 reaches the limit 3 exactly, which is allowed.
    EXPECT_EQ(kernel::ReleaseSemaphore(semaphore, 2, status), 1);
    EXPECT_EQ(status, kernel::kStatusSuccess);
    // 3 + 1 would exceed the limit: the call is refused, returns the count, and leaves it at 3.
    EXPECT_EQ(kernel::ReleaseSemaphore(semaphore, 1, status), 3);
    EXPECT_EQ(status, kernel::kStatusSemaphoreLimitExceeded);
    EXPECT_EQ(kt::State(semaphore), 3);
    // Even the largest positive release is reported as over the limit rather than wrapping the
    // count.
    EXPECT_EQ(kernel::ReleaseSemaphore(semaphore, 0x7FFFFFFF, status), 3);
    EXPECT_EQ(status, kernel::kStatusSemaphoreLimitExceeded);
    // A negative release is refused as an invalid parameter, with the count still 3.
    EXPECT_EQ(kernel::ReleaseSemaphore(semaphore, -1, status), 3);
    EXPECT_EQ(status, kernel::kStatusInvalidParameter);
    EXPECT_EQ(kt::State(semaphore), 3);
    // Releasing an event as a semaphore reports a type mismatch.
    kernel::ReleaseSemaphore(kt::Event(false, false), 1, status);
    EXPECT_EQ(status, kernel::kStatusObjectTypeMismatch);
}

TEST_F(KernelWait, ReleasingASemaphoreWakesAsManyWaitersAsItsCount) {
    auto semaphore = kt::Semaphore(0, 10);
    std::atomic<int> released{0};
    std::vector<std::shared_ptr<kernel::Thread>> threads;
    for (int i = 0; i < 3; ++i)
        threads.push_back(kt::Spawn([&] {
            if (Wait({semaphore}, false, kt::kLong, false) == 0) released++;
        }));
    kt::WaitForWaiters(semaphore, 3);
    uint32_t status;
    // Adds 2 with three threads queued: two are released and the count falls back to 0.
    kernel::ReleaseSemaphore(semaphore, 2, status);
    ASSERT_TRUE(kt::Eventually([&] { return released == 2; }));
    EXPECT_EQ(kt::State(semaphore), 0);
    // Two more: the third waiter takes one and the count ends at 1.
    kernel::ReleaseSemaphore(semaphore, 2, status);
    for (auto& t : threads) kt::Join(t);
    EXPECT_EQ(released, 3);
    EXPECT_EQ(kt::State(semaphore), 1);
}

// ---- Mutants ----

TEST_F(KernelWait, MutantRecursionAndOwnership) {
    auto mutant = kt::Mutant();
    auto other_done = kt::Event(true, false);
    kt::Join(kt::Spawn([&] {
        // Each poll by the owning thread succeeds again, because holds nest.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Wait({mutant}, false, 0, false), 0u);
        // A free mutant reads 1, and each hold subtracts one: 1 - 3 = -2.
        EXPECT_EQ(kt::State(mutant), -2);
        EXPECT_EQ(mutant->recursion, 3);
        EXPECT_EQ(mutant->owner, kernel::Current()->kthread);
        // Another thread can neither take nor release it.
        kt::Join(kt::Spawn([&] {
            EXPECT_EQ(Wait({mutant}, false, 0, false), kStatusTimeout);
            uint32_t status = 0;
            // A release by a thread that does not own the mutant returns the current state -2
            // unchanged and reports not owned.
            EXPECT_EQ(kernel::ReleaseMutant(mutant, status), -2);
            EXPECT_EQ(status, kernel::kStatusMutantNotOwned);
        }));
        // Starts nonzero, so success has to be written by the call.
        uint32_t status = 1;
        // Each release returns the prior state: -2, then -1, then 0. After the third, the state is
        // 1 and the owner is cleared.
        EXPECT_EQ(kernel::ReleaseMutant(mutant, status), -2);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(kernel::ReleaseMutant(mutant, status), -1);
        EXPECT_EQ(kernel::ReleaseMutant(mutant, status), 0);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(kt::State(mutant), 1);
        EXPECT_EQ(mutant->owner, 0u);
        // One release too many.
        EXPECT_EQ(kernel::ReleaseMutant(mutant, status), 1);
        EXPECT_EQ(status, kernel::kStatusMutantNotOwned);
        EXPECT_EQ(kt::State(mutant), 1);
    }));
}

// Threads without a guest context (host threads that never got one) each own a mutant as
// themselves: one holding it keeps the others out, and they can neither take it as a nested
// hold nor release it.
TEST_F(KernelWait, PlainThreadsOwnMutantsEachAsItself) {
    auto mutant = kt::Mutant();
    // The test thread, which has no guest context, takes the mutant first.
    ASSERT_EQ(Wait({mutant}, false, 0, false), kernel::kStatusWait0);
    uint32_t polled = 0, release_status = 0;
    // A plain std::thread with no guest context, which the test expects to be told apart from the
    // test thread.
    std::thread([&] {
        polled = Wait({mutant}, false, 0, false);
        kernel::ReleaseMutant(mutant, release_status);
    }).join();
    EXPECT_EQ(polled, kStatusTimeout);
    EXPECT_EQ(release_status, kernel::kStatusMutantNotOwned);
    uint32_t status = 1;
    // The owning plain thread releases it successfully.
    kernel::ReleaseMutant(mutant, status);
    EXPECT_EQ(status, 0u);

    // Two plain threads taking turns: never inside together.
    constexpr int kRounds = 5000;
    // inside counts threads in the held section; together counts every sign that the rule broke.
    std::atomic<int> inside{0}, together{0};
    auto take_turns = [&] {
        for (int i = 0; i < kRounds; ++i) {
            // A long wait should always succeed, so any other status counts as a failure and skips
            // the release.
            if (Wait({mutant}, false, kt::kLong, false) != kernel::kStatusWait0) {
                ++together;
                continue;
            }
            // fetch_add returns the prior value, so a nonzero means the other thread was inside as
            // well.
            together += inside.fetch_add(1) != 0;
            inside.fetch_sub(1);
            uint32_t released;
            kernel::ReleaseMutant(mutant, released);
            // Any nonzero release status means this thread did not own the mutant it had just
            // taken.
            together += released != 0;
        }
    };
    std::thread first(take_turns), second(take_turns);
    first.join();
    second.join();
    EXPECT_EQ(together.load(), 0);
    // Every round released its hold, so the mutant ends free.
    EXPECT_EQ(kt::State(mutant), 1);
}

TEST_F(KernelWait, ReleasedMutantPassesToItsWaiter) {
    auto mutant = kt::Mutant();
    // Two manual events hand control between threads: one reports that the mutant is held, the
    // other orders its release.
    auto taken = kt::Event(true, false), release = kt::Event(true, false);
    auto owner = kt::Spawn([&] {
        EXPECT_EQ(Wait({mutant}, false, 0, false), 0u);
        kernel::SetEvent(taken);
        Wait({release}, false, kt::kLong, false);
        uint32_t status;
        kernel::ReleaseMutant(mutant, status);
        EXPECT_EQ(status, 0u);
    });
    // The mutant is held before the waiter is spawned, so the waiter must block.
    ASSERT_EQ(Wait({taken}, false, kt::kLong, false), 0u);
    uint32_t waiter_kthread = 0;
    auto waiter = kt::Spawn([&] {
        EXPECT_EQ(Wait({mutant}, false, kt::kLong, false), 0u);
        // The released mutant is now owned by the waiter, not merely signalled.
        EXPECT_EQ(mutant->owner, kernel::Current()->kthread);
        waiter_kthread = kernel::Current()->kthread;
        uint32_t status;
        kernel::ReleaseMutant(mutant, status);
    });
    // Ensures the waiter is queued before the owner is told to release.
    kt::WaitForWaiters(mutant, 1);
    kernel::SetEvent(release);
    kt::Join(owner);
    kt::Join(waiter);
    // Zero is the owner value of a free mutant, so the waiter needs a nonzero kthread.
    EXPECT_NE(waiter_kthread, 0u);
    EXPECT_EQ(kt::State(mutant), 1);
}

TEST_F(KernelWait, AbandonedMutantIsReportedToItsNextTaker) {
    auto mutant = kt::Mutant();
    // The handle is closed at the end of the test.
    const uint32_t handle = kernel::NewHandle(mutant);  // the game reaches it by handle
    // Unsignalled at index 0, so an abandoned mutant at index 1 shows the index is added to the
    // status.
    auto filler = kt::Event(false, false);
    auto owner = kt::Spawn([&] {
        EXPECT_EQ(Wait({mutant}, false, 0, false), 0u);
        EXPECT_EQ(Wait({mutant}, false, 0, false), 0u);
        // The thread ends holding the mutant twice and never releases it.
        kernel::ExitThread(7);  // ends holding it twice
    });
    kt::Join(owner);
    // After its owner's exit the mutant is free, with recursion reset to 0, however many holds the
    // thread had.
    EXPECT_EQ(kt::State(mutant), 1);
    EXPECT_EQ(mutant->recursion, 0);
    kt::Join(kt::Spawn([&] {
        // The abandonment status plus index 1, the mutant's position, goes to the next thread to
        // take it.
        EXPECT_EQ(Wait({filler, mutant}, false, 0, false), kernel::kStatusAbandonedWait0 + 1);
        uint32_t status;
        kernel::ReleaseMutant(mutant, status);
        EXPECT_EQ(status, 0u);
        // Reported once only.
        EXPECT_EQ(Wait({filler, mutant}, false, 0, false), 1u);
        kernel::ReleaseMutant(mutant, status);
    }));
    // Wait-all reports the abandonment without an index.
    kt::Join(kt::Spawn([&] { Wait({mutant}, false, 0, false); }));
    // The auto filler is set so that the wait-all below can be satisfied.
    kernel::SetEvent(filler);
    kt::Join(kt::Spawn([&] {
        // A satisfied wait-all reports the abandonment base status, with no index added.
        EXPECT_EQ(Wait({filler, mutant}, true, 0, false), kernel::kStatusAbandonedWait0);
    }));
    kernel::CloseHandle(handle);
}

// ---- Objects bound to guest structures ----

TEST_F(KernelWait, GuestEventIsMadeFromItsStructureAndMirrored) {
    const uint32_t ev = mem::AllocSystem(16, 16);
    // The last argument is the initial signal state, which the tests read back at offset 4.
    kt::WriteHeader(ev, kernel::kGuestSynchronizationEvent, 4, 1);
    // Builds a kernel object from the guest structure at this address.
    auto object = kernel::FromPointer(ev);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->kind, kernel::kKindEvent);
    EXPECT_FALSE(object->manual_reset);
    EXPECT_EQ(object->address, ev);
    // A second lookup of the same address returns the same object.
    EXPECT_EQ(kernel::FromPointer(ev), object);
    EXPECT_EQ(Wait({object}, false, 0, false), 0u);
    // The wait consumed the auto event, and the structure in guest memory shows 0 as well.
    EXPECT_EQ(kt::Read32(ev + 4), 0u);  // the wait reset it, in guest memory too
    kernel::SetEvent(object);
    EXPECT_EQ(kt::Read32(ev + 4), 1u);
    mem::FreeSystem(ev);
}

TEST_F(KernelWait, StructuresOfEveryKind) {
    const uint32_t block = mem::AllocSystem(256, 16);
    kt::WriteHeader(block, kernel::kGuestSemaphore, 5, 2);
    // The semaphore's limit is read from offset 16 of its structure.
    kt::Write32(block + 16, 7);
    auto semaphore = kernel::FromPointer(block);
    ASSERT_TRUE(semaphore);
    EXPECT_EQ(semaphore->kind, kernel::kKindSemaphore);
    EXPECT_EQ(semaphore->signal, 2);
    EXPECT_EQ(semaphore->limit, 7);

    // State 1 with recursion 0: a free mutant.
    kt::WriteHeader(block + 64, kernel::kGuestMutant, 8, 1);
    auto mutant = kernel::FromPointer(block + 64);
    ASSERT_TRUE(mutant);
    EXPECT_EQ(mutant->kind, kernel::kKindMutant);
    EXPECT_EQ(mutant->recursion, 0);

    kt::WriteHeader(block + 128, kernel::kGuestNotificationTimer, 10, 0);
    auto timer = kernel::FromPointer(block + 128);
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->kind, kernel::kKindTimer);
    EXPECT_TRUE(timer->manual_reset);

    // A header whose type is not a dispatcher object yields no object.
    kt::WriteHeader(block + 192, 19, 7, 0);  // a DPC is no dispatcher object
    EXPECT_FALSE(kernel::FromPointer(block + 192));
    EXPECT_FALSE(kernel::FromPointer(0));
    // An uncommitted address yields no object.
    EXPECT_FALSE(kernel::FromPointer(0x7FF00000));  // not committed
    mem::FreeSystem(block);
}

TEST_F(KernelWait, ReinitialisedStackEventIsResynchronised) {
    // Successive calls on one guest thread put their KEVENTs at the same stack address.
    kt::Join(kt::Spawn([] {
        // 0x200 bytes below the guest stack pointer, rounded down to 16 bytes.
        const uint32_t ev = (kernel::CurrentContext()->esp - 0x200) & ~15u;

        kt::WriteHeader(ev, kernel::kGuestNotificationEvent, 4, 0);
        auto first = kernel::FromPointer(ev);
        ASSERT_TRUE(first);
        // Setting the object writes 1 into the guest structure.
        kernel::SetEvent(first);
        EXPECT_EQ(kt::Read32(ev + 4), 1u);

        // The next call initialises its event there, not signalled: the object follows the
        // guest instead of reporting the old call's signal.
        kt::WriteHeader(ev, kernel::kGuestNotificationEvent, 4, 0);
        auto second = kernel::FromPointer(ev);
        // Same address, same type: the existing object is reused, but it follows the new
        // unsignalled state.
        EXPECT_EQ(second, first);
        EXPECT_EQ(Wait({second}, false, 0, false), kStatusTimeout);

        // Another call puts a synchronization event there: a new object of the new type.
        kt::WriteHeader(ev, kernel::kGuestSynchronizationEvent, 4, 1);
        auto third = kernel::FromPointer(ev);
        ASSERT_TRUE(third);
        // A different event type at the address gives a new object, and the old one is unbound
        // (address 0).
        EXPECT_NE(third, first);
        EXPECT_FALSE(third->manual_reset);
        EXPECT_EQ(first->address, 0u);  // the old object no longer writes there
        EXPECT_EQ(Wait({third}, false, 0, false), 0u);
        // The synchronization event is taken once, and then the poll times out.
        EXPECT_EQ(Wait({third}, false, 0, false), kStatusTimeout);
        kernel::SetEvent(first);
        // The unbound old object no longer writes the guest structure.
        EXPECT_EQ(kt::Read32(ev + 4), 0u);

        // And a semaphore after that.
        kt::WriteHeader(ev, kernel::kGuestSemaphore, 5, 1);
        // Count 1 in the header and limit 1 at offset 16.
        kt::Write32(ev + 16, 1);
        auto fourth = kernel::FromPointer(ev);
        ASSERT_TRUE(fourth);
        EXPECT_EQ(fourth->kind, kernel::kKindSemaphore);
        EXPECT_EQ(Wait({fourth}, false, 0, false), 0u);
        // The wait takes the one count and mirrors 0 into memory.
        EXPECT_EQ(kt::Read32(ev + 4), 0u);
    }));
}

TEST_F(KernelWait, GuestWrittenSignalStateWakesWaiters) {
    const uint32_t ev = mem::AllocSystem(16, 16);
    kt::WriteHeader(ev, kernel::kGuestNotificationEvent, 4, 0);
    auto object = kernel::FromPointer(ev);
    auto thread = kt::Spawn([&] { EXPECT_EQ(Wait({object}, false, kt::kLong, false), 0u); });
    kt::WaitForWaiters(object, 1);
    // The guest writes the state directly. The test expects the FromPointer lookup that follows to
    // notice it and release the waiter before Join.
    kt::Write32(ev + 4, 1);  // the guest sets the state itself, then a Ke call looks it up
    EXPECT_EQ(kernel::FromPointer(ev), object);
    kt::Join(thread);
    mem::FreeSystem(ev);
}

TEST_F(KernelWait, BoundObjectKeepsItsKindOverAZeroedBlock) {
    // An object bound to a fresh zeroed block (whose type byte reads as an event).
    auto semaphore = kt::Semaphore(3, 5);
    const uint32_t block = mem::AllocSystem(32, 16);
    // Binding writes the semaphore's count 3 into offset 4 of the zeroed block.
    kernel::Bind(semaphore, block);
    EXPECT_EQ(kt::Read32(block + 4), 3u);
    // The lookup keeps the bound semaphore, even though the zeroed type reads as an event.
    EXPECT_EQ(kernel::FromPointer(block), semaphore);
    EXPECT_EQ(Wait({kernel::FromPointer(block)}, false, 0, false), 0u);
    // The wait's decrement is mirrored into the block: 3 becomes 2.
    EXPECT_EQ(kt::Read32(block + 4), 2u);
    mem::FreeSystem(block);
}

TEST_F(KernelWait, GuestMutantOwnedAtInitialisation) {
    const uint32_t block = mem::AllocSystem(32, 16);
    kt::Join(kt::Spawn([&] {
        // State 0 at initialisation: the mutant starts held.
        kt::WriteHeader(block, kernel::kGuestMutant, 8, 0);
        auto mutant = kernel::FromPointer(block);
        {
            // Owner and recursion are set directly under the dispatch lock, as guest
            // initialisation of an owned mutant would leave them.
            std::lock_guard<std::mutex> hold(kernel::DispatchLock());
            mutant->owner = kernel::Current()->kthread;
            mutant->recursion = 1;
        }
        // The owning thread takes it again, raising recursion to 2.
        EXPECT_EQ(Wait({mutant}, false, 0, false), 0u);  // recursive
        uint32_t status;
        kernel::ReleaseMutant(mutant, status);
        kernel::ReleaseMutant(mutant, status);
        EXPECT_EQ(status, 0u);
        // Two releases undo the two holds, and guest memory shows it free.
        EXPECT_EQ(kt::Read32(block + 4), 1u);
    }));
    mem::FreeSystem(block);
}

// ---- Handles and names ----

TEST_F(KernelWait, Handles) {
    auto a = kt::Event(true, false), b = kt::Semaphore(0, 1);
    const uint32_t ha = kernel::NewHandle(a), hb = kernel::NewHandle(b);
    for (uint32_t h : {ha, hb}) {
        EXPECT_NE(h, 0u);
        // Every handle is nonzero and a multiple of 4.
        EXPECT_EQ(h % 4, 0u);
    }
    EXPECT_NE(ha, hb);
    // A null object gets no handle, shown by the 0 result.
    EXPECT_EQ(kernel::NewHandle(nullptr), 0u);
    EXPECT_EQ(kernel::FromHandle(ha), a);
    // A duplicate is a new value for the same object, and it survives closing the original.
    const uint32_t copy = kernel::DuplicateHandle(hb);
    EXPECT_NE(copy, hb);
    EXPECT_EQ(kernel::FromHandle(copy), b);
    EXPECT_TRUE(kernel::CloseHandle(hb));
    // A second close of the same handle fails.
    EXPECT_FALSE(kernel::CloseHandle(hb));
    EXPECT_FALSE(kernel::FromHandle(hb));
    EXPECT_EQ(kernel::FromHandle(copy), b);
    // Zero, values that are not multiples of 4, and one never issued are all refused by every
    // call.
    for (uint32_t bad : {0u, 1u, 0xFFFFFFFFu, 0x7FFFFFFCu}) {
        EXPECT_FALSE(kernel::FromHandle(bad)) << bad;
        EXPECT_FALSE(kernel::CloseHandle(bad)) << bad;
        EXPECT_EQ(kernel::DuplicateHandle(bad), 0u) << bad;
    }
    // The calling thread's pseudo-handle: only on a guest thread.
    EXPECT_FALSE(kernel::FromHandle(kernel::kCurrentThreadHandle));
    EXPECT_EQ(kernel::DuplicateHandle(kernel::kCurrentThreadHandle), 0u);
    std::shared_ptr<kernel::Object> self, through_copy;
    kt::Join(kt::Spawn([&] {
        self = kernel::CurrentRef();
        // On a guest thread the pseudo-handle duplicates into a real handle for the same thread
        // object that CurrentRef returns.
        through_copy = kernel::FromHandle(kernel::DuplicateHandle(kernel::kCurrentThreadHandle));
    }));
    EXPECT_TRUE(self);
    EXPECT_EQ(through_copy, self);
    kernel::CloseHandle(ha);
    kernel::CloseHandle(copy);
}

TEST_F(KernelWait, HandlesAreNeverThePseudoValues) {
    // Many handles at once: all distinct multiples of 4, none of the reserved values.
    std::vector<uint32_t> handles;
    auto event = kt::Event(true, false);
    // 5000 open handles to one event, all held at once.
    for (int i = 0; i < 5000; ++i) handles.push_back(kernel::NewHandle(event));
    std::sort(handles.begin(), handles.end());
    // After sorting, any repeated handle would sit next to its twin.
    EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
    for (uint32_t h : handles) {
        // Each handle is also checked against zero and the two excluded values, then closed.
        ASSERT_TRUE(h != 0 && h % 4 == 0 && h != 0xFFFFFFFE && h != 0xFFFFFFFF);
        kernel::CloseHandle(h);
    }
}

TEST_F(KernelWait, NamedObjects) {
    auto first = kt::Event(true, false), second = kt::Semaphore(1, 1);
    EXPECT_FALSE(kernel::FindNamed("h6 name"));
    // AddNamed returns the object that holds the name, here the one just added, and records the
    // name on it.
    EXPECT_EQ(kernel::AddNamed("h6 name", first), first);
    EXPECT_EQ(first->name, "h6 name");
    // A second add under the same name returns the first object, which keeps the name.
    EXPECT_EQ(kernel::AddNamed("h6 name", second), first);  // the first one keeps the name
    EXPECT_EQ(kernel::FindNamed("h6 name"), first);
    // Lookup is case-sensitive.
    EXPECT_FALSE(kernel::FindNamed("H6 NAME"));
    // Dropping the last reference ends the object, and the name no longer finds it.
    first.reset();  // the name does not keep its object alive
    EXPECT_FALSE(kernel::FindNamed("h6 name"));
    // With its holder gone, the name is free for the semaphore.
    EXPECT_EQ(kernel::AddNamed("h6 name", second), second);
}

TEST_F(KernelWait, NamedFindOrAddHasOneWinner) {
    std::vector<std::shared_ptr<kernel::Object>> winners(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { winners[size_t(i)] = kernel::AddNamed("race", kt::Event(true, false)); });
    for (auto& t : threads) t.join();
    // Every thread got the same object back, whichever event won the race.
    for (auto& w : winners) EXPECT_EQ(w, winners[0]);
}

}  // namespace
