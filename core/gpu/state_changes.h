#pragma once
// The gpu::State words that changed value since the previous draw, as the render thread finds
// them while it applies the game thread's state patches: a short list of word indices (byte
// offset / 4), or "not known" when more changed than the list holds or when something besides
// patched words may have changed (a clear, a copy, a shader, any other command, a draw moved by
// frame interpolation). A renderer may redo less for a draw whose changes it knows all of.
// Each listed word carries the value it had at the previous draw, so that a renderer can tell
// a return to an earlier state.

#include <cstdint>

namespace gpu {

struct StateChanges {
    static constexpr uint32_t kMost = 8;

    uint32_t count = 0;
    bool known = false;  // nothing is known until the first draw has been handed over
    uint16_t words[kMost] = {};
    uint32_t was[kMost] = {};  // words[i]'s value before this change; a word listed again
                               // (changed twice between two draws) keeps its first one

    // A new draw: nothing changed yet since it.
    void Start() {
        count = 0;
        known = true;
    }
    void Unknown() { known = false; }
    // Word w changed value from before; past kMost words the list is given up.
    void Add(uint32_t w, uint32_t before) {
        if (count < kMost) {
            words[count] = uint16_t(w);
            was[count++] = before;
        } else {
            known = false;
        }
    }
};

}  // namespace gpu
