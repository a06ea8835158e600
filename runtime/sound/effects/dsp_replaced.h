// The game's DirectSound functions that reach the DSP effects: the effects-image downloads, the
// effect parameter write and read-back and the I3DL2 listener. Guest-callable; each removes its
// own arguments (the count follows the name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/x86/context.h"

void sub_004C5271(X86Context& context, uint8_t* base);  // effects image by name (4)
void sub_004C4F97(X86Context& context, uint8_t* base);  // effects image from memory (5)
void sub_004C4FBE(X86Context& context, uint8_t* base);  // SetEffectData (6)
void sub_FFFF0059(X86Context& context, uint8_t* base);  // GetEffectData (5)
void sub_004C67DD(X86Context& context, uint8_t* base);  // SetI3DL2Listener (3)

namespace audiohle {

// Loads the image into the DSP and builds the descriptor the game receives, whose guest address
// goes to desc. When the descriptor or one of its effects' blocks cannot be allocated (a block
// larger than an image may be never can), nothing is kept, desc is 0, the DSP holds no image and
// the result is kOutOfMemory; otherwise kOk.
uint32_t EffectsDesc(const std::vector<uint8_t>& image, const std::string& label, uint32_t& desc);

}  // namespace audiohle
