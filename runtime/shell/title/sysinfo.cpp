#include "runtime/shell/title/sysinfo.h"

#include "core/logx/logx.h"
#include "runtime/shell/title/game_names.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/utf8.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

namespace app {
namespace {

// The whole file, read close-on-exec (a relaunch re-executes the program); empty when it
// cannot be opened.
std::string ReadFile(const char* path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path, "rbe"), &std::fclose);
  if (!in) return {};
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, n);
  return text;
}

std::string LocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

void LogSystem() {
  // The title goes through UTF-8 rather than %ls, which fails on non-ASCII text in the C locale.
  logx::Write(4, "%s (%s), %s", Utf8(shell::GameTitle()).c_str(), "default.xbe",
              LocalTime().c_str());
  logx::Write(4, "Path: %s", ExeDir().c_str());

  const std::string pretty = sysinfo::PrettyName(ReadFile("/etc/os-release"));
  utsname names{};
  const bool named = uname(&names) == 0;
  logx::Write(4, "OS: %s",
              sysinfo::OsDescription(pretty, named ? names.sysname : nullptr,
                                     named ? names.release : nullptr).c_str());

  logx::Write(4, "CPU: %s (%u threads)", sysinfo::CpuBrand().c_str(),
              std::thread::hardware_concurrency());

  const double bytes = static_cast<double>(sysconf(_SC_PHYS_PAGES)) *
                       static_cast<double>(sysconf(_SC_PAGESIZE));
  logx::Write(4, "RAM: %.1f GB", bytes / 1073741824.0);

  const uint64_t desktop = Desktop();
  logx::Write(4, "Desktop: %ux%u", static_cast<unsigned>(desktop),
              static_cast<unsigned>(desktop >> 32));
}

}  // namespace app
