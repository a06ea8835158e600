#include "runtime/shell/window/hudfont.h"

#include <cmath>
#include <cstddef>

#include <imgui.h>

namespace app {
namespace {

// The style below names its fields; these checks tie each one to the layout of the Dear ImGui
// version the project builds with, so a version change is noticed here instead of silently
// styling the wrong thing. Recheck the table when they fail.
static_assert(IMGUI_VERSION_NUM == 19222, "recheck the overlay style for this Dear ImGui");
static_assert(offsetof(ImGuiStyle, FontSizeBase) == 0);
static_assert(offsetof(ImGuiStyle, WindowPadding) == 20);
static_assert(offsetof(ImGuiStyle, WindowRounding) == 28);
static_assert(offsetof(ImGuiStyle, WindowBorderSize) == 32);
static_assert(offsetof(ImGuiStyle, ChildRounding) == 60);
static_assert(offsetof(ImGuiStyle, ChildBorderSize) == 64);
static_assert(offsetof(ImGuiStyle, PopupRounding) == 68);
static_assert(offsetof(ImGuiStyle, PopupBorderSize) == 72);
static_assert(offsetof(ImGuiStyle, FrameRounding) == 84);
static_assert(offsetof(ImGuiStyle, FrameBorderSize) == 88);
static_assert(offsetof(ImGuiStyle, ScrollbarSize) == 132);
static_assert(offsetof(ImGuiStyle, ScrollbarRounding) == 136);
static_assert(offsetof(ImGuiStyle, GrabRounding) == 144);
static_assert(offsetof(ImGuiStyle, TabRounding) == 156);
static_assert(offsetof(ImGuiStyle, TabBorderSize) == 160);
static_assert(offsetof(ImGuiStyle, TabBarBorderSize) == 180);
static_assert(offsetof(ImGuiStyle, TabBarOverlineSize) == 184);
static_assert(offsetof(ImGuiStyle, SeparatorTextBorderSize) == 232);
static_assert(offsetof(ImGuiStyle, SeparatorTextPadding) == 244);

static_assert(ImGuiCol_Text == 0 && ImGuiCol_TextDisabled == 1 && ImGuiCol_WindowBg == 2);
static_assert(ImGuiCol_ChildBg == 3 && ImGuiCol_PopupBg == 4 && ImGuiCol_Border == 5);
static_assert(ImGuiCol_BorderShadow == 6 && ImGuiCol_FrameBg == 7);
static_assert(ImGuiCol_FrameBgHovered == 8 && ImGuiCol_FrameBgActive == 9);
static_assert(ImGuiCol_TitleBg == 10 && ImGuiCol_TitleBgActive == 11);
static_assert(ImGuiCol_TitleBgCollapsed == 12 && ImGuiCol_MenuBarBg == 13);
static_assert(ImGuiCol_ScrollbarBg == 14 && ImGuiCol_ScrollbarGrab == 15);
static_assert(ImGuiCol_ScrollbarGrabHovered == 16 && ImGuiCol_ScrollbarGrabActive == 17);
static_assert(ImGuiCol_CheckMark == 18 && ImGuiCol_SliderGrab == 19);
static_assert(ImGuiCol_SliderGrabActive == 20);
static_assert(ImGuiCol_Button == 21 && ImGuiCol_ButtonHovered == 22 && ImGuiCol_ButtonActive == 23);
static_assert(ImGuiCol_Header == 24 && ImGuiCol_HeaderHovered == 25 && ImGuiCol_HeaderActive == 26);
static_assert(ImGuiCol_Separator == 27 && ImGuiCol_SeparatorHovered == 28);
static_assert(ImGuiCol_SeparatorActive == 29 && ImGuiCol_ResizeGrip == 30);
static_assert(ImGuiCol_ResizeGripHovered == 31 && ImGuiCol_ResizeGripActive == 32);
static_assert(ImGuiCol_TabHovered == 34 && ImGuiCol_Tab == 35 && ImGuiCol_TabSelected == 36);
static_assert(ImGuiCol_TabSelectedOverline == 37 && ImGuiCol_TabDimmed == 38);
static_assert(ImGuiCol_TabDimmedSelected == 39 && ImGuiCol_TabDimmedSelectedOverline == 40);
static_assert(ImGuiCol_TextSelectedBg == 51 && ImGuiCol_NavCursor == 54);
static_assert(ImGuiCol_NavWindowingHighlight == 55 && ImGuiCol_NavWindowingDimBg == 56);
static_assert(ImGuiCol_ModalWindowDimBg == 57 && ImGuiCol_COUNT == 58);

// Neutral dark greys with a slight blue cast, and one accent colour at various strengths.
constexpr ImVec4 Grey(float level, float alpha = 1.0f) {
  return ImVec4(level, level, level + 0.01f, alpha);
}
constexpr ImVec4 Accent(float alpha) { return ImVec4(0.30f, 0.62f, 1.00f, alpha); }
constexpr ImVec4 kClear(0, 0, 0, 0);

struct ColourRow {
  ImGuiCol index;
  ImVec4 value;
};

// Colours left at Dear ImGui's defaults: the input-text cursor, plots, tables, text links, tree
// lines, the drag-and-drop target. This version has no colour between the check mark and the
// slider grab, nor the two between the drag-and-drop target and the navigation cursor, that
// newer versions insert; those keep their defaults anyway.
constexpr ColourRow kColours[] = {
    {ImGuiCol_Text, Grey(0.92f)},
    {ImGuiCol_TextDisabled, Grey(0.52f)},
    {ImGuiCol_WindowBg, Grey(0.075f, 0.94f)},
    {ImGuiCol_ChildBg, kClear},
    {ImGuiCol_PopupBg, Grey(0.105f, 0.98f)},
    {ImGuiCol_Border, kClear},
    {ImGuiCol_BorderShadow, kClear},
    {ImGuiCol_FrameBg, Grey(0.14f)},
    {ImGuiCol_FrameBgHovered, Grey(0.185f)},
    {ImGuiCol_FrameBgActive, Grey(0.22f)},
    {ImGuiCol_TitleBg, Grey(0.075f, 0.94f)},
    {ImGuiCol_TitleBgActive, Grey(0.075f, 0.94f)},
    {ImGuiCol_TitleBgCollapsed, Grey(0.075f, 0.94f)},
    {ImGuiCol_MenuBarBg, Grey(0.11f)},
    {ImGuiCol_ScrollbarBg, kClear},
    {ImGuiCol_ScrollbarGrab, Grey(0.28f)},
    {ImGuiCol_ScrollbarGrabHovered, Grey(0.38f)},
    {ImGuiCol_ScrollbarGrabActive, Grey(0.48f)},
    {ImGuiCol_CheckMark, Accent(1.00f)},
    {ImGuiCol_SliderGrab, Accent(0.85f)},
    {ImGuiCol_SliderGrabActive, Accent(1.00f)},
    {ImGuiCol_Button, Grey(0.16f)},
    {ImGuiCol_ButtonHovered, Grey(0.22f)},
    {ImGuiCol_ButtonActive, Accent(0.55f)},
    {ImGuiCol_Header, Accent(0.22f)},
    {ImGuiCol_HeaderHovered, Accent(0.32f)},
    {ImGuiCol_HeaderActive, Accent(0.45f)},
    {ImGuiCol_Separator, ImVec4(1.00f, 1.00f, 1.01f, 0.07f)},
    {ImGuiCol_SeparatorHovered, Accent(0.60f)},
    {ImGuiCol_SeparatorActive, Accent(1.00f)},
    {ImGuiCol_ResizeGrip, kClear},
    {ImGuiCol_ResizeGripHovered, Accent(0.50f)},
    {ImGuiCol_ResizeGripActive, Accent(1.00f)},
    {ImGuiCol_TabHovered, kClear},
    {ImGuiCol_Tab, kClear},
    {ImGuiCol_TabSelected, kClear},
    {ImGuiCol_TabSelectedOverline, Accent(1.00f)},
    {ImGuiCol_TabDimmed, kClear},
    {ImGuiCol_TabDimmedSelected, kClear},
    {ImGuiCol_TabDimmedSelectedOverline, Accent(0.50f)},
    {ImGuiCol_TextSelectedBg, Accent(0.35f)},
    {ImGuiCol_NavCursor, Accent(1.00f)},
    {ImGuiCol_NavWindowingHighlight, ImVec4(1.00f, 1.00f, 1.01f, 0.50f)},
    {ImGuiCol_NavWindowingDimBg, ImVec4(0, 0, 0, 0.50f)},
    {ImGuiCol_ModalWindowDimBg, ImVec4(0, 0, 0, 0.55f)},
};

// Sizes at the 13-pixel base; HudFontResize scales them with the font.
void ApplySizes(ImGuiStyle& s) {
  s.WindowPadding = ImVec2(20, 16);
  s.WindowRounding = 16;
  s.WindowBorderSize = 0;
  s.ChildRounding = 10;
  s.ChildBorderSize = 0;
  s.PopupRounding = 12;
  s.PopupBorderSize = 0;
  s.FrameRounding = 8;
  s.FrameBorderSize = 0;
  s.ScrollbarSize = 10;
  s.ScrollbarRounding = 12;
  s.GrabRounding = 8;
  s.TabRounding = 8;
  s.TabBorderSize = 0;
  s.TabBarBorderSize = 0;
  s.TabBarOverlineSize = 0;
  s.SeparatorTextBorderSize = 1;
  s.SeparatorTextPadding = ImVec2(10, 4);
}

constexpr float kBasePixels = 13.0f;

// Taken once by HudFont; HudFontResize copies it back before every rescale so that scaling
// never compounds. Guarded, like the live style, by app::UiLock after start-up.
ImGuiStyle& BaseStyle() {
  static ImGuiStyle base;
  return base;
}
int g_font_pixels = 0;

}  // namespace

void ApplyHudStyle(ImGuiStyle& style) {
  ApplySizes(style);
  for (const ColourRow& row : kColours) style.Colors[row.index] = row.value;
}

void HudFont() {
  ImGuiStyle& style = ImGui::GetStyle();
  ApplyHudStyle(style);
  BaseStyle() = style;
  g_font_pixels = 0;

  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the bytes are static and read-only
  // Size 0: the font takes its size from the style's base font size.
  ImGui::GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(kHudFont), kHudFontSize,
                                             0.0f, &config);
}

int HudFontPixels(float display_height) {
  const long px = std::lround(static_cast<double>(display_height) / 67.5);
  return px < 13 ? 13 : static_cast<int>(px);
}

void HudFontResize() {
  const int px = HudFontPixels(ImGui::GetIO().DisplaySize.y);
  if (px == g_font_pixels) return;
  g_font_pixels = px;
  ImGuiStyle& style = ImGui::GetStyle();
  style = BaseStyle();
  style.ScaleAllSizes(static_cast<float>(px) / kBasePixels);
  style.FontSizeBase = static_cast<float>(px);
}

}  // namespace app
