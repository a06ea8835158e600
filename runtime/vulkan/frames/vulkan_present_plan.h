#pragma once
// The arithmetic of presentation, apart from any device: the smoothed time between frames, the
// due time of a frame's pictures, the letterboxed and flipped place of the picture in the
// window, the gamma look-up texels, the fading-in blur of a re-shown picture and the picture
// rate's window.

#include <array>
#include <cstdint>

namespace gpu::vkpresent {

// The smoothed frame interval after a frame that took dt seconds: a tenth of the way towards
// dt; a pause of 0.25 s or more leaves it as it was.
double SmoothInterval(double interval, double dt);

// Seconds after the first picture at which picture k of n is due.
double DueAfter(uint32_t k, uint32_t n, double interval);

// The viewport of a picture of the given aspect in a W x H swap chain: centred, as wide as fits
// and flipped vertically (the height is negative and y is the bottom edge).
struct Viewport {
    float x = 0, y = 0, width = 0, height = 0;
};
Viewport Letterbox(uint32_t width, uint32_t height, float aspect);

// A picture and the swap-chain image it is shown in, with the place Letterbox gives it.
struct Showing {
    uint32_t picture_width = 0, picture_height = 0, picture_format = 0;
    uint32_t image_width = 0, image_height = 0, image_format = 0;
    Viewport place;
    bool gamma = false;          // shown through the gamma look-up
    bool alpha_ignored = false;  // the window ignores the image's alpha
};
// Whether copying the picture as it is shows what drawing it would: same size and format, placed
// upright over the whole image (within a hundredth of a pixel, which no drawn texel can tell
// apart), no gamma look-up, and a window that ignores alpha (a drawn picture's alpha is 1).
bool CopiesStraight(const Showing& s);

// The 256x1 look-up texels (B8G8R8A8) of a gamma ramp of 256 red, 256 green and 256 blue
// entries; the result tells whether the ramp is anything but the identity.
bool GammaTexels(const uint8_t* ramp, std::array<uint8_t, 1024>& texels);

// The blur strength of a picture shown again `elapsed` seconds after the first re-show: a
// smoothstep from 0 to 1 over 0.11 s.
double BlurStrength(double elapsed);

// Pictures per second over windows of at least half a second.
struct RateWindow {
    double start = 0;      // seconds on the caller's clock
    uint32_t count = 0;
    double rate = 0;
    // Adds pictures shown at time now; returns true when a window closed and rate changed.
    bool Add(uint32_t pictures, double now);
};

}  // namespace gpu::vkpresent
