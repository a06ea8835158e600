#pragma once
// Two kept draws and the State words between them: the current kept draw was made from the
// state of the other one by a known list of word changes (vertex format A, draw, format B,
// draw, format A...). A draw whose own changes put back exactly the other one's values of
// exactly those words has the other kept draw's state again, and may be drawn as that kept
// draw. The proof needs the state of the draw before to be the current kept draw's (no other
// changes since it was made), which the recorder keeps track of. Render thread only.

#include "core/gpu/gpu_state.h"
#include "core/gpu/state_changes.h"

#include <cstdint>
#include <cstring>

namespace gpu {

class KeptPair {
public:
    // The kept draw numbered kept was made from the state of the kept draw numbered other by
    // changes; state holds the words' values now. Not paired when changes are not known.
    void Pair(uint64_t other, uint64_t kept, const StateChanges& changes, const State& state) {
        valid_ = changes.known;
        if (!valid_) return;
        other_serial_ = other;
        kept_serial_ = kept;
        count_ = 0;
        for (uint32_t i = 0; i < changes.count; ++i) {
            const uint32_t w = changes.words[i];
            if (Listed(w) < count_) continue;  // changed twice: its first old value stands
            words_[count_] = uint16_t(w);
            other_values_[count_] = changes.was[i];
            kept_values_[count_] = Word(state, w);
            ++count_;
        }
    }
    // The changes since the kept draw numbered kept (its state then) lead to state, which is
    // that of the kept draw numbered other: the same words changed, from the kept draw's values
    // to the other one's.
    bool Back(uint64_t kept, uint64_t other, const StateChanges& changes,
              const State& state) const {
        if (!valid_ || !changes.known || kept != kept_serial_ || other != other_serial_)
            return false;
        uint32_t seen = 0;  // bit i: words_[i] is among the changes
        for (uint32_t i = 0; i < changes.count; ++i) {
            const uint32_t at = Listed(changes.words[i]);
            if (at >= count_) return false;  // a word the pair does not hold changed
            if ((seen >> at & 1) != 0) continue;
            if (changes.was[i] != kept_values_[at]) return false;
            seen |= 1u << at;
        }
        if (seen != (1u << count_) - 1) return false;  // a word of the pair did not change back
        for (uint32_t i = 0; i < count_; ++i)
            if (Word(state, words_[i]) != other_values_[i]) return false;
        return true;
    }
    // The other kept draw is current again (numbered kept now) and the one before is the other.
    void Swap(uint64_t kept, uint64_t other) {
        kept_serial_ = kept;
        other_serial_ = other;
        for (uint32_t i = 0; i < count_; ++i) {
            const uint32_t value = kept_values_[i];
            kept_values_[i] = other_values_[i];
            other_values_[i] = value;
        }
    }
    void Drop() { valid_ = false; }
    bool Valid() const { return valid_; }

private:
    static uint32_t Word(const State& state, uint32_t w) {
        uint32_t value;
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(&state) + 4 * size_t(w), 4);
        return value;
    }
    // The index of word w among the pair's words; count_ when it is not one.
    uint32_t Listed(uint32_t w) const {
        for (uint32_t i = 0; i < count_; ++i)
            if (words_[i] == w) return i;
        return count_;
    }

    bool valid_ = false;
    uint64_t other_serial_ = 0, kept_serial_ = 0;
    uint32_t count_ = 0;
    uint16_t words_[StateChanges::kMost] = {};
    uint32_t other_values_[StateChanges::kMost] = {};
    uint32_t kept_values_[StateChanges::kMost] = {};
};

}  // namespace gpu
