#pragma once
// Guest memory and guest surfaces for the renderer's tests: a committed block of the physical
// window holding a linear A8R8G8B8 surface's header and pixels, and the window's pixels as the
// X server has them (grabbed by ffmpeg).

#include "core/gpu/gpu_state.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vulkan_test {

// A linear 32-bit surface in guest memory with a header as the game's surfaces have (type 4,
// data, lock, format, size and parent words): its header at `header`, rows at the 64-byte
// pitch from the guest virtual address `pixels`.
struct GuestSurface {
    uint32_t header = 0;
    uint32_t pixels = 0;
    uint32_t width = 0, height = 0;
    uint32_t pitch = 0;
    gpu::Surface surface;
    uint8_t* Row(uint32_t y) const;
    // Sets pixel (x, y) to the bytes B, G, R, A.
    void Set(uint32_t x, uint32_t y, uint32_t bgra) const;
    uint32_t Get(uint32_t x, uint32_t y) const;
};

// Makes guest memory ready (once) and a surface of width x height in it; each call uses fresh
// memory.
GuestSurface MakeSurface(uint32_t width, uint32_t height);

// A pre-transformed vertex with its diffuse colour (the XYZRHW | DIFFUSE vertex format).
struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t colour;  // 0xAARRGGBB
};

// A vertex-buffer resource in fresh guest memory holding these vertices; returns the header's
// address.
uint32_t GuestVertices(const std::vector<ScreenVertex>& vertices);
// The same for vertices of any format: size bytes from bytes.
uint32_t GuestVertexBytes(const void* bytes, uint32_t size);

// The 32-bit word numbered `word` of state, as the render worker lists changed words.
uint32_t WordOf(const gpu::State& state, uint32_t word);

// An X server of its own (Xvfb with one screen of the given size, no TCP, no reset when its last
// client leaves), for a program whose window no other program's may cover; it ends with the
// object (in the process that started it).
class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { Stop(); }
    // Starts the server; false when none starts.
    bool Start(int width, int height);
    void Stop();
    // Its display name (":N"), empty while none runs.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    pid_t owner_ = 0;  // the process that started it: a forked child leaves it running
    std::string display_;
};

// Starts an X server of this process's own (1280 x 1024 unless told) and points DISPLAY at it,
// so that no other program's window covers what Grab reads; false when none starts.
bool StartOwnDisplay(int width = 1280, int height = 1024);
void StopOwnDisplay();

// The rows x columns of the screen at (x, y) as R, G, B bytes; empty when ffmpeg cannot grab.
std::vector<uint8_t> Grab(int x, int y, int width, int height);

}  // namespace vulkan_test
