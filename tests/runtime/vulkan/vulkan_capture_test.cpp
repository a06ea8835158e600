// Frame capture and the F4 dump on the software GPU, with scripted frames: targets filled by
// CPU uploads, the draw path's calls made by hand (CapStep, CaptureShaders, notes, lines).
// Pictures are opened with ImageMagick, the HLSL is compiled with glslangValidator.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/programs/keys.h"
#include "core/mem/mem.h"
#include "runtime/vulkan/capture/vulkan_capture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <algorithm>
#include <chrono>
#include <thread>

namespace vulkan_test {
namespace {

namespace fs = std::filesystem;

// Top half red, bottom half blue: a picture upside down is told at once.
uint32_t TopRed(uint32_t, uint32_t y, uint32_t h) { return y < h / 2 ? 0xFFFF0000u : 0xFF0000FFu; }

std::string Shell(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "?";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
    const int status = pclose(pipe);
    return status == 0 ? out : "failed: " + out;
}

class Capture : public Vulkan {
protected:
    void SetUp() override {
        Vulkan::SetUp();
        state_ = temp_->path() / ("state_" + std::to_string(++runs_));
        setenv("XDG_STATE_HOME", state_.c_str(), 1);
        unsetenv("XBE_CAPTURE_FRAMES");
    }
    fs::path CapFolder() const { return state_ / "Brackenport" / "cap"; }
    std::vector<fs::path> Folders() const {
        std::vector<fs::path> out;
        std::error_code error;
        for (const auto& e : fs::directory_iterator(CapFolder(), error)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    // A draw into front whose stage 0 samples a texture: its header is written at
    // holder.header (pixels at `pixels`, the guest format word `format`), and `image` is bound.
    struct SampledDraw {
        gpu::State state;
        gpu::DrawTextures textures;
        gpu::PsoKey key;
    };
    static std::unique_ptr<SampledDraw> Sampling(const GuestSurface& front,
                                                 const GuestSurface& holder, uint32_t pixels,
                                                 uint32_t format, gpu::Image& image,
                                                 VkImageView view) {
        const uint32_t words[5] = {1, pixels - 0x80000000u, 0, format, 0};
        std::memcpy(mem::Base() + holder.header, words, sizeof(words));
        auto draw = std::make_unique<SampledDraw>();
        draw->state.textures[0] = holder.header;
        draw->state.render_target = front.surface;
        draw->textures.images[0] = &image;
        draw->textures.views[0] = view;
        draw->textures.sampled = 1;
        gpu::ZeroKey(draw->key);
        return draw;
    }
    // One captured frame of `draws` such draws into front; its folder, or empty when there is
    // not exactly one.
    fs::path CapturedFrame(VulkanBackendProbe& b, const GuestSurface& front, const SampledDraw& d,
                           int draws) {
        gpu::g_capture = true;
        b.Present(front.surface);
        EXPECT_NE(b.capture_file, nullptr);
        for (int i = 0; i < draws; ++i) {
            b.CapStep(front.surface);
            b.CaptureDraw(d.state, 5, 3, d.key, d.textures);
            b.EndDrawCapture(gpu::Assembled{}, 5);
        }
        b.Present(front.surface);
        const std::vector<fs::path> folders = Folders();
        EXPECT_EQ(folders.size(), 1u);
        return folders.size() == 1 ? folders[0] : fs::path();
    }
    gpu::Target* Picture(VulkanBackendProbe& b, const GuestSurface& s) {
        gpu::Target* t = b.EnsureTarget(s.surface, false);
        if (t == nullptr) return nullptr;
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.width; ++x) s.Set(x, y, TopRed(x, y, s.height));
        gpu::MarkDirty(s.header);
        b.LatchCpuWrite(*t);
        b.UploadTarget(*t, s.surface);
        return t;
    }
    // Width, height and the colours of the top-left and bottom-left pixels, as ImageMagick
    // reads the file.
    static std::string Identify(const fs::path& bmp, uint32_t height) {
        return Shell("convert " + bmp.string() + " -format '%w %h %[pixel:p{0,0}] %[pixel:p{0," +
                     std::to_string(height - 1) + "}]' info:");
    }
    fs::path state_;
    static inline int runs_ = 0;
};

// With XBE_CAPTURE_VS=44 and XBE_CAPTURE_RT at the second surface's pixels (its own ctest):
// the targets are saved before each draw with that vertex shader or into that target, and
// before the first draw after such a run; other draws save nothing.
TEST_F(Capture, DrawsPickedByShaderOrTargetSaveTheTargetsBeforeThem) {
    const char* vs = std::getenv("XBE_CAPTURE_VS");
    const char* rt = std::getenv("XBE_CAPTURE_RT");
    if (vs == nullptr || rt == nullptr) GTEST_SKIP() << "runs with XBE_CAPTURE_VS and _RT set";
    ASSERT_EQ(std::strtoul(vs, nullptr, 16), 0x44u);
    VulkanBackendProbe& b = Start();
    const GuestSurface front = MakeSurface(64, 48);
    const GuestSurface picked = MakeSurface(32, 16);
    const GuestSurface drawn = MakeSurface(64, 48);
    ASSERT_EQ(picked.pixels, uint32_t(std::strtoul(rt, nullptr, 16)))
        << "XBE_CAPTURE_RT names no surface of this test";
    for (const GuestSurface* s : {&front, &picked, &drawn}) ASSERT_NE(Picture(b, *s), nullptr);
    gpu::g_capture = true;
    b.Present(front.surface);
    ASSERT_NE(b.capture_file, nullptr);
    // No geometry: each draw stops after the capture's look at it. A clear that names no
    // target moves the command count on between them.
    gpu::State state;
    const auto draw = [&](const GuestSurface& into, uint32_t vertex_shader) {
        state.render_target = into.surface;
        state.vertex_shader_handle = vertex_shader;
        b.Draw(state, 5, 0, 3, nullptr);
        b.Clear(state, 0, nullptr, 0, 0, 1, 0);
    };
    draw(drawn, 0x44);  // picked by its shader
    draw(drawn, 0x42);  // the first after a picked one
    draw(drawn, 0x42);  // nothing
    draw(picked, 0x42);  // picked by its target
    draw(drawn, 0x42);  // the first after a picked one
    b.Present(front.surface);
    ASSERT_EQ(b.capture_file, nullptr);

    const std::vector<fs::path> folders = Folders();
    ASSERT_EQ(folders.size(), 1u);
    std::vector<std::string> saved;
    for (const auto& e : fs::directory_iterator(folders[0])) {
        const std::string name = e.path().filename().string();
        if (name.find("_pre_") != std::string::npos) saved.push_back(name);
    }
    std::sort(saved.begin(), saved.end());
    char want[4][32];
    const uint32_t order[4] = {drawn.pixels, drawn.pixels, picked.pixels, drawn.pixels};
    for (int i = 0; i < 4; ++i) std::snprintf(want[i], sizeof(want[i]), "_pre_%08X.bmp", order[i]);
    ASSERT_EQ(saved.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(saved[i].substr(4), want[i]) << saved[i];
        const bool small = order[i] == picked.pixels;
        EXPECT_EQ(Identify(folders[0] / saved[i], small ? 16 : 48),
                  std::string(small ? "32 16" : "64 48") + " srgb(255,0,0) srgb(0,0,255)")
            << saved[i];
    }
}

TEST_F(Capture, AScriptedFrameLeavesItsLogPicturesAndShaders) {
    VulkanBackendProbe& b = Start();
    const GuestSurface front = MakeSurface(64, 48);
    const GuestSurface other = MakeSurface(32, 16);
    ASSERT_NE(Picture(b, front), nullptr);
    ASSERT_NE(Picture(b, other), nullptr);
    gpu::g_capture = true;
    gpu::g_capture = true;  // pressed twice before the present: one capture
    b.Present(front.surface);
    ASSERT_NE(b.capture_file, nullptr);
    EXPECT_EQ(b.Pictures(), 1u);
    // The frame: drawing into the other target, then into the front one.
    b.CapStep(other.surface);
    b.Note("drawing starts");
    // A clear of a small rectangle, away from the pixels the picture checks below read.
    auto clear = std::make_unique<gpu::State>();
    clear->render_target = other.surface;
    clear->viewport = {0, 0, other.width, other.height, 0, 1};
    const int32_t rect[4] = {10, 5, 12, 7};
    b.Clear(*clear, 1, reinterpret_cast<const uint8_t*>(rect), 0xF0, 0xFF102030, 1, 0x1A5);
    gpu::shaderlog::VertexEntry entry{};
    gpu::PixelKey pixel{};
    gpu::ZeroKey(pixel);
    gpu::DrawShaders shaders;
    shaders.vertex_id = 0x1122334455667788ull;
    shaders.pixel_id = 0x8877665544332211ull;
    b.CaptureShaders(entry, {}, shaders, pixel);
    b.CaptureShaders(entry, {}, shaders, pixel);  // the same shaders: written once
    b.CapStep(front.surface);  // drawing leaves the other target: its picture is saved
    b.Present(front.surface);
    EXPECT_EQ(b.capture_file, nullptr);
    EXPECT_NE(LogText().find("vulkan: frame captured to " + CapFolder().string()),
              std::string::npos);

    const std::vector<fs::path> folders = Folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("\\d{6}_0")))
        << folders[0];
    std::ifstream in(folders[0] / "frame.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    char clear_line[96];
    std::snprintf(clear_line, sizeof(clear_line),
                  "0000 clear rt %08X ds 00000000 flags F0 color FF102030 z 1\\.000 stencil A5",
                  other.surface.data);
    const std::vector<std::regex> formats = {
        std::regex("     note drawing starts"),
        std::regex(clear_line),
        std::regex("     vs_1122334455667788\\.hlsl"),
        std::regex("     ps_8877665544332211\\.hlsl"),
    };
    ASSERT_EQ(lines.size(), formats.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], formats[i])) << lines[i];

