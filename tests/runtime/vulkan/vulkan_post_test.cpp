// Post-processing on the software GPU: the occlusion passes and the grade pass against numpy
// (post_oracle.py), SMAA on flat and aliased pictures against ImageMagick's anti-aliased
// drawing, the chain's images and switches, FinishFront and its trace, and a steady frame that
// allocates nothing. Pictures are scripted: CPU uploads into targets, depth as a float image.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_refusing_queue.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/hlsl/shading.h"
#include "core/mem/mem.h"
#include "runtime/vulkan/post/vulkan_fullscreen_vs.h"
#include "runtime/vulkan/post/vulkan_post_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vulkan_test {
namespace {

namespace fs = std::filesystem;

class Post : public Vulkan {
protected:
    VulkanBackendProbe& StartWith(app::Settings settings) {
        settings.display_mode = 2;
        settings.width = kWidth;
        settings.height = kHeight;
        app::SetForTest(settings);
        return Start();
    }
    static void Set(app::Settings settings) {
        settings.display_mode = 2;
        settings.width = kWidth;
        settings.height = kHeight;
        app::SetForTest(settings);
    }
    // A colour target whose pixels the CPU wrote (B, G, R, A of colour(x, y)).
    template <class F>
    gpu::Target* Picture(VulkanBackendProbe& b, uint32_t w, uint32_t h, F colour) {
        const GuestSurface s = MakeSurface(w, h);
        gpu::Target* t = b.EnsureTarget(s.surface, false);
        if (t == nullptr) return nullptr;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) s.Set(x, y, colour(x, y));
        gpu::MarkDirty(s.header);
        EXPECT_TRUE(b.LatchCpuWrite(*t));
        b.UploadTarget(*t, s.surface);
        return t;
    }
    // A float picture standing in for a depth buffer (sampled through its only view).
    static std::shared_ptr<gpu::Image> FloatImage(VulkanBackendProbe& b, uint32_t w, uint32_t h,
                                                  const std::vector<float>& values) {
        gpu::ImageSpec spec;
        spec.format = VK_FORMAT_R32_SFLOAT;
        spec.width = w;
        spec.height = h;
        spec.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        std::shared_ptr<gpu::Image> image = b.NewImage(spec);
        if (!image) return nullptr;
        const gpu::Alloc at = b.Upload(values.size() * 4, 16);
        if (!at) return nullptr;
        std::memcpy(at.host, values.data(), values.size() * 4);
        b.Transition(*image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkBufferImageCopy copy{};
        copy.bufferOffset = at.offset;
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {w, h, 1};
        vkCmdCopyBufferToImage(b.cmd, at.buffer, image->image,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
        return image;
    }
    static std::vector<uint8_t> Pixels(VulkanBackendProbe& b, gpu::Image& image) {
        return ReadBack(b, image, 0, 0, {image.width, image.height, 1},
                        uint64_t(image.width) * image.height * 4);
    }
    // The texels of an image that is only sampled, loaded by a pass into one that can be read.
    static std::vector<uint8_t> Loaded(VulkanBackendProbe& b, const gpu::Image& image) {
        static const char kLoad[] =
            "Texture2D<float4> source : register(t0);\n" FULL_SCREEN_VS
            "float4 load(VsOut i) : SV_Target { return source.Load(int3(i.pos.xy, 0)); }\n";
        gpu::ImageSpec spec;
        spec.format = VK_FORMAT_B8G8R8A8_UNORM;
        spec.width = image.width;
        spec.height = image.height;
        spec.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        const std::shared_ptr<gpu::Image> copy = b.NewImage(spec);
        if (!copy) return {};
        const float none[4] = {};
        b.Pass(kLoad, "load", VK_FORMAT_B8G8R8A8_UNORM, *copy, image.width, image.height,
               {image.view, VK_NULL_HANDLE, VK_NULL_HANDLE}, none, 4);
        return Pixels(b, *copy);
    }
    static void Save(const fs::path& file, const void* data, size_t bytes) {
        std::ofstream out(file, std::ios::binary);
        out.write(static_cast<const char*>(data), std::streamsize(bytes));
    }
    // Runs the numpy oracle over the folder; its report goes into the failure message.
    static ::testing::AssertionResult Oracle(const fs::path& folder) {
        const std::string command = std::string("/usr/bin/python3 ") + VARROW_SOURCE_DIR +
                                    "/tests/runtime/vulkan/post_oracle.py " + folder.string() +
                                    " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return ::testing::AssertionFailure() << "no python3";
        std::string output;
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
        const int status = pclose(pipe);
        if (status != 0) return ::testing::AssertionFailure() << output;
        std::printf("%s", output.c_str());  // each stage's largest difference
        return ::testing::AssertionSuccess() << output;
    }
    fs::path Folder(const char* name) const {
        const fs::path folder = temp_->path() / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        return folder;
    }
};

// A tilted floor 40 to 60 units away with a box standing on it 10 units nearer: the floor
// around the box's foot is occluded. Depth values as a perspective of near 1, far 1000 gives.
constexpr float kNear = 1, kFar = 1000;
constexpr float kA = -kFar / (kFar - kNear);  // depth = -kA + kB / w
constexpr float kB = kA * kNear;

float DepthOf(float w) { return -kA + kB / w; }

TEST_F(Post, OcclusionBlurAndApplyMatchNumpy) {
    app::Settings settings;
    settings.ambient_occlusion = 80;
    settings.ambient_occlusion_radius = 10;
    VulkanBackendProbe& b = StartWith(settings);
    constexpr uint32_t w = 96, h = 64;
    gpu::Target* t = Picture(b, w, h, [](uint32_t x, uint32_t y) {
        return 0xFF000000u | (x * 2) << 16 | (y * 3) << 8 | ((x + y) & 0xFF);
    });
    ASSERT_NE(t, nullptr);
    std::vector<float> depth(w * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            float view = 40 + 20 * float(y) / h;
            if (x >= 30 && x < 60 && y >= 20 && y < 44) view -= 10;
            if (y < 4) view = 0;  // sky: the far plane
            depth[y * w + x] = y < 4 ? 1.0f : DepthOf(view);
        }
    }
    std::shared_ptr<gpu::Image> z = FloatImage(b, w, h, depth);
    ASSERT_TRUE(z);
    const float f = 1.5f, aspect = float(w) / h;
    const float constants[20] = {1.0f / w, 1.0f / h, 10, 0.8f,
                                 float(w), float(h), -kA, kB,
                                 w / 2.0f, -(h / 2.0f), w / 2.0f, h / 2.0f,
                                 f / aspect, 0, 0, 0,
                                 f, 0, 0, 0};
    const std::vector<uint8_t> colour = Pixels(b, *t->image);
    b.OcclusionPasses(*t, *z, 0, constants);
    ASSERT_TRUE(b.ao_half1 && b.ao_half2 && b.ao_copy);
    EXPECT_EQ(b.ao_half1->width, w / 2);
    const std::vector<uint8_t> applied = Pixels(b, *t->image);
    const std::vector<uint8_t> blury = Pixels(b, *b.ao_half1);
    const std::vector<uint8_t> blurx = Pixels(b, *b.ao_half2);
    // The occlusion pass alone, once more into the second half-size image.
    b.ToSampled(*z);
    b.Pass(gpu::kOcclusionHlsl, "occlusion", VK_FORMAT_B8G8R8A8_UNORM, *b.ao_half2, w / 2,
           h / 2, {z->view, z->view, VK_NULL_HANDLE}, constants, 20);
    const std::vector<uint8_t> occlusion = Pixels(b, *b.ao_half2);
    size_t occluded = 0;
    for (size_t i = 2; i < occlusion.size(); i += 4) occluded += occlusion[i] < 250;
    EXPECT_GT(occluded, 20u) << "the box's foot is occluded";

    const fs::path folder = Folder("occlusion");
    Save(folder / "depth.f32", depth.data(), depth.size() * 4);
    Save(folder / "colour.bgra", colour.data(), colour.size());
    Save(folder / "occlusion.bgra", occlusion.data(), occlusion.size());
    Save(folder / "blurx.bgra", blurx.data(), blurx.size());
    Save(folder / "blury.bgra", blury.data(), blury.size());
    Save(folder / "apply.bgra", applied.data(), applied.size());
    std::ofstream params(folder / "params.txt");
    params << "occlusion 1\nsize " << w << " " << h << "\n";
    const char* names[5] = {"px", "frame", "vp", "pr", "pr2"};
    for (int i = 0; i < 5; ++i) {
        params << names[i];
        for (int k = 0; k < 4; ++k) params << " " << constants[i * 4 + k];
        params << "\n";
    }
    params.close();
    EXPECT_TRUE(Oracle(folder));
}

TEST_F(Post, GradeMatchesNumpyAndItsGrainFollowsThePresentCounter) {
    app::Settings settings;
    settings.film_grain = 50;
    settings.chromatic_aberration = 70;
    VulkanBackendProbe& b = StartWith(settings);
    constexpr uint32_t w = 80, h = 50;
    const auto pattern = [](uint32_t x, uint32_t y) {
        return 0xFF000000u | (x * 3) << 16 | ((y * 5) & 0xFF) << 8 | ((x * y) & 0xFF);
    };
    gpu::Target* t = Picture(b, w, h, pattern);
    ASSERT_NE(t, nullptr);
    const std::vector<uint8_t> in = Pixels(b, *t->image);
    b.presents = 5;
    b.ApplyPost(*t);
    ASSERT_TRUE(b.post_copy);
    EXPECT_FALSE(b.smaa_edges) << "only the copy is made without SMAA";
    const std::vector<uint8_t> out5 = Pixels(b, *t->image);
    const fs::path folder = Folder("grade");
    Save(folder / "grade_in.bgra", in.data(), in.size());
    Save(folder / "grade_out.bgra", out5.data(), out5.size());
    std::ofstream(folder / "params.txt") << "grade 0.7 0.5 5\nsize " << w << " " << h << "\n";
    EXPECT_TRUE(Oracle(folder));
    EXPECT_NE(out5, in);

    // The same picture graded at other present counts: 1029 repeats 5, 6 differs.
    const auto graded = [&](uint64_t presents) {
        gpu::Target* again = Picture(b, w, h, pattern);
        b.post_applied = b.occlusion_applied = false;
        b.presents = presents;
        b.ApplyPost(*again);
        return Pixels(b, *again->image);
    };
    EXPECT_EQ(graded(1029), out5);
    EXPECT_NE(graded(6), out5);
}

// Reads a BGRA raw picture that ImageMagick drew.
std::vector<uint8_t> Draw(const std::string& options, uint32_t w, uint32_t h,
                          const fs::path& file) {
    const std::string command = "convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                                " xc:black " + options + " -depth 8 bgra:" + file.string();
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

double Rmse(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++n;
    }
    return std::sqrt(sum / double(n));
}

TEST_F(Post, SmaaLeavesFlatPicturesAndSmoothsAliasedEdges) {
    app::Settings settings;
    settings.smaa = true;
    VulkanBackendProbe& b = StartWith(settings);
    constexpr uint32_t w = 128, h = 96;
    {
        gpu::Target* t = Picture(b, w, h, [](uint32_t, uint32_t) { return 0xFF4080C0u; });
        ASSERT_NE(t, nullptr);
        const std::vector<uint8_t> before = Pixels(b, *t->image);
        b.ApplyPost(*t);
        EXPECT_STREQ(b.post_status, "drawn");
        EXPECT_TRUE(b.post_copy && b.smaa_output && b.smaa_edges && b.smaa_weights)
            << "four post images with SMAA";
        EXPECT_EQ(Pixels(b, *t->image), before);
    }
    const fs::path folder = Folder("smaa");
    const std::string polygon = "-fill white -draw \"polygon 10,80 60,8 120,40 70,90\"";
    const std::vector<uint8_t> aliased = Draw("+antialias " + polygon, w, h, folder / "a.bgra");
    const std::vector<uint8_t> smooth = Draw(polygon, w, h, folder / "s.bgra");
    ASSERT_EQ(aliased.size(), w * h * 4);
    ASSERT_EQ(smooth.size(), w * h * 4);
    b.post_applied = b.occlusion_applied = false;
    gpu::Target* t = Picture(b, w, h, [&](uint32_t x, uint32_t y) {
        uint32_t v = 0;
        std::memcpy(&v, &aliased[(y * w + x) * 4], 4);
        return v | 0xFF000000u;
    });
    ASSERT_NE(t, nullptr);
    b.ApplyPost(*t);
    const std::vector<uint8_t> out = Pixels(b, *t->image);
    const std::vector<uint8_t> weights = Pixels(b, *b.smaa_weights);
    size_t weighted = 0;
    for (const uint8_t v : weights) weighted += v != 0;
    EXPECT_GT(weighted, 50u) << "blending weights were found";
    const double before = Rmse(aliased, smooth), after = Rmse(out, smooth);
    EXPECT_LT(after, before * 0.9) << "RMSE to the anti-aliased drawing: " << before << " -> "
                                   << after;
    std::printf("SMAA: RMSE to ImageMagick's anti-aliased polygon %.2f -> %.2f\n", before, after);
}


// SMAA is on from the first frame, and the queue refuses the command buffer that fills the
// area and search tables: they are filled again in the next one. Every later frame finds the
// blending weights of an aliased edge, the same as with tables made afresh in work the queue
// took, and every table texel is opaque with blue 0, as the tables' conversion makes them.
TEST_F(Post, SmaaTablesWhoseFillTheQueueRefusedAreFilledAgain) {
    app::Settings settings;
    settings.smaa = true;
    VulkanBackendProbe& b = StartWith(settings);
    constexpr uint32_t w = 128, h = 96;
    // A white half-plane under a shallow line: a staircase of long aliased steps.
    const auto edge = [](uint32_t x, uint32_t y) {
        return 5 * y > 2 * x + 100 ? 0xFFFFFFFFu : 0xFF000000u;
    };
    const auto weights = [&] {
        b.post_applied = b.occlusion_applied = false;
        gpu::Target* t = Picture(b, w, h, edge);
        if (t == nullptr) return std::vector<uint8_t>{};
        b.ApplyPost(*t);
        EXPECT_STREQ(b.post_status, "drawn");
        return Pixels(b, *b.smaa_weights);
    };
    ASSERT_EQ(b.timeline_value, 0u) << "nothing was submitted before";
    {
        RefusingQueue refusing;
        gpu::Target* t = Picture(b, w, h, edge);
        ASSERT_NE(t, nullptr);
        b.ApplyPost(*t);
        ASSERT_TRUE(b.smaa_area && b.smaa_search) << "the tables are made at the first use";
        b.Flush();
        ASSERT_GE(refusing.refused(), 1) << "the fault landed";
    }
    std::vector<std::vector<uint8_t>> later;
    for (int frame = 0; frame < 3; ++frame) later.push_back(weights());
    const auto weighted = [](const std::vector<uint8_t>& bytes) {
        return std::count_if(bytes.begin(), bytes.end(), [](uint8_t v) { return v != 0; });
    };
    const std::vector<uint8_t> area = Loaded(b, *b.smaa_area);
    const std::vector<uint8_t> search = Loaded(b, *b.smaa_search);
    ASSERT_EQ(area.size(), 160u * 560 * 4);
    ASSERT_EQ(search.size(), 64u * 16 * 4);
    for (const std::vector<uint8_t>* table : {&area, &search}) {
        size_t wrong = 0;
        for (size_t i = 0; i < table->size(); i += 4)
            wrong += (*table)[i] != 0 || (*table)[i + 3] != 255;
        EXPECT_EQ(wrong, 0u) << (table == &area ? "area" : "search");
    }
    // The control: tables made again from nothing, in work the queue takes.
    b.smaa_area.reset();
    b.smaa_search.reset();
    const std::vector<uint8_t> control = weights();
    EXPECT_GT(weighted(control), 50) << "the control finds blending weights";
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(weighted(later[frame]), weighted(control)) << "frame " << frame;
        EXPECT_TRUE(later[frame] == control) << "frame " << frame;
    }
}

