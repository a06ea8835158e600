/*
 * Device-free presentation arithmetic: every function takes plain numbers and returns a value, so
 * each result can be traced by hand.
 */
#include "runtime/vulkan/frames/vulkan_present_plan.h"

#include <algorithm>
#include <cmath>

namespace gpu::vkpresent {

double SmoothInterval(double interval, double dt) {
    // A negative dt also leaves it unchanged; interval 0.016 with dt 0.026 becomes 0.017.
    if (dt < 0 || dt >= 0.25) return interval;
    return interval + (dt - interval) * 0.1;
}

double DueAfter(uint32_t k, uint32_t n, double interval) {
    // Two pictures at interval 0.02 give the second 0.01 s; n 0 gives 0.
    return n == 0 ? 0 : double(k) * interval / double(n);
}

Viewport Letterbox(uint32_t width, uint32_t height, float aspect) {
    const float w = float(width), h = float(height);
    // 1920x1080 at aspect 4/3 gives pw 1440, ph 1080, so x 240, y 1080 and height -1080.
    const float pw = std::min(w, aspect * h);
    const float ph = pw / aspect;
    return {(w - pw) / 2, (h - ph) / 2 + ph, pw, -ph};
}

bool CopiesStraight(const Showing& s) {
    const auto near = [](float a, float b) { return std::abs(a - b) < 0.01f; };
    const float w = float(s.image_width), h = float(s.image_height);
    // y must be h because the flipped viewport starts at the bottom edge.
    return s.picture_width == s.image_width && s.picture_height == s.image_height &&
           s.picture_format == s.image_format && !s.gamma && s.alpha_ignored &&
           near(s.place.x, 0) && near(s.place.y, h) && near(s.place.width, w) &&
           near(s.place.height, -h);
}

bool GammaTexels(const uint8_t* ramp, std::array<uint8_t, 1024>& texels) {
    bool active = false;
    for (int i = 0; i < 256; ++i) {
        const uint8_t r = ramp[i], g = ramp[256 + i], b = ramp[512 + i];
        texels[size_t(i) * 4 + 0] = b;
        texels[size_t(i) * 4 + 1] = g;
        texels[size_t(i) * 4 + 2] = r;
        texels[size_t(i) * 4 + 3] = 255;
        // Only entry i equal to i in all three channels counts as identity.
        if (r != i || g != i || b != i) active = true;
    }
    return active;
}

double BlurStrength(double elapsed) {
    const double t = std::clamp(elapsed / 0.11, 0.0, 1.0);
    // At 0.055 s, t is 0.5 and strength 0.5.
    return (3 - 2 * t) * t * t;
}

bool RateWindow::Add(uint32_t pictures, double now) {
    count += pictures;
    const double elapsed = now - start;
    // 30 pictures over 0.5 s give rate 60.
    if (elapsed < 0.5) return false;
    rate = count / elapsed;
    start = now;
    count = 0;
    return true;
}

}  // namespace gpu::vkpresent
