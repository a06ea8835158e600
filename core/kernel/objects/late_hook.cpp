/*
 * A single atomic hook pointer: the release store pairs with the acquire load, so a caller that
 * sees the hook sees it fully set.
 */
#include "core/kernel/objects/late_hook.h"

#include <atomic>

namespace kernel::detail {
namespace {

std::atomic<LateHook> g_hook{nullptr};

}  // namespace

void SetLateHook(LateHook hook) { g_hook.store(hook, std::memory_order_release); }

void Late(LatePoint point) {
    if (const LateHook hook = g_hook.load(std::memory_order_acquire)) hook(point);
}

}  // namespace kernel::detail