    // Pictures: the other target when drawing left it, the front target when the frame ended,
    // and the presented picture; each at its guest size, the right way up, named after the
    // commands before them (the clear).
    char other_name[32], front_name[32];
    std::snprintf(other_name, sizeof(other_name), "0001_%08X.bmp", other.pixels);
    std::snprintf(front_name, sizeof(front_name), "0001_%08X.bmp", front.pixels);
    const std::string red_blue = " srgb(255,0,0) srgb(0,0,255)";
    EXPECT_EQ(Identify(folders[0] / other_name, 16), "32 16" + red_blue);
    EXPECT_EQ(Identify(folders[0] / front_name, 48), "64 48" + red_blue);
    EXPECT_EQ(Identify(folders[0] / "final.bmp", 48), "64 48" + red_blue);
    size_t bmps = 0, hlsl = 0;
    for (const auto& e : fs::directory_iterator(folders[0])) {
        const std::string ext = e.path().extension().string();
        bmps += ext == ".bmp";
        if (ext != ".hlsl") continue;
        ++hlsl;
        const std::string stage = e.path().filename().string().substr(0, 2) == "vs" ? "vert"
                                                                                    : "frag";
        EXPECT_EQ(Shell("glslangValidator -D -V -S " + stage + " -e main -o /dev/null " +
                      e.path().string() + " >/dev/null && echo ok"),
                  "ok\n")
            << e.path();
    }
    EXPECT_EQ(bmps, 3u);
    EXPECT_EQ(hlsl, 2u);
}

