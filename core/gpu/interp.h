#pragma once
// Records of frame interpolation that travel with recorded draws.

#include <cstdint>
#include <vector>

namespace gpu::interp {

// What a draw was, for matching it with its twin of the previous frame. 32 bytes.
struct Tag {
    uint64_t value = 0;
    uint32_t word0 = 0;
    uint32_t word1 = 0;
    uint8_t byte = 0;
    uint32_t trace_caller = 0;
    uint32_t trace_source = 0;
    uint32_t walk_caller = 0;
};
static_assert(sizeof(Tag) == 32);

// What one blended draw changed in the replay state, to put back after it.
struct Undo {
    struct Constant {
        uint32_t index = 0;
        float value[4] = {};
    };
    struct Matrix {
        uint32_t index = 0;
        float value[16] = {};
    };
    std::vector<Constant> constants;  // vertex constants as they were
    std::vector<Matrix> matrices;     // transforms as they were
    uint32_t stream = 16;             // stream whose header word changed; 16 = none
    uint32_t header = 0;              // that stream's header word
    uint32_t base_vertex = 0;
};

}  // namespace gpu::interp
