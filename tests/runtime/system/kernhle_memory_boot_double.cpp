#include "tests/runtime/system/kernhle_memory_boot_double.h"

#include <string>
#include <utility>

#include "runtime/system/boot/boot.h"

namespace kernel {

xbe::Image* g_image = nullptr;
std::string g_launch_file;

namespace {
xbe::Image g_test_image;
uint32_t g_saved = 0;
const std::string g_no_picture;
}  // namespace

const char* ImageExe(std::string title_path) {
    return title_path == "\\Device\\CdRom0\\default.xbe" ? "Game" : nullptr;
}
uint32_t SavedDataAddress() { return g_saved; }
void SetSavedDataAddress(uint32_t address) { g_saved = address; }
bool KeptDisplayMarked() { return false; }
const std::string& KeptPicture() { return g_no_picture; }

[[noreturn]] void Shutdown(int status) { throw boot_double::ShutdownCalled{status}; }

}  // namespace kernel

namespace boot_double {

void SetImageBytes(std::vector<uint8_t> bytes) {
    kernel::g_test_image.bytes = std::move(bytes);
    kernel::g_image = kernel::g_test_image.bytes.empty() ? nullptr : &kernel::g_test_image;
}

}  // namespace boot_double
