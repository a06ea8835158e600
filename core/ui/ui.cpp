#include "core/ui/ui.h"

#include <imgui.h>

#include <atomic>
#include <cstdlib>

#include "core/logx/logx.h"

namespace ui {

bool g_fps_overlay = false;
bool g_fps_title = true;

namespace {

constexpr unsigned kKeyDown = 0x100;
constexpr unsigned long kEscape = 0x1B;

std::atomic<bool> g_open{false};
std::atomic<int> g_tab{0};
std::atomic<int> g_port{-1};

bool Tracing() {
    static const bool on = std::getenv("XBE_TRACE_UI") != nullptr;
    return on;
}

}  // namespace

void Show(Tab tab, int port) {
    g_tab.store(static_cast<int>(tab));
    g_port.store(port);
    g_open.store(true);
}

void Close() { g_open.store(false); }

bool Open() { return g_open.load(); }

int Port() { return g_port.load(); }

bool Message(void*, unsigned msg, unsigned long wparam, long lparam, long*) {
    if (Tracing()) logx::Write(4, "ui: message %X wparam %lX lparam %lX", msg, wparam, lparam);
    if (msg != kKeyDown || !Open()) return false;
    // While the overlay is open it has the keyboard; Escape closes it.
    if (wparam == kEscape && (lparam & 0x40000000) == 0) Close();
    return true;
}

void Draw(double picture_rate) {
    if (g_fps_overlay) {
        ImGui::SetNextWindowPos(ImVec2(8, 8));
        ImGui::SetNextWindowBgAlpha(0.35f);
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                                       ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
        if (ImGui::Begin("##fps", nullptr, flags)) ImGui::Text("%.0f fps", picture_rate);
        ImGui::End();
    }
    if (!Open()) return;
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(480, 320), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Bracken Port", &open, ImGuiWindowFlags_NoSavedSettings)) {
        if (ImGui::BeginTabBar("tabs")) {
            const int tab = g_tab.load();
            if (ImGui::BeginTabItem("Settings", nullptr,
                                    tab == 0 ? ImGuiTabItemFlags_SetSelected : 0)) {
                ImGui::Checkbox("Frame rate in a corner", &g_fps_overlay);
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("Info", nullptr,
                                    tab == 1 ? ImGuiTabItemFlags_SetSelected : 0)) {
                ImGui::Text("%.1f pictures per second", picture_rate);
                const int port = g_port.load();
                if (port >= 0) ImGui::Text("Opened by player %d", port + 1);
                ImGui::EndTabItem();
            }
            g_tab.store(-1);  // the chosen tab is selected once; the player may switch after
            ImGui::EndTabBar();
        }
    }
    ImGui::End();
    if (!open) Close();
}

}  // namespace ui
