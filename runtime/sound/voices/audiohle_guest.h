// The sound layer's reads and writes of guest memory. Addresses are computed modulo 2^32: a
// record that the game places near the top of the address space wraps to its bottom instead of
// reaching past the 4 GiB reservation. Aligned words go through the kernel core's atomic
// accessors, as the game may poll a status word while the audio thread writes it.
#pragma once

#include <cstdint>

namespace audiohle::guest {

uint16_t Read16(uint32_t address);
uint32_t Read32(uint32_t address);
float ReadFloat(uint32_t address);
void Write32(uint32_t address, uint32_t value);
void Zero(uint32_t address, uint32_t size);
// Whether the guest word at address may be written (its pages are committed).
bool Writable32(uint32_t address);

}  // namespace audiohle::guest
