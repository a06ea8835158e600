// The pair of kept draws and the words between them: a draw is taken back to the other kept
// draw's state only when its changes are known, start from the current kept draw (its number
// and its values of the words), and put back the other one's values of exactly the words the
// pair holds. Each case pairs two states that differ in two words, changes exactly one input
// of the way back and asks again: the changed inputs must not be taken back, the unchanged
// way must. A word changed twice keeps its first old value; a swapped pair goes forward again.
#include <gtest/gtest.h>

#include "runtime/vulkan/draw/kept/vulkan_kept_pair.h"

#include <cstring>
#include <functional>
#include <memory>

namespace gpu {
namespace {

constexpr uint64_t kOther = 7, kKept = 8;
// Two words the states differ in (a vertex format handle and a method word), and one they do
// not.
constexpr uint32_t kFormatWord = uint32_t(offsetof(State, vertex_shader_handle) / 4);
constexpr uint32_t kMethodWord = 0x304 / 4;
constexpr uint32_t kOtherWord = 0x354 / 4;
constexpr uint32_t kFormatA = 0x144, kFormatB = 0x1C4;

void Set(State& state, uint32_t word, uint32_t value) {
    std::memcpy(reinterpret_cast<uint8_t*>(&state) + 4 * size_t(word), &value, 4);
}

// The way from state A to state B, and back.
StateChanges Changes(uint32_t format_was, uint32_t method_was) {
    StateChanges changes;
    changes.Start();
    changes.Add(kFormatWord, format_was);
    changes.Add(kMethodWord, method_was);
    return changes;
}

struct Way {
    uint64_t kept = kKept, other = kOther;
    StateChanges changes = Changes(kFormatB, 1);  // from the kept draw's state B
    std::unique_ptr<State> state = std::make_unique<State>();  // state A again
};

Way BaseWay() {
    Way way;
    Set(*way.state, kFormatWord, kFormatA);
    Set(*way.state, kMethodWord, 0);
    return way;
}

// The kept draw numbered kKept has state B, made from state A of the kept draw kOther.
KeptPair PairAB() {
    KeptPair pair;
    auto b = std::make_unique<State>();
    Set(*b, kFormatWord, kFormatB);
    Set(*b, kMethodWord, 1);
    pair.Pair(kOther, kKept, Changes(kFormatA, 0), *b);
    return pair;
}

struct Case {
    const char* name;
    std::function<void(Way&)> change;
};

TEST(KeptPair, TakesADrawBackOnlyAlongTheSameWords) {
    const Case cases[] = {
        {"the kept draw's number", [](Way& w) { w.kept = kKept + 1; }},
        {"the other draw's number", [](Way& w) { w.other = kOther + 1; }},
        {"changes not known", [](Way& w) { w.changes.Unknown(); }},
        {"a word not back", [](Way& w) { Set(*w.state, kMethodWord, 2); }},
        {"a format not back", [](Way& w) { Set(*w.state, kFormatWord, 0x104); }},
        {"an old value not the kept draw's",
         [](Way& w) { w.changes = Changes(kFormatB, 3); }},
        {"a word beside the pair's", [](Way& w) { w.changes.Add(kOtherWord, 0); }},
        {"a word of the pair unchanged",
         [](Way& w) {
             w.changes.Start();
             w.changes.Add(kFormatWord, kFormatB);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeptPair pair = PairAB();
        const Way base = BaseWay();
        EXPECT_TRUE(pair.Back(base.kept, base.other, base.changes, *base.state))
            << "the way back itself must be taken";
        Way changed = BaseWay();
        c.change(changed);
        EXPECT_FALSE(pair.Back(changed.kept, changed.other, changed.changes, *changed.state));
    }
}

TEST(KeptPair, UnknownChangesMakeNoPair) {
    KeptPair pair;
    StateChanges changes = Changes(kFormatA, 0);
    changes.Unknown();
    auto b = std::make_unique<State>();
    pair.Pair(kOther, kKept, changes, *b);
    EXPECT_FALSE(pair.Valid());
    const Way way = BaseWay();
    EXPECT_FALSE(pair.Back(way.kept, way.other, way.changes, *way.state));
}

TEST(KeptPair, AWordChangedTwiceKeepsItsFirstOldValue) {
    // A to B by way of 0x104: the format word is listed twice.
    StateChanges there;
    there.Start();
    there.Add(kFormatWord, kFormatA);
    there.Add(kFormatWord, 0x104);
    auto b = std::make_unique<State>();
    Set(*b, kFormatWord, kFormatB);
    KeptPair pair;
    pair.Pair(kOther, kKept, there, *b);
    auto a = std::make_unique<State>();
    Set(*a, kFormatWord, kFormatA);
    StateChanges back;
    back.Start();
    back.Add(kFormatWord, kFormatB);
    EXPECT_TRUE(pair.Back(kKept, kOther, back, *a));
    Set(*a, kFormatWord, 0x104);
    EXPECT_FALSE(pair.Back(kKept, kOther, back, *a)) << "the value between is not A's";
}

TEST(KeptPair, ASwappedPairGoesForwardAgain) {
    KeptPair pair = PairAB();
    const Way back = BaseWay();
    ASSERT_TRUE(pair.Back(back.kept, back.other, back.changes, *back.state));
    pair.Swap(9, kKept);  // the other draw, now numbered 9, is kept; kKept is the other
    auto b = std::make_unique<State>();
    Set(*b, kFormatWord, kFormatB);
    Set(*b, kMethodWord, 1);
    const StateChanges forward = Changes(kFormatA, 0);
    EXPECT_TRUE(pair.Back(9, kKept, forward, *b));
    EXPECT_FALSE(pair.Back(kKept, kOther, forward, *b)) << "the old numbers are gone";
    EXPECT_FALSE(pair.Back(9, kKept, back.changes, *back.state)) << "A is the kept state now";
    pair.Drop();
    EXPECT_FALSE(pair.Back(9, kKept, forward, *b));
}

}  // namespace
}  // namespace gpu
