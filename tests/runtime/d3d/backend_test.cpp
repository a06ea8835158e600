// The backend interface: each operation sits in its contracted virtual slot, the optional ones
// answer with their defaults, and the recording backend of the test kit logs each slot under
// its number.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstring>

#include "core/gpu/backend.h"
#include "tests/core/gpu/kit/recording_backend.h"

namespace {

// The vtable slot of a virtual member function (Itanium C++ ABI: the member pointer holds one
// plus the slot's byte offset in the vtable).
template <class Member>
long SlotOf(Member member) {
    // The member pointer must be two words, as the Itanium ABI lays it out: the function word and
    // the this-adjustment. On any other layout the test fails to compile instead of misreading
    // bytes.
    static_assert(sizeof(Member) == 2 * sizeof(void*));
    uintptr_t words[2];
    std::memcpy(words, &member, sizeof words);
    // For a virtual member the first word is one plus a byte offset that is a multiple of the
    // pointer size. Any other remainder means the pointer names no vtable slot.
    EXPECT_EQ(words[0] % sizeof(void*), 1u) << "not a virtual function";
    // Example on a 64-bit build: slot 2 sits at byte offset 16, so the word holds 17, and (17 - 1)
    // / 8 gives 2.
    return long((words[0] - 1) / sizeof(void*));
}

// Supplies only the operations that have no default.
class Minimal : public gpu::Backend {
public:
    // Every override does nothing and returns a neutral answer. Whatever the defaults test
    // observes through Minimal therefore comes from gpu::Backend's own bodies.
    bool Init(uint32_t, uint32_t) override { return true; }
    void Clear(const gpu::State&, uint32_t, const uint8_t*, uint32_t, uint32_t, float,
               uint32_t) override {}
    void Draw(const gpu::State&, uint32_t, uint32_t, uint32_t, const uint8_t*) override {}
    void Copy(const gpu::Surface&, const gpu::Surface&, uint32_t, uint32_t, uint32_t) override {}
    void Present(const gpu::Surface&) override {}
    void Redisplay() override {}
    void Sync(uint32_t, uint32_t, uint32_t) override {}
    void SyncLate(uint32_t, uint32_t, uint32_t) override {}
    void Flush() override {}
    void SetGamma(const uint8_t*) override {}
    void ClearReport() override {}
    void GetReport(uint32_t) override {}
    void Note(const char*) override {}
};

using B = gpu::Backend;

// The contract starts at slot 2, so two vtable entries come before Init.
TEST(Backend, SlotsInContractOrder) {
    struct Slot {
        long slot;
        long want;
        const char* name;
    };
    // Each row pairs the measured slot with the contracted one. A backend built against another
    // order would have its calls land in the wrong function.
    const Slot slots[] = {
        {SlotOf(&B::Init), 2, "Init"},           {SlotOf(&B::Clear), 3, "Clear"},
        {SlotOf(&B::Draw), 4, "Draw"},           {SlotOf(&B::Copy), 5, "Copy"},
        {SlotOf(&B::Present), 6, "Present"},     {SlotOf(&B::Redisplay), 7, "Redisplay"},
        {SlotOf(&B::Due), 8, "Due"},             {SlotOf(&B::Show), 9, "Show"},
        {SlotOf(&B::Pictures), 10, "Pictures"},  {SlotOf(&B::Keep), 11, "Keep"},
        {SlotOf(&B::Between), 12, "Between"},    {SlotOf(&B::Replaying), 13, "Replaying"},
        {SlotOf(&B::Sync), 14, "Sync"},          {SlotOf(&B::SyncLate), 15, "SyncLate"},
        {SlotOf(&B::DeliverLate), 16, "DeliverLate"}, {SlotOf(&B::RecordLate), 17, "RecordLate"},
        {SlotOf(&B::Flush), 18, "Flush"},        {SlotOf(&B::SetGamma), 19, "SetGamma"},
        {SlotOf(&B::ClearReport), 20, "ClearReport"}, {SlotOf(&B::GetReport), 21, "GetReport"},
        {SlotOf(&B::Note), 22, "Note"},          {SlotOf(&B::Changed), 23, "Changed"},
        {SlotOf(&B::Fence), 24, "Fence"},        {SlotOf(&B::FencePending), 25, "FencePending"},
        {SlotOf(&B::WaitFence), 26, "WaitFence"}, {SlotOf(&B::Busy), 27, "Busy"},
        {SlotOf(&B::WaitResource), 28, "WaitResource"},
        {SlotOf(&B::WaitFenceReleased), 29, "WaitFenceReleased"},
        {SlotOf(&B::ChangedWords), 30, "ChangedWords"},
        {SlotOf(&B::LeaveOut), 31, "LeaveOut"},
        {SlotOf(&B::LeavingOut), 32, "LeavingOut"},
    };
    // The name is streamed so that a failure shows which operation moved.
    for (const Slot& s : slots) EXPECT_EQ(s.slot, s.want) << s.name;
    // The vtable pointer and the fence counter.
    EXPECT_EQ(sizeof(gpu::Backend), 16u);
}

TEST(Backend, DefaultsOfTheOptionalOperations) {
    Minimal backend;
    gpu::Backend& b = backend;
    // This is an arbitrary nonzero time, so a default Due that wrote to its argument would be
    // caught by the compare at 87.
    const auto mark = std::chrono::steady_clock::time_point(std::chrono::seconds(12345));
    auto when = mark;
    EXPECT_FALSE(b.Due(when));
    EXPECT_EQ(when, mark);
    // The default Pictures answers 1.
    EXPECT_EQ(b.Pictures(), 1u);
    EXPECT_FALSE(b.DeliverLate(0x80200000, 64, 32));
    EXPECT_FALSE(b.FencePending(1));
    EXPECT_FALSE(b.Busy(0x8C000000));
    // The void defaults from here to WaitResource only have to return. Nothing they do is checked
    // beyond that.
    b.Show();
    b.Keep({});
    b.Between({}, 1);
    b.Replaying(true);
    b.RecordLate(0x80200000);
    b.Changed(true);
    b.ChangedWords(gpu::StateChanges{});
    b.LeaveOut();
    const uint32_t left_out[] = {2};
    b.LeavingOut(left_out, 1);
    b.WaitFence(5);
    b.WaitResource(0x8C000000);
    // The default Fence counts up from 1 on each call, so three calls give 1, 2 and 3.
    EXPECT_EQ(b.Fence(), 1u);
    EXPECT_EQ(b.Fence(), 2u);
    EXPECT_EQ(b.Fence(), 3u);
    // Each backend counts its own fences.
    Minimal other;
    // The counter lives in each object, the second of the 16 bytes checked above, so a fresh
    // backend starts again at 1.
    EXPECT_EQ(other.Fence(), 1u);
}

// The default ChangedWords takes the list and acts on nothing: whatever the list holds (known
// words, none, more than it keeps, unknown), no other operation of the backend runs and the list
// stays as it was given.
TEST(Backend, ChangedWordsByDefaultActsOnNothing) {
    struct Defaulted : gpu::testing::RecordingBackend {
        void ChangedWords(const gpu::StateChanges& changes) override {
            // This bypasses RecordingBackend's own ChangedWords and reaches the base body. The
            // other recording overrides stay in place, so any call the default made would still be
            // logged.
            gpu::Backend::ChangedWords(changes);
        }
    } backend;
    gpu::StateChanges none;
    // Start begins an empty but known list. The default-constructed list, the first case at 129,
    // is never started.
    none.Start();
    gpu::StateChanges two = none;
    two.Add(193, 0x11);
    two.Add(2197, 0x22);
    gpu::StateChanges too_many = none;
    for (uint32_t w = 0; w <= gpu::StateChanges::kMost; ++w) too_many.Add(w, w);
    ASSERT_FALSE(too_many.known);
    for (const gpu::StateChanges& given : {gpu::StateChanges{}, none, two, too_many}) {
        // The list is copied before the call so that every field can be compared after it.
        const gpu::StateChanges before = given;
        static_cast<gpu::Backend&>(backend).ChangedWords(given);
        EXPECT_EQ(given.count, before.count);
        EXPECT_EQ(given.known, before.known);
        EXPECT_TRUE(std::equal(std::begin(given.words), std::end(given.words), before.words));
        EXPECT_TRUE(std::equal(std::begin(given.was), std::end(given.was), before.was));
    }
    // No call was logged, so the default ran no other operation for any of the four lists.
    EXPECT_EQ(backend.Calls().size(), 0u);
}

// A backend that keeps nothing for a replay releases its work when it finishes it: the wait for
// the release is the wait for the fence.
TEST(Backend, WaitingForTheReleaseWaitsForTheFenceByDefault) {
    struct Waits : Minimal {
        std::vector<uint32_t> waited;
        // This records each fence that WaitFence receives, in order.
        void WaitFence(uint32_t fence) override { waited.push_back(fence); }
    } backend;
    gpu::Backend& b = backend;
    b.WaitFenceReleased(7);
    b.WaitFenceReleased(3);
    // The default WaitFenceReleased hands its fence straight to WaitFence, once per call, keeping
    // the order 7 then 3.
    EXPECT_EQ(backend.waited, (std::vector<uint32_t>{7, 3}));
}

TEST(RecordingBackend, LogsEachSlotUnderItsNumber) {
    gpu::testing::RecordingBackend recorder;
    gpu::Backend& b = recorder;
    auto state = std::make_unique<gpu::State>();
    // methods[7] is changed between the two draws at 168, so the logged states show whether each
    // draw copied the state at its call.
    state->methods[7] = 0x77;
    // The Present text at 213 prints these four words in upper-case hex without leading zeros, so
    // 0x0277F27F appears as 277F27F.
    const gpu::Surface target{0x8C000100, 0x200000, 0x11221, 0x0277F27F};
    // These are four little-endian words, 1, 2, 30 and 40, which end the Clear text at 210.
    const uint8_t rects[16] = {1, 0, 0, 0, 2, 0, 0, 0, 30, 0, 0, 0, 40, 0, 0, 0};
    const uint16_t indices[3] = {0, 2, 1};
    uint8_t ramp[768];
    for (int i = 0; i < 768; ++i) ramp[i] = uint8_t(i);
    auto when = std::chrono::steady_clock::time_point{};
    b.Init(640, 480);
    b.Clear(*state, 1, rects, 0xF3, 0xFF102030, 1.0f, 0);
    // Changed is called between Clear and the first Draw, so slot 23 is the third entry of want.
    b.Changed(true);
    // The three 16-bit indices 0, 2, 1 are read through a byte pointer and appear as "indices 0 2
    // 1".
    b.Draw(*state, 5, 0, 3, reinterpret_cast<const uint8_t*>(indices));
    state->methods[7] = 0x78;
    b.Draw(*state, 4, 6, 3, nullptr);
    b.Copy(target, {}, 1, 0x8C001000, 0);
    b.Present(target);
    b.Redisplay();
    b.Due(when);
    b.Show();
    b.Pictures();
    b.Keep(target);
    b.Between(target, 1);
    b.Replaying(false);
    b.Sync(0x80200000, 64, 64);
    b.SyncLate(0x80200000, 64, 32);
    b.DeliverLate(0x80200000, 64, 32);
    b.RecordLate(0x80200000);
    b.Flush();
    b.SetGamma(ramp);
    b.ClearReport();
    b.GetReport(0x8C002000);
    b.Note("hello");
    b.Fence();
    b.FencePending(1);
    b.WaitFence(1);
    b.Busy(0x8C000100);
    b.WaitResource(0x8C000100);
    b.WaitFenceReleased(1);
    gpu::StateChanges changes;
    changes.Start();
    changes.Add(193, 0);
    changes.Add(2197, 0);
    b.ChangedWords(changes);
    changes.Unknown();
    b.ChangedWords(changes);
    b.LeaveOut();
    const uint32_t left_out[] = {2, 7};
    b.LeavingOut(left_out, 2);

    const std::vector<gpu::testing::Call> calls = recorder.Calls();
    // These are the slots in call order. Slot 4 appears twice for the two draws and slot 30 twice
    // for the two ChangedWords. WaitFenceReleased is logged once as 29, with no extra 26.
    const int want[] = {2, 3, 23, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                        16, 17, 18, 19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 30, 31, 32};
    ASSERT_EQ(calls.size(), std::size(want));
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].slot, want[i]) << calls[i].text;
    // The Clear text holds the rectangle count, flags in hex, an eight-digit colour, z, stencil,
    // and then each rectangle word.
    EXPECT_EQ(calls[1].text, "Clear 1 flags F3 colour FF102030 z 1 stencil 0 1 2 30 40");
    EXPECT_EQ(calls[3].text, "Draw 5 0 3 indices 0 2 1");
    // A draw without indices prints only primitive, first and count.
    EXPECT_EQ(calls[4].text, "Draw 4 6 3");
    EXPECT_EQ(calls[6].text, "Present 8C000100 200000 11221 277F27F");
    EXPECT_EQ(calls[22].text, "Note hello");
    // Fence logs the number it returned, here the recorder's first fence.
    EXPECT_EQ(calls[23].text, "Fence 1");
    EXPECT_EQ(calls[29].text, "ChangedWords 193 2197");
    EXPECT_EQ(calls[30].text, "ChangedWords unknown");
    EXPECT_EQ(calls[31].text, "LeaveOut");
    EXPECT_EQ(calls[32].text, "LeavingOut 2 7");
    // Each draw's state as it was handed over.
    const std::vector<gpu::State> states = recorder.DrawStates();
    // Only the two Draw calls keep a state; Clear adds none.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].methods[7], 0x77u);
    EXPECT_EQ(states[1].methods[7], 0x78u);
}

}  // namespace
