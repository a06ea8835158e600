#pragma once
// The shading row and vertex shader key of the last two vertex entries, with what finding them
// read: the entry as made (its shading row not yet set), the shading rows' switches and how
// many rows there are. Draws taking turns between two vertex stages find both without looking
// up the row or hashing the entry again. Render thread only.
#include "core/gpu/programs/keys.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace gpu {

class VertexKeyMemo {
public:
    struct Inputs {
        shaderlog::VertexEntry entry{};
        uint64_t switches = 0;  // bit i: shading row i + 1 is on
        uint64_t rows = 0;      // the number of shading rows
    };
    static_assert(std::has_unique_object_representations_v<Inputs>,
                  "the inputs are compared as bytes");
    struct Keys {
        uint32_t row = 0;         // 0 = none
        uint64_t vertex_key = 0;  // the hash of the entry with its row set
    };

    // The keys kept for inputs; false when neither kept entry was found from them.
    bool Find(const Inputs& inputs, Keys& keys) const {
        for (const Entry& e : entries) {
            if (e.valid && std::memcmp(&e.inputs, &inputs, sizeof inputs) == 0) {
                keys = e.keys;
                return true;
            }
        }
        return false;
    }
    // The keys found for inputs replace the older of the two kept.
    void Keep(const Inputs& inputs, const Keys& keys) {
        Entry& e = entries[next];
        next ^= 1;
        e.valid = true;
        e.inputs = inputs;
        e.keys = keys;
    }

private:
    struct Entry {
        bool valid = false;
        Inputs inputs;
        Keys keys;
    };
    Entry entries[2];
    uint32_t next = 0;
};

}  // namespace gpu
