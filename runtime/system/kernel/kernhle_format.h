#pragma once
// printf-style formatting over guest data, for the kernel's DbgPrint, RtlSprintf and
// RtlSnprintf.

#include <cstdint>
#include <string>

namespace kernel {

// Formats the guest's format string at `format` (read with at most 4096 bytes) with argument
// words starting at guest address `arguments`. Only known conversions reach the host
// formatter: d i u o x X c p take one word (p prints as x); e f g E G a A take a double (two
// words, low word first); s appends the guest string at its word (at most 256 bytes) and S the
// guest wide string (at most 256 units, those above 127 as "?"), both without padding; n takes
// its word and writes nothing; %% gives "%". Any other conversion, and a directive whose
// flags, width and precision are out of order, is copied as it stands and takes nothing. One
// conversion yields at most 511 characters; a field too wide for the host formatter yields
// nothing. A directive cut off by the end of the format ends the text. With trim, trailing
// carriage returns and line feeds are removed. Argument words in memory that is not committed
// read as 0.
std::string FormatGuest(uint32_t format, uint32_t arguments, bool trim);

// The guest wide string at address as narrow text: 16-bit units while their memory is committed
// and they are not 0, at most maximum_units; units above 127 become "?". Empty for address 0.
std::string ReadWideText(uint32_t address, uint32_t maximum_units);

}  // namespace kernel
