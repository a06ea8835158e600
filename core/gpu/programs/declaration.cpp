/*
 * Decodes a vertex shader's declaration tokens into attribute bindings per vertex register, stride
 * per stream and constant records. All three are cleared first, so parsing again replaces the
 * earlier results. The top three bits of each token choose its handling. Stream tokens reset the
 * running byte offset that data and skip tokens advance.
 */
#include "core/gpu/programs/declaration.h"

#include <algorithm>
#include <cstring>

namespace gpu {
namespace {

// Token types in the top three bits.
constexpr uint32_t kNop = 0, kStream = 1, kStreamData = 2, kTessellator = 3, kConstants = 4,
                   kExtension = 5, kEnd = 7;

}  // namespace

uint32_t AttributeBytes(uint32_t format) {
    // Format 0x72 counts as three elements; any other format takes its count from the high nibble.
    // For example, 0x32 is 3 x 4 = 12 bytes and 0x40 is 4 bytes.
    const uint32_t count = format == 0x72 ? 3 : format >> 4;
    switch (format & 0xF) {
    case 0:
    case 4: return count;      // bytes
    case 1:
    case 5: return 2 * count;  // shorts
    default: return 4 * count;  // floats and packed words
    }
}

void ParseDeclaration(VertexShader& shader) {
    for (VertexAttribute& attribute : shader.attributes) attribute = VertexAttribute{};
    std::fill(std::begin(shader.strides), std::end(shader.strides), 0u);
    shader.constants.clear();
    const std::vector<uint32_t>& tokens = shader.declaration;
    int32_t stream = 0;  // -1 while the tessellator's stream is described
    uint32_t offset = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const uint32_t token = tokens[i];
        switch (token >> 29) {
        case kNop: break;
        case kStream:
            // Bit 28 selects the tessellator's stream; data tokens are ignored until the next
            // stream token.
            stream = (token & 0x10000000) ? -1 : int32_t(token & 0xF);
            offset = 0;
            break;
        case kStreamData: {
            if (stream < 0) break;
            const uint32_t field = (token >> 16) & 0xFF;
            if (token & 0x10000000)  // a skip: dwords, or bytes with bit 27
                offset += (token & 0x08000000) ? field : 4 * field;
            else {
                VertexAttribute& attribute = shader.attributes[token & 0xF];
                attribute = {stream, offset, field};
                offset += AttributeBytes(field);
            }
            // The stride is the largest end offset seen in the stream, so a trailing skip still
            // widens it.
            shader.strides[stream] = std::max(shader.strides[stream], offset);
            break;
        }
        case kTessellator: break;
        case kConstants: {
            const uint32_t count = (token >> 25) & 0xF;
            const uint32_t reg = token & 0xFF;
            // Each constant takes the next four words as its value, up to 15 per token. The loop
            // stops once fewer than four words remain.
            for (uint32_t c = 0; c < count && i + 4 < tokens.size(); ++c) {
                VertexConstant constant;
                constant.reg = reg + c;
                std::memcpy(constant.value, &tokens[i + 1], 16);
                shader.constants.push_back(constant);
                i += 4;
            }
            break;
        }
        // An extension token skips the payload words that its bits 24-28 count.
        case kExtension: i += (token >> 24) & 0x1F; break;
        case kEnd: return;
        default: break;
        }
    }
}

}  // namespace gpu
