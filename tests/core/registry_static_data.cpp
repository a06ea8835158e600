// Registers exports from a static initialiser in a file of its own, as the kernel export file
// does: before main, before guest memory exists.

#include "core/kernel/guest.h"

namespace registry_test {

void StaticExport(X86Context& c, uint8_t*) { kernel::ReturnStdcall(c, 0x5A5A, 1); }

uint32_t g_static_block = kernel::RegisterData(401, "StaticBlock", 40);
uint32_t g_second_block = kernel::RegisterData(402, "SecondBlock", 4);
bool g_static_export = kernel::RegisterExport(403, "StaticExport", &StaticExport);

}  // namespace registry_test
