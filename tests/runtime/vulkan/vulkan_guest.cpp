#include "tests/runtime/vulkan/vulkan_guest.h"

#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "tests/kit/child_signal.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vulkan_test {

namespace {
uint32_t g_next = 0x80800000;  // guest virtual address of the next block
}

uint8_t* GuestSurface::Row(uint32_t y) const { return mem::Base() + pixels + y * pitch; }

void GuestSurface::Set(uint32_t x, uint32_t y, uint32_t bgra) const {
    std::memcpy(Row(y) + x * 4, &bgra, 4);
}

uint32_t GuestSurface::Get(uint32_t x, uint32_t y) const {
    uint32_t v = 0;
    std::memcpy(&v, Row(y) + x * 4, 4);
    return v;
}

GuestSurface MakeSurface(uint32_t width, uint32_t height) {
    mem::Init();
    kernel::g_base = mem::Base();
    GuestSurface s;
    s.width = width;
    s.height = height;
    s.pitch = (width * 4 + 63) & ~63u;
    const uint32_t bytes = 0x1000 + s.pitch * height;
    const uint32_t block = g_next;
    g_next += (bytes + 0xFFFF) & ~0xFFFFu;
    mem::Commit(block, bytes);
    s.header = block;
    s.pixels = block + 0x1000;
    // As the game's surface headers are: a common word of type 4 (bits 16-18) with one
    // reference, so that the threaded backend copies the whole 20-byte header (format and size
    // words included) as it does for the game's; the format word of a linear A8R8G8B8 surface
    // with one level, 2D, context DMA A; the size word; no parent.
    const uint32_t format = 0x10021u | (0x12u << 8);
    const uint32_t size = (width - 1) | (height - 1) << 12 | (s.pitch / 64 - 1) << 24;
    const uint32_t words[6] = {0x00040001u, s.pixels - mem::kPhysicalWindow, 0, format, size, 0};
    std::memcpy(mem::Base() + block, words, sizeof(words));
    s.surface = gpu::Surface{s.header, words[1], format, size};
    return s;
}

uint32_t GuestVertexBytes(const void* bytes, uint32_t size) {
    mem::Init();
    kernel::g_base = mem::Base();
    const uint32_t block = g_next;
    g_next += (0x1000 + size + 0xFFFF) & ~0xFFFFu;
    mem::Commit(block, 0x1000 + size);
    const uint32_t words[5] = {1, block + 0x1000 - mem::kPhysicalWindow, 0, 0, 0};
    std::memcpy(mem::Base() + block, words, sizeof words);
    std::memcpy(mem::Base() + block + 0x1000, bytes, size);
    return block;
}

uint32_t GuestVertices(const std::vector<ScreenVertex>& vertices) {
    return GuestVertexBytes(vertices.data(), uint32_t(vertices.size() * sizeof(ScreenVertex)));
}

uint32_t WordOf(const gpu::State& state, uint32_t word) {
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&state) + 4 * size_t(word), 4);
    return value;
}

bool XServer::Start(int width, int height) {
    Stop();
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // -noreset: a server that resets when its last client leaves drops a client that
        // connects during the reset (its setup request gets no answer).
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        pid_ = 0;
        close(fds[0]);
        return false;
    }
    // The server writes its display number once it takes clients.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        Stop();
        return false;
    }
    display_ = ":" + number;
    owner_ = getpid();
    return true;
}

void XServer::Stop() {
    display_.clear();
    if (pid_ <= 0 || (owner_ != 0 && owner_ != getpid())) return;
    child_signal::SendOrTell(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
    owner_ = 0;
}

namespace {
XServer g_own;
}

bool StartOwnDisplay(int width, int height) {
    if (!g_own.Start(width, height)) return false;
    setenv("DISPLAY", g_own.display().c_str(), 1);
    return true;
}

void StopOwnDisplay() { g_own.Stop(); }

std::vector<uint8_t> Grab(int x, int y, int width, int height) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) return {};
    const std::string command = "ffmpeg -loglevel error -f x11grab -draw_mouse 0 -video_size " +
                                std::to_string(width) + "x" + std::to_string(height) + " -i " +
                                display + "+" + std::to_string(x) + "," + std::to_string(y) +
                                " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    const size_t got = std::fread(rgb.data(), 1, rgb.size(), pipe);
    pclose(pipe);
    if (got != rgb.size()) return {};
    return rgb;
}

}  // namespace vulkan_test
