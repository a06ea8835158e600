#include "core/features/display.h"

#include <atomic>

#include "core/logx/logx.h"

namespace display {

int g_frame_rate = 60;
bool g_console_timing = false;

namespace {
std::atomic<float> g_aspect{4.0f / 3.0f};
}  // namespace

void Init() {
    logx::Write(1, "display: %d frames per second%s", g_frame_rate,
                g_console_timing ? ", console timing" : "");
}

void Aspect(float aspect) {
    // A non-positive or non-finite aspect would turn the projection inside out; keep the last.
    if (!(aspect > 0.0f) || aspect > 100.0f) return;
    g_aspect.store(aspect);
}

float CurrentAspect() { return g_aspect.load(); }

}  // namespace display
