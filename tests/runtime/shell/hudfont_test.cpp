// The overlay style, its embedded font and the scaling with the window height, on a real Dear
// ImGui context.
#include "runtime/shell/window/hudfont.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <vector>

namespace {

class HudFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IMGUI_CHECKVERSION();
    context_ = ImGui::CreateContext();
    // No imgui.ini: nothing a test or benchmark runs writes into the folder it runs from.
    ImGui::GetIO().IniFilename = nullptr;
    app::HudFont();
  }
  void TearDown() override { ImGui::DestroyContext(context_); }

  void ResizeTo(float height) {
    ImGui::GetIO().DisplaySize = ImVec2(height * 16 / 9, height);
    app::HudFontResize();
  }
  static std::vector<unsigned char> Bytes(const ImGuiStyle& style) {
    std::vector<unsigned char> bytes(sizeof(ImGuiStyle));
    std::memcpy(bytes.data(), &style, sizeof(ImGuiStyle));
    return bytes;
  }

  ImGuiContext* context_ = nullptr;
};

TEST(HudFontPixels, FollowsTheHeightWithAFloorOf13) {
  struct Case { float height; int px; };
  const Case cases[] = {
      {720, 13}, {1080, 16}, {1440, 21}, {2160, 32},
      {0, 13}, {480, 13}, {877, 13}, {911.25f, 14},  // 13.5 rounds away from zero
      {1012.4f, 15}, {4320, 64},
  };
  for (const Case& c : cases) EXPECT_EQ(app::HudFontPixels(c.height), c.px) << c.height;
}

TEST_F(HudFontTest, SetsTheOverlayLookAndKeepsDefaultsElsewhere) {
  const ImGuiStyle defaults;  // a fresh style: Dear ImGui's own values
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_EQ(style.WindowPadding.x, 20);
  EXPECT_EQ(style.WindowPadding.y, 16);
  EXPECT_EQ(style.WindowRounding, 16);
  EXPECT_EQ(style.WindowBorderSize, 0);
  EXPECT_EQ(style.PopupRounding, 12);
  EXPECT_EQ(style.FrameRounding, 8);
  EXPECT_EQ(style.ScrollbarSize, 10);
  EXPECT_EQ(style.GrabRounding, 8);
  EXPECT_EQ(style.TabRounding, 8);
  EXPECT_EQ(style.TabBarOverlineSize, 0);
  EXPECT_EQ(style.SeparatorTextBorderSize, 1);
  EXPECT_EQ(style.SeparatorTextPadding.x, 10);
  EXPECT_EQ(style.SeparatorTextPadding.y, 4);
  // Untouched sizes and colours keep Dear ImGui's defaults.
  EXPECT_EQ(style.FramePadding.x, defaults.FramePadding.x);
  EXPECT_EQ(style.ItemSpacing.y, defaults.ItemSpacing.y);
  EXPECT_EQ(style.GrabMinSize, defaults.GrabMinSize);
  for (ImGuiCol kept : {ImGuiCol_InputTextCursor, ImGuiCol_PlotLines, ImGuiCol_TableHeaderBg,
                        ImGuiCol_TextLink, ImGuiCol_TreeLines, ImGuiCol_DragDropTarget}) {
    EXPECT_EQ(std::memcmp(&style.Colors[kept], &defaults.Colors[kept], sizeof(ImVec4)), 0)
        << ImGui::GetStyleColorName(kept);
  }
  // The colour rule: greys with a blue cast, one accent at various strengths.
  const ImVec4 text = style.Colors[ImGuiCol_Text];
  EXPECT_FLOAT_EQ(text.x, 0.92f);
  EXPECT_FLOAT_EQ(text.z, 0.93f);
  const ImVec4 button = style.Colors[ImGuiCol_Button];
  EXPECT_FLOAT_EQ(button.x, 0.16f);
  EXPECT_FLOAT_EQ(button.z, 0.17f);
  const ImVec4 header = style.Colors[ImGuiCol_HeaderHovered];
  EXPECT_FLOAT_EQ(header.x, 0.30f);
  EXPECT_FLOAT_EQ(header.y, 0.62f);
  EXPECT_FLOAT_EQ(header.z, 1.00f);
  EXPECT_FLOAT_EQ(header.w, 0.32f);
  EXPECT_EQ(style.Colors[ImGuiCol_Tab].w, 0);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_ModalWindowDimBg].w, 0.55f);
}

TEST_F(HudFontTest, EmbeddedFontLoadsAndDrawsText) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ASSERT_EQ(atlas->Sources.Size, 1);
  // This Dear ImGui keeps its own copy of bytes it does not own; either way they are the font's.
  ASSERT_EQ(atlas->Sources[0].FontDataSize, app::kHudFontSize);
  EXPECT_EQ(std::memcmp(atlas->Sources[0].FontData, app::kHudFont,
                        static_cast<size_t>(app::kHudFontSize)), 0);
  // A TrueType file: version 1.0 tag, and glyphs the overlay needs.
  const unsigned char ttf[] = {0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(app::kHudFont, ttf, sizeof(ttf)), 0);
  ASSERT_EQ(atlas->Fonts.Size, 1);
  EXPECT_TRUE(atlas->Fonts[0]->IsGlyphInFont(u'A'));
  EXPECT_TRUE(atlas->Fonts[0]->IsGlyphInFont(u'\u00e9'));
  // A frame renders text with it.
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 720);
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
  // A new window is measured on its first frame and drawn from the second.
  for (int frame = 0; frame < 2; ++frame) {
    app::HudFontResize();
    ImGui::NewFrame();
    ImGui::Begin("overlay");
    ImGui::TextUnformatted("Bracken Port \u00e9");
    ImGui::End();
    ImGui::Render();
  }
  EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
  EXPECT_EQ(ImGui::GetFontSize(), 13.0f);
}

TEST_F(HudFontTest, ResizeScalesFromTheBaseStyle) {
  struct Case { float height; float px; };
  const Case cases[] = {{720, 13}, {1080, 16}, {1440, 21}, {2160, 32}};
  for (const Case& c : cases) {
    ResizeTo(c.height);
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_EQ(style.FontSizeBase, c.px) << c.height;
    // Sizes scale by px / 13 from the base values, truncated as Dear ImGui does.
    EXPECT_EQ(style.WindowRounding, static_cast<float>(static_cast<int>(16 * c.px / 13)))
        << c.height;
    EXPECT_EQ(style.WindowPadding.x, static_cast<float>(static_cast<int>(20 * c.px / 13)));
  }
}

TEST_F(HudFontTest, GoingBackRestoresTheFirstStyleExactly) {
  ResizeTo(1080);
  const std::vector<unsigned char> first = Bytes(ImGui::GetStyle());
  ResizeTo(1440);
  EXPECT_NE(Bytes(ImGui::GetStyle()), first);
  ResizeTo(1080);
  EXPECT_EQ(Bytes(ImGui::GetStyle()), first);
}

TEST_F(HudFontTest, SameHeightLeavesTheStyleAlone) {
  ResizeTo(1080);
  // A change made by someone else (the overlay, under the same lock) survives a same-size frame.
  ImGui::GetStyle().Alpha = 0.5f;
  ResizeTo(1080);
  ResizeTo(1085);  // still 16 pixels
  EXPECT_EQ(ImGui::GetStyle().Alpha, 0.5f);
  ResizeTo(1440);
  EXPECT_EQ(ImGui::GetStyle().Alpha, 1.0f);  // a real change starts from the base style again
}

}  // namespace
