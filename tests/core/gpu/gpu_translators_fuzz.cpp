// Any bytes as a chip vertex program (first byte even) or as a pixel key of combiner or
// fixed-function stages (first byte odd): the translators never crash or hang, and whatever
// HLSL they give compiles with glslang; a refused program gives no text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/gpu/hlsl/hlsl_pixel.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "tests/core/gpu/kit/hlsl_compile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    ++data, --size;
    if (!(selector & 1)) {
        std::vector<uint32_t> words(size / 4);
        if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
        gpu::shaderlog::VertexEntry entry;
        gpu::ZeroKey(entry);
        entry.program = 1;
        entry.description[0] = uint8_t(selector | 1);  // some inputs fed, some not
        entry.description[1] = 0xFF;
        entry.shading_row = uint8_t(selector >> 5);
        const std::string text = gpu::VertexHlsl(entry, words);
        if (!text.empty() && !gpu::testing::CompileHlsl(text, "main", "vs_5_0").ok) std::abort();
        return 0;
    }
    gpu::PixelKey key;
    gpu::ZeroKey(key);
    std::memcpy(&key, data, size < sizeof key ? size : sizeof key);
    key.description[0] = (selector >> 1) & 1;  // combiner or fixed-function stages
    const std::string text = gpu::PixelHlsl(key);
    if (text.empty() || !gpu::testing::CompileHlsl(text, "main", "ps_5_0").ok) std::abort();
    return 0;
}
