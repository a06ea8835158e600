/*
 * Checks that a span of guest memory the game passed is committed, treating zero bytes as
 * readable; refusals are logged, eight lines at most across all calls.
 */
#include "runtime/d3d/gfxhle/replaced/replaced_guest.h"

#include <atomic>

#include "core/logx/logx.h"
#include "core/mem/mem.h"

namespace d3d {

bool GuestReadable(const char* call, uint32_t address, uint32_t bytes) {
    if (bytes == 0 || mem::IsCommitted(address, bytes)) return true;
    static std::atomic<uint32_t> lines{0};
    if (lines.fetch_add(1) < 8)
        logx::Write(2, "d3d: %s refused: its %u bytes at %08X are outside guest memory", call, bytes,
                    address);
    return false;
}

}  // namespace d3d