TEST_F(Capture, ConsecutiveFramesAndFolderNames) {
    setenv("XBE_CAPTURE_FRAMES", "3", 1);
    VulkanBackendProbe& b = Start();
    const GuestSurface front = MakeSurface(40, 30);
    ASSERT_NE(Picture(b, front), nullptr);
    gpu::g_capture = true;
    for (int i = 0; i < 4; ++i) b.Present(front.surface);
    EXPECT_EQ(b.capture_file, nullptr);
    const std::vector<fs::path> folders = Folders();
    ASSERT_EQ(folders.size(), 3u);
    std::set<std::string> ends;
    for (const fs::path& f : folders) {
        ends.insert(f.filename().string().substr(7));
        EXPECT_TRUE(fs::exists(f / "final.bmp")) << f;
    }
    EXPECT_EQ(ends, (std::set<std::string>{"0", "1", "2"}));
    unsetenv("XBE_CAPTURE_FRAMES");

    // A name taken already, also by another thread at the same moment, gets "-2", "-3", ...
    std::vector<fs::path> made(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < made.size(); ++i)
        threads.emplace_back([&made, i] { made[i] = gpu::FreshDiagnosticsFolder("same", 0); });
    for (std::thread& t : threads) t.join();
    std::set<std::string> names;
    for (const fs::path& f : made) names.insert(f.filename().string());
    EXPECT_EQ(names.size(), made.size());
    EXPECT_TRUE(names.count("same") && names.count("same-2") && names.count("same-8"));
}

