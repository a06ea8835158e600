// The boot's parsed image for the sound layer's tests, which link no boot: null until a test
// that needs an image (the effects-image and export-audit tests) points it at one.
#include "runtime/system/boot/boot.h"

namespace kernel {
xbe::Image* g_image = nullptr;
}  // namespace kernel