// The front picture with each switch: what FinishFront applies, which images the chain keeps,
// and the trace's description of it.
TEST_F(Post, FinishFrontAppliesWhatIsSwitchedOnAndTracesIt) {
    setenv("XBE_POST_TRACE", "1", 1);  // read once, at the first FinishFront of the process
    VulkanBackendProbe& b = StartWith(app::Settings{});
    constexpr uint32_t w = 64, h = 40;
    gpu::Target* t = Picture(b, w, h, [](uint32_t x, uint32_t y) {
        return 0xFF000000u | (x * 4) << 16 | (y * 6) << 8;
    });
    ASSERT_NE(t, nullptr);
    const std::vector<uint8_t> original = Pixels(b, *t->image);
    // A line is logged only when it differs from the last one logged.
    struct Case {
        const char* what;
        bool smaa;
        uint32_t grain, occlusion;
        bool view_constants;
        const char* trace;  // null: the same line as before, not logged
        bool copy, smaa_images;  // the chain's images afterwards
    };
    const Case cases[] = {
        {"everything off", false, 0, 0, false, "effects off 3D on the front 1", false, false},
        {"occlusion without view constants", false, 0, 60, false, nullptr, false, false},
        {"occlusion with view constants", false, 0, 60, true,
         "applied at the front buffer, drawn 3D on the front 1", false, false},
        {"grain", false, 50, 0, false, nullptr, true, false},
        {"smaa", true, 0, 0, false, nullptr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app::Settings settings;
        settings.smaa = c.smaa;
        settings.film_grain = c.grain;
        settings.ambient_occlusion = c.occlusion;
        Set(settings);
        gpu::g_view_constants.viewport_scale = c.view_constants ? 90 : -1;
        b.scene_target = t->address;
        b.presents += 1;
        const size_t lines_before = gpu::testing::Count(LogText(), "post: picture");
        b.FinishFront(*t);
        EXPECT_EQ(t->image->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        EXPECT_EQ(b.scene_target, 0u);
        EXPECT_FALSE(b.post_applied);
        const std::string log = LogText();
        EXPECT_EQ(gpu::testing::Count(log, "post: picture"), lines_before + (c.trace ? 1 : 0));
        if (c.trace != nullptr) {
            const std::string want = "post: picture " + std::to_string(b.presents) + ", " + c.trace;
            EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
        }
        EXPECT_EQ(bool(b.post_copy), c.copy);
        EXPECT_EQ(bool(b.smaa_edges), c.smaa_images);
        EXPECT_EQ(bool(b.smaa_output), c.smaa_images);
        EXPECT_EQ(bool(b.smaa_weights), c.smaa_images);
        if (!c.copy) EXPECT_EQ(Pixels(b, *t->image), original) << "nothing drew into it";
    }
    gpu::g_view_constants.viewport_scale = -1;
    // No 3D this frame: the trace names the output's size, where 3D is looked for, not the
    // front's.
    b.FinishFront(*t);
    EXPECT_NE(LogText().find("not applied: no 3D on a " + std::to_string(kWidth) + "x" +
                             std::to_string(kHeight) + " target 3D on the front 0"),
              std::string::npos);
}

// With every effect on, a frame after the first makes no image, buffer or pipeline.
TEST_F(Post, ASteadyFrameAllocatesNothing) {
    app::Settings settings;
    settings.smaa = true;
    settings.film_grain = 30;
    settings.chromatic_aberration = 30;
    VulkanBackendProbe& b = StartWith(settings);
    gpu::Target* t = Picture(b, 96, 72, [](uint32_t x, uint32_t y) {
        return ((x / 8 + y / 8) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
    });
    ASSERT_NE(t, nullptr);
    const auto frame = [&] {
        b.scene_target = t->address;
        b.FinishFront(*t);
        b.Flush();
        VmaTotalStatistics stats{};
        vmaCalculateStatistics(b.allocator, &stats);
        return std::make_pair(stats.total.statistics.allocationCount,
                              b.fullscreen_pipelines.size());
    };
    frame();
    const auto second = frame();
    const gpu::Image* copy = b.post_copy.get();
    EXPECT_EQ(frame(), second);
    EXPECT_EQ(frame(), second);
    EXPECT_EQ(b.post_copy.get(), copy);
}

// The occlusion reached through the scene's targets: it runs only with a finite positive depth
// maximum, marks the colour target drawn with its single-sample image newer, and sizes its
// half-size images by rounding up.
TEST_F(Post, OcclusionThroughTheSceneTargets) {
    app::Settings settings;
    settings.ambient_occlusion = 50;
    VulkanBackendProbe& b = StartWith(settings);
    const GuestSurface colour_surface = MakeSurface(1281, 721);
    const GuestSurface depth_surface = MakeSurface(1281, 721);
    gpu::Target* colour = b.EnsureTarget(colour_surface.surface, false);
    gpu::Target* depth = b.EnsureTarget(depth_surface.surface, true);
    ASSERT_TRUE(colour && depth);
    ASSERT_NE(depth->image->depth_view, VK_NULL_HANDLE);
    const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.001f, -1.001f, 0, 0, -1, 0};
    const float viewport[8] = {640, -360, 1, 1, 640, 360, 0, 0};
    const float inf = std::numeric_limits<float>::infinity();
    for (const float depth_max : {std::nanf(""), inf, 0.0f, -1.0f, 1.0f}) {
        SCOPED_TRACE(depth_max);
        if (b.ao_copy) b.Slot().retired.push_back(std::move(b.ao_copy));
        colour->drawn = false;
        colour->single_newer = false;
        b.scene_target = colour->address;
        b.view_known = true;
        b.scene_view.colour = colour_surface.surface;
        b.scene_view.depth = depth_surface.surface;
        b.scene_view.depth_max = depth_max;
        std::copy(projection, projection + 16, b.scene_view.projection);
        std::copy(viewport, viewport + 8, b.scene_view.viewport);
        b.occlusion_applied = false;
        b.ApplyOcclusion();
        EXPECT_TRUE(b.occlusion_applied);
        const bool ran = depth_max == 1.0f;
        EXPECT_EQ(bool(b.ao_copy), ran);
        EXPECT_EQ(colour->drawn, ran);
        EXPECT_EQ(colour->single_newer, ran);
    }
    ASSERT_TRUE(b.ao_half1 && b.ao_half2);
    EXPECT_EQ(b.ao_half1->width, 641u);
    EXPECT_EQ(b.ao_half1->height, 361u);
    EXPECT_EQ(b.ao_half2->width, 641u);
    b.Flush();
}

// The n-th graphics pipeline asked for from now cannot be made (through volk's function
// pointer), as a driver out of memory refuses it; the refusals are counted.
class RefusingPipeline {
public:
    explicit RefusingPipeline(int nth) {
        real_ = vkCreateGraphicsPipelines;
        until_ = nth;
        refused_ = 0;
        vkCreateGraphicsPipelines = &Create;
    }
    ~RefusingPipeline() { vkCreateGraphicsPipelines = real_; }
    RefusingPipeline(const RefusingPipeline&) = delete;
    RefusingPipeline& operator=(const RefusingPipeline&) = delete;
    int refused() const { return refused_; }

private:
    static VkResult VKAPI_PTR Create(VkDevice device, VkPipelineCache cache, uint32_t count,
                                     const VkGraphicsPipelineCreateInfo* infos,
                                     const VkAllocationCallbacks* allocator,
                                     VkPipeline* pipelines) {
        if (--until_ == 0) {
            for (uint32_t i = 0; i < count; ++i) pipelines[i] = VK_NULL_HANDLE;
            ++refused_;
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        return real_(device, cache, count, infos, allocator, pipelines);
    }
    static inline PFN_vkCreateGraphicsPipelines real_ = nullptr;
    static inline int until_ = 0;
    static inline int refused_ = 0;
};

// A pass whose pipeline cannot be made draws nothing: the passes after it would read its
// unwritten image, so the chain stops there, the picture stays as it was, the status says so
// and one line is logged. The same for the occlusion's passes, and a depth buffer whose bytes
// could not be drawn is not sampled from its unwritten image.
TEST_F(Post, APassThatCannotBeDrawnLeavesThePictureAsItWas) {
    constexpr uint32_t w = 64, h = 40;
    const auto pattern = [](uint32_t x, uint32_t y) {
        return 0xFF000000u | (x * 4) << 16 | (y * 6) << 8 | 0x80u;
    };
    {
        SCOPED_TRACE("SMAA blend before the grade");
        app::Settings settings;
        settings.smaa = true;
        settings.film_grain = 50;
        VulkanBackendProbe& b = StartWith(settings);
        gpu::Target* t = Picture(b, w, h, pattern);
        ASSERT_NE(t, nullptr);
        const std::vector<uint8_t> before = Pixels(b, *t->image);
        {
            RefusingPipeline refusing(3);  // edges, weights, blend
            b.ApplyPost(*t);
            ASSERT_EQ(refusing.refused(), 1) << "the fault landed";
        }
        EXPECT_EQ(Pixels(b, *t->image), before);
        EXPECT_STREQ(b.post_status, "stopped: a pass could not be drawn");
        EXPECT_EQ(gpu::testing::Count(LogText(), "vulkan: the SMAA blend pass of the effects "
                                                 "could not be drawn"),
                  1u);
        backend_.reset();
    }
    {
        SCOPED_TRACE("occlusion before its blurs and apply");
        app::Settings settings;
        settings.ambient_occlusion = 50;
        VulkanBackendProbe& b = StartWith(settings);
        const GuestSurface colour_surface = MakeSurface(w, h);
        const GuestSurface depth_surface = MakeSurface(w, h);
        gpu::Target* colour = b.EnsureTarget(colour_surface.surface, false);
        gpu::Target* depth = b.EnsureTarget(depth_surface.surface, true);
        ASSERT_TRUE(colour && depth);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) colour_surface.Set(x, y, pattern(x, y));
        gpu::MarkDirty(colour_surface.header);
        ASSERT_TRUE(b.LatchCpuWrite(*colour));
        b.UploadTarget(*colour, colour_surface.surface);
        const std::vector<uint8_t> before = Pixels(b, *colour->image);
        const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.001f, -1.001f, 0, 0, -1, 0};
        const float viewport[8] = {32, -20, 1, 1, 32, 20, 0, 0};
        b.scene_target = colour->address;
        b.view_known = true;
        b.scene_view.colour = colour_surface.surface;
        b.scene_view.depth = depth_surface.surface;
        b.scene_view.depth_max = 1.0f;
        std::copy(projection, projection + 16, b.scene_view.projection);
        std::copy(viewport, viewport + 8, b.scene_view.viewport);
        colour->drawn = false;
        {
            RefusingPipeline refusing(1);  // occlusion
            b.ApplyOcclusion();
            ASSERT_EQ(refusing.refused(), 1) << "the fault landed";
        }
        ASSERT_TRUE(b.ao_copy) << "the passes were reached";
        EXPECT_EQ(Pixels(b, *colour->image), before);
        EXPECT_FALSE(colour->drawn) << "the picture is guest memory's still";
        EXPECT_EQ(gpu::testing::Count(LogText(), "vulkan: the occlusion pass of the ambient "
                                                 "occlusion could not be drawn"),
                  1u);
        backend_.reset();
    }
    {
        SCOPED_TRACE("depth bytes");
        VulkanBackendProbe& b = StartWith(app::Settings{});
        GuestSurface z = MakeSurface(w, h);
        z.surface.format = (0x2Eu << 8) | (2u << 4);  // linear D24S8
        gpu::Target* zt = b.EnsureTarget(z.surface, true);
        ASSERT_NE(zt, nullptr);
        // A linear A8R8G8B8 texture over the depth buffer's memory.
        const uint32_t words[5] = {1, z.surface.data, 0, (2u << 4) | 0x12u << 8, z.surface.size};
        std::memcpy(mem::Base() + z.header, words, sizeof words);
        gpu::State state;
        state.textures[0] = z.header;
        gpu::DrawTextures textures;
        {
            RefusingPipeline refusing(1);
            b.BindStageTexturesAndTargets(state, textures, false);
            ASSERT_EQ(refusing.refused(), 1) << "the fault landed";
        }
        EXPECT_EQ(textures.stage[0].flags & 0x10, 0x10) << "read as the depth buffer's bytes";
        ASSERT_TRUE(zt->depth_bytes);
        EXPECT_NE(textures.views[0], zt->depth_bytes->view) << "its unwritten image is sampled";
        EXPECT_EQ(gpu::testing::Count(LogText(), "could not be drawn, the stage samples nothing"),
                  1u);
        b.Flush();
    }
}

}  // namespace
}  // namespace vulkan_test