TEST_F(Capture, TheF4Dump) {
    VulkanBackendProbe& b = Start();
    const GuestSurface front = MakeSurface(48, 32);
    gpu::Target* t = Picture(b, front);
    ASSERT_NE(t, nullptr);
    gpu::g_record_dump = true;
    b.Present(front.surface);
    EXPECT_NE(LogText().find("interp: no pictures kept to save (XBE_INTERP_RECORD)"),
              std::string::npos);
    EXPECT_FALSE(gpu::g_record_dump);
    // Three pictures kept in a ring of two: the two newest are saved, oldest first.
    b.RecordShown(*t, {t->image, t->image}, {"a", "b"}, 2);
    b.RecordShown(*t, {t->image}, {"c"}, 2);
    gpu::g_record_dump = true;
    b.Present(front.surface);
    const std::vector<fs::path> folders = Folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("interp_\\d{6}")));
    std::ifstream in(folders[0] / "notes.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(std::regex_match(text, std::regex("0000\\.bmp: frame \\d+, picture 2 of 2: b\n"
                                                  "0001\\.bmp: frame \\d+, picture 1 of 1: c\n")))
        << text;
    EXPECT_EQ(Identify(folders[0] / "0001.bmp", 32), "48 32 srgb(255,0,0) srgb(0,0,255)");
    EXPECT_NE(LogText().find("interp: 2 pictures saved to"), std::string::npos);
}

// Ten draws sampling one mip-mapped texture: ten lines naming it, one saved picture of it and
// one picture per level decoded from guest memory.
TEST_F(Capture, DrawLinesAndTheTexturesTheySample) {
    VulkanBackendProbe& b = Start();
    const GuestSurface front = MakeSurface(40, 30);
    gpu::Target* t = Picture(b, front);
    ASSERT_NE(t, nullptr);
    // An 8 x 8 swizzled A8R8G8B8 texture with 4 levels, in guest memory of its own.
    const GuestSurface block = MakeSurface(64, 8);
    const uint32_t format = (2u << 4) | (0x06u << 8) | (4u << 16) | (3u << 20) | (3u << 24);
    for (uint32_t i = 0; i < 64 + 16 + 4 + 1; ++i) {
        const uint32_t texel = 0xFF00FF00u;
        std::memcpy(mem::Base() + block.pixels + i * 4, &texel, 4);
    }
    const auto sampled = Sampling(front, block, block.pixels, format, *t->image, t->image->view);
    const fs::path folder = CapturedFrame(b, front, *sampled, 10);
    ASSERT_FALSE(folder.empty());
    std::ifstream in(folder / "frame.txt");
    const std::regex draw("\\d{4} draw rt [0-9A-F]{8} ds 00000000 primitive 5 count 3 vs 00000000 "
                          "pipeline [0-9A-F]{16} \\| t0 [0-9A-F]{8} fmt 6 8x8");
    size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_TRUE(std::regex_match(line, draw)) << line;
    EXPECT_EQ(lines, 10u);
    char name[40];
    std::snprintf(name, sizeof(name), "tex_%08X.bmp", block.pixels);
    // Saved once, at the texture's size (the stand-in image, the front target, shrunk to it).
    EXPECT_EQ(Identify(folder / name, 8), "8 8 srgb(255,0,0) srgb(0,0,255)");
    for (uint32_t level = 0; level < 4; ++level) {
        std::snprintf(name, sizeof(name), "tex_%08X_m%u.bmp", block.pixels, level);
        const uint32_t side = 8 >> level;
        EXPECT_EQ(Identify(folder / name, side),
                  std::to_string(side) + " " + std::to_string(side) +
                      " srgb(0,255,0) srgb(0,255,0)")
            << name;
    }
    size_t saved = 0;
    for (const auto& e : fs::directory_iterator(folder))
        saved += e.path().filename().string().rfind("tex_", 0) == 0;
    EXPECT_EQ(saved, 5u);

    uint32_t w = 0, h = 0;
    EXPECT_FALSE(gpu::vkcapture::MipPicture(64, 0, w, h)) << "a level without a pitch";
    EXPECT_FALSE(gpu::vkcapture::MipPicture(16, 32, w, h));
    ASSERT_TRUE(gpu::vkcapture::MipPicture(64, 16, w, h));
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 4u);
}

