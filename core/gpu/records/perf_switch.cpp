// Reads the XBE_PERF switch once for the whole process.
#include <cstdlib>

#include "core/gpu/records/perf_switch.h"

namespace diag {

bool Perf() {
    static const bool on = std::getenv("XBE_PERF") != nullptr;
    return on;
}

}  // namespace diag
