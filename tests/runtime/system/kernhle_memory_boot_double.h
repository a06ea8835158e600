// Stand-ins for the boot's services in the kernel export tests: the image the boot would have
// parsed, the saved data address and the orderly stop (which throws instead of ending).
#pragma once

#include <cstdint>
#include <vector>

namespace boot_double {

// The test's image file bytes, seen as kernel::g_image->bytes; empty leaves g_image null.
void SetImageBytes(std::vector<uint8_t> bytes);

// What kernel::Shutdown throws.
struct ShutdownCalled {
    int status;
};

}  // namespace boot_double
