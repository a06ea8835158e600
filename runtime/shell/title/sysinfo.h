// The system description at the top of the log of a fresh start.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Writes the title line, the executable's folder, the operating system, processor, memory and
// desktop size, each at level 4.
void LogSystem();

namespace sysinfo {

// The PRETTY_NAME value of an os-release text (its last such line), without enclosing double
// quotes; empty when there is none.
std::string PrettyName(std::string_view os_release);

// "<pretty>, <system> <release>" (no comma when pretty is empty; the system part only when
// uname succeeded, i.e. system is not null); "unknown" when the result is empty.
std::string OsDescription(const std::string& pretty, const char* system, const char* release);

// The 48-byte processor brand string of CPUID without its padding; "unknown" when the
// processor does not report one.
std::string CpuBrand();

// Text up to the first NUL (at most 48 bytes), blanks removed at both ends.
std::string TrimBrand(const char* raw, size_t size);

}  // namespace sysinfo
}  // namespace app
