#include "runtime/d3d/gfxhle/gfxhle.h"

namespace d3d {
namespace {

// Static objects of the layer, built at start in this order and destroyed at exit in reverse.
constinit gpu::State g_state;
constinit RecursiveLock g_lock;

}  // namespace

gpu::State& State() { return g_state; }

RecursiveLock& Lock() { return g_lock; }

}  // namespace d3d
