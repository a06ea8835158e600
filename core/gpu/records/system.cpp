#include "core/gpu/records/system.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace gpu {

std::vector<std::string>& Adapters() {
    static std::vector<std::string> adapters;
    return adapters;
}

void LowerThreadPriority() {
    // On Linux the nice value belongs to the thread: address it by its thread id.
    const id_t thread = id_t(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread);
    if (now == -1 && errno != 0) return;
    setpriority(PRIO_PROCESS, thread, std::min(now + kLowerBy, 19));
}

}  // namespace gpu