// Depth and stencil cleared into a rectangle of a depth target's image.
void ClearDepth(VulkanBackendProbe& b, gpu::Target& t, uint32_t top, uint32_t bottom, uint32_t depth,
                uint32_t stencil) {
    b.WantOnly(nullptr, t.image);
    b.EnsureRendering();
    VkClearAttachment clear{};
    clear.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    clear.clearValue.depthStencil = {float(double(depth) / 16777215.0), stencil};
    const VkClearRect rect{{{0, int32_t(top)}, {t.host_width, bottom - top}}, 0, 1};
    vkCmdClearAttachments(b.cmd, 1, &clear, 1, &rect);
    b.WantOnly(nullptr, nullptr);
}

// Copies between surfaces (on the GPU, from plain memory, from an idle target), a depth copy and
// a depth buffer read as colour bytes each write their own numbered line; the GPU copy leaves
// the destination's picture and the depth bytes theirs.
TEST_F(Capture, CopiesAndDepthBytesWriteTheirLinesAndPictures) {
    VulkanBackendProbe& b = Start();
    const GuestSurface front = MakeSurface(64, 48), copy = MakeSurface(64, 48);
    const GuestSurface plain = MakeSurface(64, 48);
    gpu::Target* source = Picture(b, front);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(b.EnsureTarget(copy.surface, false), nullptr);
    const uint32_t depth_word = (0x2Eu << 8) | (2u << 4);  // linear D24S8
    GuestSurface z = MakeSurface(64, 32), z2 = MakeSurface(64, 32);
    z.surface.format = z2.surface.format = depth_word;
    gpu::Target* zt = b.EnsureTarget(z.surface, true);
    gpu::Target* zt2 = b.EnsureTarget(z2.surface, true);
    ASSERT_TRUE(zt != nullptr && zt2 != nullptr);
    ClearDepth(b, *zt, 0, zt->host_height / 2, 0x123456, 0x5A);
    ClearDepth(b, *zt, zt->host_height / 2, zt->host_height, 0x3C2B1A, 0xA5);
    gpu::g_capture = true;
    b.Present(front.surface);
    ASSERT_NE(b.capture_file, nullptr);

    source->drawn = true;
    b.Copy(front.surface, copy.surface, 0, 0, 0);
    b.Copy(plain.surface, copy.surface, 0, 0, 0);
    source->drawn = false;
    b.Copy(front.surface, copy.surface, 0, 0, 0);
    const VkPipeline pipeline = b.EnsureDepthCopyPipeline();
    ASSERT_NE(pipeline, VK_NULL_HANDLE);
    b.DrawDepthCopy(*zt, *zt2, pipeline);
    // A linear A8R8G8B8 texture over the first depth buffer's memory.
    const uint32_t words[5] = {1, z.surface.data, 0, (2u << 4) | 0x12u << 8, z.surface.size};
    std::memcpy(mem::Base() + z.header, words, sizeof words);
    gpu::State state;
    state.textures[0] = z.header;
    gpu::DrawTextures textures;
    b.BindStageTexturesAndTargets(state, textures, false);
    EXPECT_EQ(textures.stage[0].flags & 0x10, 0x10);
    b.Present(front.surface);
    ASSERT_EQ(b.capture_file, nullptr);

    const std::vector<fs::path> folders = Folders();
    ASSERT_EQ(folders.size(), 1u);
    std::ifstream in(folders[0] / "frame.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    char want[5][80];
    std::snprintf(want[0], 80, "0000 copy %08X target to %08X", front.surface.data,
                  copy.surface.data);
    std::snprintf(want[1], 80, "0001 copy %08X memory to %08X", plain.surface.data,
                  copy.surface.data);
    std::snprintf(want[2], 80, "0002 copy %08X idle target to %08X", front.surface.data,
                  copy.surface.data);
    std::snprintf(want[3], 80, "0003 depth copy %08X to %08X", z.pixels, z2.pixels);
    std::snprintf(want[4], 80, "0004 depth bytes %08X format 12", z.pixels);
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i], want[i]);

    // The GPU copy's destination as it was right after that copy: the front picture.
    char name[40];
    std::snprintf(name, sizeof(name), "0000_copy_%08X.bmp", copy.pixels);
    EXPECT_EQ(Identify(folders[0] / name, 48), "64 48 srgb(255,0,0) srgb(0,0,255)");
    std::snprintf(name, sizeof(name), "0001_copy_%08X.bmp", copy.pixels);
    EXPECT_FALSE(fs::exists(folders[0] / name)) << "memory copies leave no picture";
    // The bytes of (depth << 8 | stencil) read as A8R8G8B8, the top half above the bottom.
    std::snprintf(name, sizeof(name), "0004_zbytes_%08X_12.bmp", z.pixels);
    const std::string picture = Identify(folders[0] / name, 32);
    EXPECT_TRUE(std::regex_match(picture, std::regex("64 32 srgba?\\(52,86,90(,[0-9.]+)?\\) "
                                                     "srgba?\\(43,26,165(,[0-9.]+)?\\)")))
        << picture;
}

