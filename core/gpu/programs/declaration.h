#pragma once
// The game's vertex shader declarations: the tokens that say which vertex register reads which
// bytes of which stream, and which constants the shader loads when it is set.

#include <cstdint>

#include "core/gpu/records/records.h"

namespace gpu {

// Bytes one attribute of this declaration format takes in its stream (0 for format 0x02).
uint32_t AttributeBytes(uint32_t format);

// Fills the shader's attributes, per-stream strides and constant records from its declaration
// tokens (up to the end token 0xFFFFFFFF or the last token). Constant records keep the
// declaration's 8-bit register, which counts from the game's lowest constant.
void ParseDeclaration(VertexShader& shader);

}  // namespace gpu
