// The pure parts of the system description: os-release parsing, the OS line and the CPU brand.
#include "runtime/shell/title/sysinfo.h"

#include <cpuid.h>

#include <cstring>

namespace app {
namespace sysinfo {

std::string PrettyName(std::string_view os_release) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  std::string value;
  size_t start = 0;
  while (start <= os_release.size()) {
    size_t end = os_release.find('\n', start);
    if (end == std::string_view::npos) end = os_release.size();
    const std::string_view line = os_release.substr(start, end - start);
    if (line.substr(0, kKey.size()) == kKey) value = std::string(line.substr(kKey.size()));
    start = end + 1;
  }
  if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

std::string OsDescription(const std::string& pretty, const char* system, const char* release) {
  std::string text = pretty;
  if (system != nullptr) {
    if (!text.empty()) text += ", ";
    text += system;
    text += ' ';
    text += release != nullptr ? release : "";
  }
  return text.empty() ? "unknown" : text;
}

std::string TrimBrand(const char* raw, size_t size) {
  std::string text(raw, strnlen(raw, size));
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string CpuBrand() {
  const unsigned highest = static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr));
  if (highest <= 0x80000003u) return "unknown";
  unsigned regs[12];
  for (unsigned i = 0; i < 3; ++i) {
    __cpuid(0x80000002u + i, regs[4 * i], regs[4 * i + 1], regs[4 * i + 2], regs[4 * i + 3]);
  }
  char raw[48];
  std::memcpy(raw, regs, sizeof(raw));
  return TrimBrand(raw, sizeof(raw));
}

}  // namespace sysinfo
}  // namespace app
