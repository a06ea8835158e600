#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/app/settings_state.h"

namespace app {

// The shell's services, when the shell is linked in.
[[gnu::weak]] uint64_t Desktop();
[[gnu::weak]] void PixelSize(unsigned& w, unsigned& h);
[[gnu::weak]] void ApplyDisplay();

namespace {

Settings& Record() {
    static Settings settings;
    return settings;
}

// The display mode is switched at run time (ToggleWindowed on the main thread) while the
// renderer asks for the output size, so it is kept in an atomic as well.
std::atomic<int> g_display_mode{1};
int g_last_full_screen = 1;

constexpr uint32_t kDefaultWidth = 1280;
constexpr uint32_t kDefaultHeight = 720;

uint64_t Pack(uint32_t width, uint32_t height) { return width | uint64_t(height) << 32; }

uint64_t DesktopSize() {
    if (&Desktop != nullptr) {
        const uint64_t d = Desktop();
        if (uint32_t(d) != 0 && uint32_t(d >> 32) != 0) return d;
    }
    return Pack(kDefaultWidth, kDefaultHeight);
}

// "W:H" as a ratio, 0 when it is not one.
float Ratio(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return 0;
    const float w = std::strtof(text.c_str(), nullptr);
    const float h = std::strtof(text.c_str() + colon + 1, nullptr);
    return w > 0 && h > 0 ? w / h : 0;
}

}  // namespace

void SetRecord(Settings settings) {
    Record() = std::move(settings);
    g_display_mode.store(Record().display_mode);
    if (Record().display_mode != 2) g_last_full_screen = Record().display_mode;
}

const Settings& Get() { return Record(); }

void SetForTest(const Settings& settings) { SetRecord(settings); }

uint64_t Output() {
    const Settings& s = Get();
    const int mode = g_display_mode.load();
    if (mode == 2) {
        if (s.width && s.height) return Pack(s.width, s.height);
        return Pack(kDefaultWidth, kDefaultHeight);
    }
    if (mode == 0 && s.width && s.height) return Pack(s.width, s.height);
    return DesktopSize();
}

float RenderScale(uint32_t guest_height) {
    const float percent = float(Get().render_percent) / 100.0f;
    if (guest_height == 0) return percent;
    const uint32_t output_height = uint32_t(Output() >> 32);
    return float(output_height) * percent / float(guest_height);
}

float FrameAspect() {
    if (const float chosen = Ratio(Get().aspect); chosen > 0) return chosen;
    if (&PixelSize != nullptr) {
        unsigned w = 0, h = 0;
        PixelSize(w, h);
        if (w > 0 && h > 0) return float(w) / float(h);
    }
    const uint64_t out = Output();
    const uint32_t w = uint32_t(out), h = uint32_t(out >> 32);
    return w && h ? float(w) / float(h) : 16.0f / 9.0f;
}

bool Widescreen() { return FrameAspect() > 4.0f / 3.0f + 0.01f; }

uint32_t Language() {
    const std::string& l = Get().language;
    if (l == "japanese") return 2;
    if (l == "german") return 3;
    if (l == "french") return 4;
    if (l == "spanish") return 5;
    if (l == "italian") return 6;
    return 1;
}

void ToggleWindowed() {
    Settings& s = Record();
    if (s.display_mode == 2) {
        s.display_mode = g_last_full_screen;
    } else {
        g_last_full_screen = s.display_mode;
        s.display_mode = 2;
    }
    g_display_mode.store(s.display_mode);
    if (&ApplyDisplay != nullptr) ApplyDisplay();
}

}  // namespace app
