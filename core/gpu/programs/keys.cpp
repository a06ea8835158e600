#include "core/gpu/programs/keys.h"

#include "core/gpu/records/hash.h"

namespace gpu {

// Hashes the layout version and the four record sizes, so bumping the version or resizing any
// record changes the hashed input.
uint64_t RecordLayout() {
    const uint32_t words[] = {kLayoutVersion, uint32_t(sizeof(shaderlog::VertexEntry)),
                              uint32_t(sizeof(PixelKey)), uint32_t(sizeof(PsoKey)),
                              uint32_t(sizeof(shaderlog::PipelineEntry))};
    return Hash(words, sizeof words, kHashSeed);
}

}  // namespace gpu