// A depth target sampled as a texture (its key holds its size, which is not the output's) is
// named a target on the draw's line and is not saved as a texture.
TEST_F(Capture, ASampledDepthTargetIsATarget) {
    VulkanBackendProbe& b = Start();
    const GuestSurface front = MakeSurface(40, 30);
    ASSERT_NE(Picture(b, front), nullptr);
    GuestSurface shadow = MakeSurface(8, 8);
    shadow.surface.format = (2u << 4) | (0x2Eu << 8);  // linear D24S8
    gpu::Target* depth = b.EnsureTarget(shadow.surface, true);
    ASSERT_NE(depth, nullptr);
    // The same memory as a swizzled 8 x 8 D24S8 texture of one level.
    const GuestSurface block = MakeSurface(64, 8);
    const uint32_t format = (2u << 4) | (0x2Au << 8) | (1u << 16) | (3u << 20) | (3u << 24);
    const auto sampled =
        Sampling(front, block, shadow.pixels, format, *depth->image, depth->image->depth_view);
    const fs::path folder = CapturedFrame(b, front, *sampled, 1);
    ASSERT_FALSE(folder.empty());
    std::ifstream in(folder / "frame.txt");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    char stage[48];
    std::snprintf(stage, sizeof(stage), " | t0 %08X fmt 2A 8x8 target", shadow.pixels);
    EXPECT_TRUE(line.size() >= std::strlen(stage) &&
                line.compare(line.size() - std::strlen(stage), std::string::npos, stage) == 0)
        << line;
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_NE(e.path().filename().string().rfind("tex_", 0), 0u) << e.path();
}

// XBE_CAPTURE_AFTER starts one capture that many seconds after the first present, and
// XBE_CAPTURE_FULL saves targets at the render scale. Both are read once, so ctest runs this
// test alone with them set (runtime_vulkan_capture_after); without them it does nothing.
TEST_F(Capture, TimedCaptureAtTheRenderScale) {
    const char* after = std::getenv("XBE_CAPTURE_AFTER");
    if (after == nullptr) GTEST_SKIP() << "runs with XBE_CAPTURE_AFTER set";
    app::Settings settings;
    settings.display_mode = 2;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.render_percent = 200;
    app::SetForTest(settings);
    VulkanBackendProbe& b = Start();
    const GuestSurface front = MakeSurface(40, 30);
    ASSERT_NE(Picture(b, front), nullptr);
    b.Present(front.surface);
    EXPECT_EQ(b.capture_file, nullptr);
    std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(after, nullptr)));
    b.Present(front.surface);  // starts the capture
    EXPECT_NE(b.capture_file, nullptr);
    b.Present(front.surface);  // finishes it
    b.Present(front.surface);  // and no second one starts
    EXPECT_EQ(b.capture_file, nullptr);
    EXPECT_EQ(gpu::testing::Count(LogText(), "capture: XBE_CAPTURE_AFTER="), 1u);
    const std::vector<fs::path> folders = Folders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(Identify(folders[0] / "final.bmp", 60), "80 60 srgb(255,0,0) srgb(0,0,255)");
}

}  // namespace
}  // namespace vulkan_test
