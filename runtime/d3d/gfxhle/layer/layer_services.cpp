// The draw tag and hidden switch that the game-specific changes set, the raw-combiner marker,
// and the services that walk the push buffer for callers outside the layer.
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/walker/walker.h"

namespace d3d {

DrawTag g_tag;
std::atomic<bool> g_hidden{false};

const std::shared_ptr<gpu::PixelShader>& RawCombiner() {
    static const std::shared_ptr<gpu::PixelShader> marker = [] {
        auto shader = std::make_shared<gpu::PixelShader>();
        shader->handle = 0xFFFFFFFF;
        // Definition words 8 and 9 describe the final combiner: the marker's pixel stage has one.
        shader->definition[8] = 0xFFFFFFFF;
        shader->definition[9] = 0xFFFFFFFF;
        return shader;
    }();
    return marker;
}

void FlushPending() {
    std::lock_guard<d3d::RecursiveLock> hold(Lock());
    Walk(PutPointer());
}

void DeferredFlush(uint32_t flags) {
    std::lock_guard<d3d::RecursiveLock> hold(Lock());
    Walk(PutPointer());
    ApplyFlush(flags);
}

// The tag is read by every draw of a walk, which may run on another thread: it is only
// changed under the lock.
DrawTag SetDrawTag(DrawTag tag) {
    std::lock_guard<d3d::RecursiveLock> hold(Lock());
    if (PutPointer() != g_walk.load()) Walk(PutPointer());
    const DrawTag previous = g_tag;
    g_tag = tag;
    return previous;
}

bool SetDrawHidden(bool hidden) {
    if (hidden == g_hidden.load()) return hidden;
    std::unique_lock<d3d::RecursiveLock> hold(Lock(), std::defer_lock);
    if (PutPointer() != g_walk.load()) {
        hold.lock();
        Walk(PutPointer());
    }
    return g_hidden.exchange(hidden);
}

}  // namespace d3d
