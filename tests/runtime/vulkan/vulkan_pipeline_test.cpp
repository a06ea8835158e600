// Shaders and pipelines on lavapipe with the validation layer watching: a table of pipeline keys
// (every blend, compare and stencil row, wire frame, points, patches, depth only) is made
// without a message; keys the device cannot make are refused before any Vulkan call; blend,
// depth-compare and stencil pictures drawn into an image of the test's own match a CPU formula
// of the guest's meaning; compiles and pipelines are made once per hash.
#include "tests/runtime/vulkan/vulkan_fixture.h"

#include "core/gpu/records/hash.h"
#include "core/gpu/hlsl/hlsl_extra.h"
#include "core/gpu/hlsl/hlsl_pixel.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/records/methods.h"
#include "core/gpu/hlsl/hlsl_skeleton.h"
#include "core/gpu/records/perf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

using gpu::testing::LogText;
using gpu::VulkanBackend;
using gpu::VulkanBackendProbe;
using vulkan_test::Vulkan;

// A vertex stage that passes attribute 0 as the position and attribute 1 as the colour, into
// the stage record every generated shader shares (so the point and patch stages fit after it).
std::string VertexText() {
    return std::string("struct In {\n    [[vk::location(0)]] float4 p : POSITION;\n"
                       "    [[vk::location(1)]] float4 c : COLOR;\n};\n"
                       "struct Stage {\n    float4 pos : SV_Position;\n") +
           gpu::kHlslInterpolants +
           "};\nStage main(In i) {\n    Stage o = (Stage)0;\n    o.pos = i.p;\n"
           "    o.d0 = i.c;\n    return o;\n}\n";
}

std::string PixelText() {
    return std::string("struct Stage {\n    float4 pos : SV_Position;\n") +
           gpu::kHlslInterpolants +
           "};\nfloat4 main(Stage i) : SV_Target {\n    return i.d0;\n}\n";
}

// A triangle list key over two float4 attributes of stream 0 (position, colour), with a colour
// and a depth target, nothing tested or blended, all channels written.
gpu::PsoKey BaseKey(uint64_t vertex, uint64_t pixel) {
    // ZeroKey runs first so every byte not set below, padding included, is zero. The cache hashes
    // the key as raw bytes (Hash(&bad, sizeof bad, ...)), so a stray byte would make two equal
    // keys hash differently.
    gpu::PsoKey key;
    gpu::ZeroKey(key);
    key.vertex_source = vertex;
    key.pixel_source = pixel;
    // Bit n of the mask turns on attributes[n]. 0b11 turns on position (0) and colour (1).
    key.attribute_mask = 0b11;
    // An attribute word holds the format in its low byte (2 is the float4 of the base key), the
    // stream from bit 8 and the byte offset from bit 16. Position is stream 0 at offset 0.
    key.attributes[0] = 2;
    // Colour starts 16 bytes in, right after the four-float position. This matches the 32-byte
    // stride and vertex layout DrawFrame uploads.
    key.attributes[1] = 2 | (16u << 16);
    // In this file class 0 adds the point stage, 3 adds the patch stages and 1 is used for lines,
    // so 2 keeps the plain vertex and pixel pair.
    key.primitive_class = 2;
    key.colour_bound = 1;
    key.depth_bound = 1;
    // TheKeyOfADraw shows BuildPipelineKey writing 87 for a B8G8R8A8_UNORM colour target, the
    // format MakeTarget uses.
    key.colour_format = 87;
    key.colour_write_mask = 0xF;
    // 0x207 falls to GuestCompare's default, which always passes. A case that only turns a test on
    // therefore still keeps every fragment.
    key.depth_compare = 0x207;
    key.stencil_compare = 0x207;
    // Full masks, so the stencil compare and write see all eight bits unless a case narrows them.
    key.stencil_compare_mask = 0xFF;
    key.stencil_write_mask = 0xFF;
    // One sample. The refusal test shows lavapipe draws only 1 or 4.
    key.samples = 1;
    return key;
}

// Every factor code GuestFactor treats, plus 1, which falls to its default of one. The table and
// blend tests pair these as source and destination.
constexpr uint32_t kFactors[] = {0,     1,     0x300, 0x301, 0x302,  0x303,  0x304,  0x305,
                                 0x306, 0x307, 0x308, 0x8001, 0x8002, 0x8003, 0x8004};
// By GuestBlend, 0x8007 takes the minimum, 0x8008 the maximum, and 0x800A and 0x800B subtract one
// way and the other. 0x8006 and 0x8009 add.
constexpr uint32_t kEquations[] = {0x8006, 0x8007, 0x8008, 0x8009, 0x800A, 0x800B};
// GuestStencilOp's cases for these codes: 0 zeroes, 0x1E00 keeps (its default), 0x1E01 stores the
// reference, 0x1E02 and 0x1E03 step and stop at 255 and 0, 0x150A inverts, and 0x8507 and 0x8508
// step and wrap.
constexpr uint32_t kStencilOps[] = {0, 0x1E00, 0x1E01, 0x1E02, 0x1E03, 0x150A, 0x8507, 0x8508};

// Shaders must run before Make or Key, because both read the SPIR-V pointers and source hashes it
// fills.
class Pipelines : public Vulkan {
protected:
    // Compile hands back a pointer into the backend's compile cache and writes the source hash to
    // its last argument. Only the vertex and pixel hashes feed the key.
    void Shaders(VulkanBackendProbe& b) {
        uint64_t ignored = 0;
        vertex_ = b.Compile(VertexText(), "main", "vs_5_0", vertex_hash_);
        pixel_ = b.Compile(PixelText(), "main", "ps_5_0", pixel_hash_);
        geometry_ = b.Compile(gpu::PointHlsl(), "main", "gs_5_0", ignored);
        // One tessellation text holds both entries. Compiling it twice, with different entry names
        // and profiles, gives two distinct shaders.
        const std::string tess = gpu::TessHlsl(0);
        hull_ = b.Compile(tess, "hs", "hs_5_0", ignored);
        domain_ = b.Compile(tess, "ds", "ds_5_0", ignored);
        // LogText carries the compiler's message when one of these compiles fails.
        ASSERT_NE(vertex_, nullptr) << LogText();
        ASSERT_NE(pixel_, nullptr) << LogText();
        ASSERT_NE(geometry_, nullptr) << LogText();
        ASSERT_NE(hull_, nullptr) << LogText();
        ASSERT_NE(domain_, nullptr) << LogText();
    }

    VkPipeline Make(VulkanBackendProbe& b, const gpu::PsoKey& key) {
        // Only class 0 gets the geometry stage and only class 3 the hull and domain stages. Every
        // other class, 9 included, is made from the vertex and pixel stages alone.
        const bool points = key.primitive_class == 0, patches = key.primitive_class == 3;
        return b.CreateDrawPipeline(key, *vertex_, *pixel_, points ? geometry_ : nullptr,
                                    patches ? hull_ : nullptr, patches ? domain_ : nullptr);
    }

    // Key embeds the hashes Shaders stored. Called earlier, it would carry zero sources.
    gpu::PsoKey Key() const { return BaseKey(vertex_hash_, pixel_hash_); }

    // Pointers to SPIR-V words owned by the backend's cache; the fixture does not free them.
    const std::vector<uint32_t>* vertex_ = nullptr;
    const std::vector<uint32_t>* pixel_ = nullptr;
    const std::vector<uint32_t>* geometry_ = nullptr;
    const std::vector<uint32_t>* hull_ = nullptr;
    const std::vector<uint32_t>* domain_ = nullptr;
    uint64_t vertex_hash_ = 0, pixel_hash_ = 0;
};

// Every case is built first. Then each is made and destroyed in turn, and the validation layer's
// message count must stay at messages_before_ after each one.
TEST_F(Pipelines, EveryRowOfTheKeyMakesAPipelineQuietly) {
    VulkanBackendProbe& b = Start();
    Shaders(b);
    struct Case {
        std::string name;
        gpu::PsoKey key;
    };
    std::vector<Case> cases;
    // Each case starts from Key() and applies a single change, so it differs from the base only in
    // the fields it names.
    auto add = [&](std::string name, const std::function<void(gpu::PsoKey&)>& change) {
        gpu::PsoKey key = Key();
        change(key);
        cases.push_back({std::move(name), key});
    };
    for (uint32_t source : kFactors) {
        // Each source factor is tried against 0x303 and against itself. For source 0x303 the two
        // rows are the same key.
        for (uint32_t destination : {0x303u, source}) {
            add("blend " + std::to_string(source) + " " + std::to_string(destination),
                [&](gpu::PsoKey& k) {
                    k.blend_enable = 1;
                    k.blend_source = source;
                    k.blend_destination = destination;
                    k.blend_equation = 0x8006;
                });
        }
    }
    for (uint32_t equation : kEquations) {
        add("equation " + std::to_string(equation), [&](gpu::PsoKey& k) {
            k.blend_enable = 1;
            k.blend_source = 0x302;
            k.blend_destination = 0x303;
            k.blend_equation = equation;
        });
    }
    // The range runs one code past 0x207, the last compare the depth pictures draw. It also sets
    // the stencil compare to the same code.
    for (uint32_t compare = 0x200; compare <= 0x208; ++compare) {
        add("compare " + std::to_string(compare), [&](gpu::PsoKey& k) {
            k.depth_test = 1;
            k.depth_write = 1;
            k.depth_compare = compare;
            k.stencil_test = 1;
            k.stencil_compare = compare;
        });
    }
    // One op is used for fail, depth fail and pass together. Compare mask 0x0F and write mask 0xF0
    // differ, so both masks reach the pipeline.
    for (uint32_t op : kStencilOps) {
        add("stencil op " + std::to_string(op), [&](gpu::PsoKey& k) {
            k.stencil_test = 1;
            k.stencil_fail = op;
            k.stencil_depth_fail = op;
            k.stencil_pass = op;
            k.stencil_compare_mask = 0x0F;
            k.stencil_write_mask = 0xF0;
        });
    }
    add("write mask red and alpha", [](gpu::PsoKey& k) { k.colour_write_mask = 1 | 8; });
    add("wire frame", [](gpu::PsoKey& k) { k.fill_mode = 0x1B01; });
    add("wire frame lines", [](gpu::PsoKey& k) {
        k.fill_mode = 0x1B01;
        k.primitive_class = 1;
    });
    add("culled counter-clockwise", [](gpu::PsoKey& k) {
        k.cull_enable = 1;
        k.front_face = 1;
    });
    add("depth bias", [](gpu::PsoKey& k) {
        k.depth_bias = -4;
        k.depth_bias_slope = 1.5f;
    });
    // Make gives class 0 the geometry stage. Wire frame and culling are set on top to show they do
    // not stop a point pipeline from being made.
    add("points with sprites, wire frame and culling ignored", [](gpu::PsoKey& k) {
        k.primitive_class = 0;
        k.fill_mode = 0x1B01;
        k.cull_enable = 1;
        k.front_face = 1;
    });
    add("patches", [](gpu::PsoKey& k) { k.primitive_class = 3; });
    add("depth only", [](gpu::PsoKey& k) {
        k.colour_bound = 0;
        k.colour_format = 0;
        k.depth_test = 1;
        k.depth_write = 1;
        k.depth_compare = 0x201;
    });
    add("colour only", [](gpu::PsoKey& k) { k.depth_bound = 0; });
    add("four samples", [](gpu::PsoKey& k) { k.samples = 4; });
    // Colour moves to stream 3 at offset 8, so the pipeline needs a second vertex binding.
    add("two streams", [](gpu::PsoKey& k) { k.attributes[1] = 2 | (3u << 8) | (8u << 16); });
    // Make picks no extra stages for class 9, so it is built from the vertex and pixel stages
    // only.
    add("class beyond patches drawn as triangles", [](gpu::PsoKey& k) { k.primitive_class = 9; });

    // SCOPED_TRACE names the case. The ASSERT stops at the first case that raises a validation
    // message, so later cases do not pile onto it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VkPipeline pipeline = Make(b, c.key);
        EXPECT_NE(pipeline, VK_NULL_HANDLE);
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(b.device, pipeline, nullptr);
        ASSERT_EQ(VulkanBackend::DebugMessages(), messages_before_) << LogText();
    }

    // Every full-screen pass description, with a triangle made from the vertex index.
    uint64_t ignored = 0;
    // Vertex ids 0, 1 and 2 give (-1,-1), (3,-1) and (-1,3). For id 1, (2<<1)&2... no: (1<<1)&2 is
    // 2 and 1&2 is 0, so (2,0)*2-1 is (3,-1). The result is one triangle over the whole screen
    // with no vertex buffer.
    const std::vector<uint32_t>* full_screen = b.Compile(
        "float4 main(uint id : SV_VertexID) : SV_Position {\n"
        "    return float4(float2((id << 1) & 2, id & 2) * 2 - 1, 0, 1);\n}\n",
        "main", "vs_5_0", ignored);
    const std::vector<uint32_t>* flat =
        b.Compile("float4 main() : SV_Target { return float4(1, 0, 0, 0.5); }", "main", "ps_5_0",
                  ignored);
    ASSERT_TRUE(full_screen && flat) << LogText();
    // An undefined colour format means no colour target. Depth-stencil modes other than 0 are
    // tried only with a depth target, which makes 2 × (3 + 9) = 24 pipelines.
    for (VkFormat colour : {VK_FORMAT_UNDEFINED, VK_FORMAT_B8G8R8A8_UNORM}) {
        for (uint8_t depth : {0, 1}) {
            for (uint32_t blend = 0; blend < 3; ++blend) {
                for (uint32_t mode = 0; mode < 3; ++mode) {
                    if (mode != 0 && depth == 0) continue;
                    gpu::FullScreenDesc desc;
                    desc.colour_format = colour;
                    desc.has_depth = depth;
                    desc.blend_mode = blend;
                    desc.depth_stencil_mode = mode;
                    desc.stencil_bit = 5;
                    const VkPipeline pipeline = b.CreateFullScreenPipeline(*full_screen, *flat, desc);
                    EXPECT_NE(pipeline, VK_NULL_HANDLE) << colour << " " << int(depth) << blend << mode;
                    if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(b.device, pipeline, nullptr);
                }
            }
        }
    }
}

// Counting stand-ins for the two Vulkan calls that make pipelines.
std::atomic<int> g_vulkan_calls{0};
// The real entry points are saved so the counters can forward to them and the destructor can put
// them back.
PFN_vkCreateGraphicsPipelines g_real_pipelines = nullptr;
PFN_vkCreateShaderModule g_real_module = nullptr;
VKAPI_ATTR VkResult VKAPI_CALL CountedPipelines(VkDevice d, VkPipelineCache c, uint32_t n,
                                                const VkGraphicsPipelineCreateInfo* i,
                                                const VkAllocationCallbacks* a, VkPipeline* p) {
    // The count is atomic, so calls from any thread are counted.
    g_vulkan_calls += 1;
    return g_real_pipelines(d, c, n, i, a, p);
}
VKAPI_ATTR VkResult VKAPI_CALL CountedModule(VkDevice d, const VkShaderModuleCreateInfo* i,
                                             const VkAllocationCallbacks* a, VkShaderModule* m) {
    g_vulkan_calls += 1;
    return g_real_module(d, i, a, m);
}
// The Vulkan entry points are assignable function pointers here. Construction zeroes the count and
// swaps in the counters; destruction restores the saved pointers. Only pipeline and shader module
// creation are counted.
struct CountVulkanCalls {
    CountVulkanCalls() {
        g_vulkan_calls = 0;
        g_real_pipelines = vkCreateGraphicsPipelines;
        g_real_module = vkCreateShaderModule;
        vkCreateGraphicsPipelines = CountedPipelines;
        vkCreateShaderModule = CountedModule;
    }
    ~CountVulkanCalls() {
        vkCreateGraphicsPipelines = g_real_pipelines;
        vkCreateShaderModule = g_real_module;
    }
};

// Every refusal must come from checks on the key itself. The counter shows that no refused key
// reached vkCreateShaderModule or vkCreateGraphicsPipelines.
TEST_F(Pipelines, KeysTheDeviceCannotMakeAreRefusedWithoutAVulkanCall) {
    VulkanBackendProbe& b = Start();
    Shaders(b);
    const VkPhysicalDeviceLimits& limits = b.properties.limits;
    // The cases below put a stream equal to the binding count in bits 8 to 15 and an offset one
    // past the limit from bit 16. These limits keep both values inside their fields, below 256 and
    // 65536.
    ASSERT_LT(limits.maxVertexInputBindings, 255u);
    ASSERT_LT(limits.maxVertexInputAttributeOffset, 65535u);
    // Two samples must be unsupported for the two-samples case to be a refusal.
    ASSERT_EQ(limits.framebufferColorSampleCounts & VK_SAMPLE_COUNT_2_BIT, 0u)
        << "lavapipe draws 1 or 4 samples";
    const struct {
        const char* name;
        std::function<void(gpu::PsoKey&)> change;
    } cases[] = {
        {"unknown attribute format", [](gpu::PsoKey& k) { k.attributes[1] = 3 | (16u << 16); }},
        {"attribute of word 0", [](gpu::PsoKey& k) { k.attribute_mask |= 1u << 7; }},
        {"stream beyond the device's", [&](gpu::PsoKey& k) {
             // A stream index equal to the binding count is one past the last valid binding.
             k.attributes[1] = 2 | (limits.maxVertexInputBindings << 8);
         }},
        {"offset beyond the device's", [&](gpu::PsoKey& k) {
             k.attributes[1] = 2 | ((limits.maxVertexInputAttributeOffset + 1) << 16);
         }},
        {"three samples", [](gpu::PsoKey& k) { k.samples = 3; }},
        {"two samples", [](gpu::PsoKey& k) { k.samples = 2; }},
        {"colour format not drawn into", [](gpu::PsoKey& k) { k.colour_format = 42; }},
        {"colour target of no format", [](gpu::PsoKey& k) { k.colour_format = 0; }},
        {"colour read by the shader not given", [](gpu::PsoKey& k) { k.attribute_mask = 1; }},
        {"colour given as integers", [](gpu::PsoKey& k) { k.attributes[1] = 14 | (16u << 16); }},
    };
    // Counting starts after Start and Shaders, so their own module creations are not counted.
    CountVulkanCalls counting;
    for (const auto& c : cases) {
        gpu::PsoKey key = Key();
        c.change(key);
        EXPECT_EQ(Make(b, key), VK_NULL_HANDLE) << c.name;
    }
    // Patches without their two stages.
    gpu::PsoKey patches = Key();
    patches.primitive_class = 3;
    // One patch key is given a hull without a domain, and then a domain without a hull. Each must
    // be refused without a Vulkan call.
    EXPECT_EQ(b.CreateDrawPipeline(patches, *vertex_, *pixel_, nullptr, hull_, nullptr),
              VK_NULL_HANDLE);
    EXPECT_EQ(b.CreateDrawPipeline(patches, *vertex_, *pixel_, nullptr, nullptr, domain_),
              VK_NULL_HANDLE);
    EXPECT_EQ(g_vulkan_calls.load(), 0);

    // Through the cache: refused once, logged once, the null remembered under the key's hash.
    gpu::DrawShaders shaders;
    // Only the words are given. EnsurePipeline takes everything else from the key.
    shaders.vertex_words = vertex_;
    shaders.pixel_words = pixel_;
    gpu::PsoKey bad = Key();
    bad.samples = 3;
    const uint64_t pipelines_before = gpu::g_perf.pipelines.load();
    EXPECT_EQ(b.EnsurePipeline(bad, shaders), VK_NULL_HANDLE);
    // Clearing the memo sends the second lookup to the pipelines map. This shows the null was
    // stored there, not just held in the memo.
    b.pipeline_memo.valid = false;
    EXPECT_EQ(b.EnsurePipeline(bad, shaders), VK_NULL_HANDLE);
    // Over both lookups the counter rises by one, so the second lookup did not try again.
    EXPECT_EQ(gpu::g_perf.pipelines.load(), pipelines_before + 1);
    // The map's key is the hash of the key's raw bytes with kHashSeed, the same hash
    // EnsurePipeline files it under.
    const uint64_t h = gpu::Hash(&bad, sizeof bad, gpu::kHashSeed);
    ASSERT_EQ(b.pipelines.count(h), 1u);
    EXPECT_EQ(b.pipelines[h], VK_NULL_HANDLE);
    const std::string log = LogText();
    // The failure line must appear exactly once. A search from just past the first match must find
    // nothing.
    const size_t first = log.find("vulkan: pipeline creation failed");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("vulkan: pipeline creation failed", first + 1), std::string::npos);
    // The log names the reason for the refusal.
    EXPECT_NE(log.find("vulkan: the device cannot draw this key (sample count)"), std::string::npos);

    // A patch key whose stages are missing is null and cached too.
    EXPECT_EQ(g_vulkan_calls.load(), 0);
}

// After fill_mode_non_solid is cleared, a wire-frame key must still give a pipeline. The test
// checks only that one comes back.
TEST_F(Pipelines, WireFrameBecomesSolidWithoutTheFeature) {
    VulkanBackendProbe& b = Start();
    Shaders(b);
    b.fill_mode_non_solid = 0;  // as a device without fillModeNonSolid
    gpu::PsoKey key = Key();
    key.fill_mode = 0x1B01;
    const VkPipeline pipeline = Make(b, key);
    EXPECT_NE(pipeline, VK_NULL_HANDLE);
    vkDestroyPipeline(b.device, pipeline, nullptr);
}

// Keys a and c differ only in blend_enable. EnsurePipeline answers a repeat of the last key from
// its memo and other known hashes from the pipelines map, and makes a pipeline only for a new
// hash.
TEST_F(Pipelines, PipelinesAreMadeOncePerKeyHash) {
    VulkanBackendProbe& b = Start();
    Shaders(b);
    gpu::DrawShaders shaders;
    shaders.vertex_words = vertex_;
    shaders.pixel_words = pixel_;
    const uint64_t made = gpu::g_perf.pipelines.load();
    gpu::PsoKey a = Key(), c = Key();
    c.blend_enable = 1;
    const VkPipeline pa = b.EnsurePipeline(a, shaders);
    ASSERT_NE(pa, VK_NULL_HANDLE);
    EXPECT_EQ(b.EnsurePipeline(a, shaders), pa);  // the memo
    const VkPipeline pc = b.EnsurePipeline(c, shaders);
    ASSERT_NE(pc, VK_NULL_HANDLE);
    EXPECT_NE(pc, pa);
    EXPECT_EQ(b.EnsurePipeline(a, shaders), pa);  // the cache
    // Three lookups of a and one of c make only two pipelines.
    EXPECT_EQ(gpu::g_perf.pipelines.load(), made + 2);
    EXPECT_EQ(b.pipelines.size(), 2u);

    // Points compile the sprite stage through the cache: it was compiled above already.
    const uint64_t compiles = gpu::g_perf.compiles.load();
    // Points and patches are new keys, so pipelines are made for them. Their extra stages come
    // from the compile cache, so the compile counter must not move.
    gpu::PsoKey points = Key();
    points.primitive_class = 0;
    EXPECT_NE(b.EnsurePipeline(points, shaders), VK_NULL_HANDLE);
    gpu::PsoKey patches = Key();
    patches.primitive_class = 3;
    EXPECT_NE(b.EnsurePipeline(patches, shaders), VK_NULL_HANDLE);
    EXPECT_EQ(gpu::g_perf.compiles.load(), compiles);
}

// A failed compile is counted and logged once and remembered as null. The second call returns null
// without compiling.
TEST_F(Pipelines, ACompileFailsOnceAndIsNeverTriedAgain) {
    VulkanBackendProbe& b = Start();
    const uint64_t compiles = gpu::g_perf.compiles.load();
    const std::string broken = "float4 main() : SV_Target { return undefined_name; }";
    uint64_t h1 = 0, h2 = 0;
    EXPECT_EQ(b.Compile(broken, "main", "ps_5_0", h1), nullptr);
    EXPECT_EQ(b.Compile(broken, "main", "ps_5_0", h2), nullptr);
    // The hash is written even on failure. It is SourceHash of the text, entry and profile.
    EXPECT_EQ(h1, gpu::SourceHash(broken, "main", "ps_5_0"));
    EXPECT_EQ(h2, h1);
    EXPECT_EQ(gpu::g_perf.compiles.load(), compiles + 1);
    const std::string log = LogText();
    const size_t first = log.find("vulkan: ps_5_0 compile failed: ");
    ASSERT_NE(first, std::string::npos) << log;
    // The first match's "compile failed" starts 15 characters in. Searching from first + 25 skips
    // it, so any hit would be a second log line.
    EXPECT_EQ(log.find("compile failed", first + 25), std::string::npos) << log;
    EXPECT_NE(log.find("undefined_name", first), std::string::npos);  // the message and the text
    // The log also carries the shader's own text.
    EXPECT_NE(log.find("return undefined_name; }"), std::string::npos);

    // The same text as another profile or entry is another shader.
    const std::string good = "float4 main() : SV_Target { return 1; }";
    uint64_t g1 = 0, g2 = 0, g3 = 0;
    // The compile counter ends at +3: one for the broken text, one for the good text as ps_5_0 and
    // one for it as vs_5_0. The repeat ps_5_0 call is answered from the cache.
    const std::vector<uint32_t>* words = b.Compile(good, "main", "ps_5_0", g1);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(b.Compile(good, "main", "ps_5_0", g2), words);
    EXPECT_EQ(g2, g1);
    // A different profile gives a different source hash and therefore its own compile. Its result
    // differs from the ps_5_0 words whether it compiles or not.
    EXPECT_NE(b.Compile(good, "main", "vs_5_0", g3), words);
    EXPECT_NE(g3, g1);
    EXPECT_EQ(gpu::g_perf.compiles.load(), compiles + 3);
}

// Two pixel keys whose texts are equal (they differ in bytes the generator does not read) are
// two cache entries over one SPIR-V entry and one compile; the reads of both shaders of a draw
// are joined; the memos answer repeated lookups.
TEST_F(Pipelines, ShaderCachesShareOneCompilePerText) {
    VulkanBackendProbe& b = Start();
    gpu::PixelKey first;
    gpu::ZeroKey(first);
    gpu::PixelKey second = first;
    second.description[339] = 7;  // a reserved byte of the fixed-function stages
    // This shows the generator ignores the byte, which the single shared compile depends on.
    ASSERT_EQ(gpu::PixelHlsl(first), gpu::PixelHlsl(second));
    const uint64_t compiles = gpu::g_perf.compiles.load();
    gpu::DrawShaders a, c;
    // DrawShaders brings the key hashes in. EnsurePixelShader fills in the words, source, id and
    // reads.
    a.pixel_key = gpu::Hash(&first, sizeof first, gpu::kHashSeed);
    c.pixel_key = gpu::Hash(&second, sizeof second, gpu::kHashSeed);
    b.EnsurePixelShader(first, a);
    b.EnsurePixelShader(second, c);
    ASSERT_NE(a.pixel_words, nullptr);
    EXPECT_EQ(c.pixel_words, a.pixel_words);
    EXPECT_EQ(c.pixel_source, a.pixel_source);
    EXPECT_NE(c.pixel_id, a.pixel_id);  // two records
    EXPECT_EQ(gpu::g_perf.compiles.load(), compiles + 1);
    // One record per key hash, but one SPIR-V entry, since both texts are equal.
    EXPECT_EQ(b.pixel_shaders.size(), 2u);
    EXPECT_EQ(b.spirv_cache.size(), 1u);
    // The reads come from the generated HLSL text.
    EXPECT_EQ(a.reads, gpu::ReadsOf(gpu::PixelHlsl(first)));

    // Cache, then memo: the second lookup of a key makes it the memo.
    gpu::DrawShaders again;
    again.pixel_key = a.pixel_key;
    // The last lookup was of second, so this one is found in the cache and sets the memo to
    // a.pixel_key. The next lookup is answered by the memo.
    b.EnsurePixelShader(first, again);
    EXPECT_TRUE(b.pixel_memo.valid);
    EXPECT_EQ(b.pixel_memo.key, a.pixel_key);
    gpu::DrawShaders memo;
    memo.pixel_key = a.pixel_key;
    b.EnsurePixelShader(first, memo);
    EXPECT_EQ(memo.pixel_words, a.pixel_words);
    EXPECT_EQ(memo.pixel_id, a.pixel_id);

    // A vertex shader's reads join the pixel shader's.
    gpu::FixedVertex fixed;
    fixed.diffuse = 1;
    const gpu::shaderlog::VertexEntry entry = gpu::FixedVertexEntry(fixed, 0);
    memo.vertex_key = gpu::Hash(&entry, sizeof entry, gpu::kHashSeed);
    b.EnsureVertexShader(entry, {}, memo);
    ASSERT_NE(memo.vertex_words, nullptr);
    gpu::ConstReads both = gpu::ReadsOf(gpu::PixelHlsl(first));
    both |= gpu::ReadsOf(gpu::VertexHlsl(entry, {}));
    EXPECT_EQ(memo.reads, both);
    // The vertex compile is the second compile of this test.
    EXPECT_EQ(gpu::g_perf.compiles.load(), compiles + 2);
}

// The shader memos keep the last two shaders looked up; each lookup in a sequence that takes
// turns between two shaders, then brings in a third, answers with the shader of its own key.
TEST_F(Pipelines, ShaderMemosAnswerEachKeyWithItsOwnShader) {
    // Three different fixed vertex setups and three pixel keys, each with one different flag byte.
    VulkanBackendProbe& b = Start();
    gpu::FixedVertex fixed[3];
    fixed[0].diffuse = 1;
    fixed[1].diffuse = fixed[1].specular = 1;
    fixed[2].texcoords = 1;
    gpu::shaderlog::VertexEntry entries[3];
    gpu::PixelKey pixels[3];
    uint64_t vertex_sources[3], pixel_sources[3];
    for (int i = 0; i < 3; ++i) {
        entries[i] = gpu::FixedVertexEntry(fixed[i], 0);
        gpu::ZeroKey(pixels[i]);
        pixels[i].description[7 + i] = 1;  // alpha test, fog, specular
        vertex_sources[i] = gpu::SourceHash(gpu::VertexHlsl(entries[i], {}), "main", "vs_5_0");
        pixel_sources[i] = gpu::SourceHash(gpu::PixelHlsl(pixels[i]), "main", "ps_5_0");
    }
    ASSERT_NE(vertex_sources[0], vertex_sources[1]);
    ASSERT_NE(pixel_sources[0], pixel_sources[1]);
    // Thirteen lookups that alternate 0 and 1, bring in 2, then repeat 1 1 and 0 0. This covers
    // memo hits on both slots, evictions and back-to-back repeats.
    const int sequence[] = {0, 1, 0, 1, 2, 0, 2, 1, 1, 2, 0, 0, 1};
    for (size_t n = 0; n < std::size(sequence); ++n) {
        const int i = sequence[n];
        SCOPED_TRACE("lookup " + std::to_string(n) + " of shader " + std::to_string(i));
        gpu::DrawShaders shaders;
        shaders.vertex_key = gpu::Hash(&entries[i], sizeof entries[i], gpu::kHashSeed);
        shaders.pixel_key = gpu::Hash(&pixels[i], sizeof pixels[i], gpu::kHashSeed);
        b.EnsureVertexShader(entries[i], {}, shaders);
        b.EnsurePixelShader(pixels[i], shaders);
        EXPECT_EQ(shaders.vertex_source, vertex_sources[i]);
        EXPECT_EQ(shaders.pixel_source, pixel_sources[i]);
        // The id comes from the kind and the raw entry bytes, separately from vertex_key's hash.
        EXPECT_EQ(shaders.vertex_id, gpu::shaderlog::Id(gpu::shaderlog::Kind::kVertex,
                                                        &entries[i], sizeof entries[i]));
        EXPECT_EQ(shaders.pixel_id, gpu::shaderlog::Id(gpu::shaderlog::Kind::kPixel, &pixels[i],
                                                       sizeof pixels[i]));
        ASSERT_NE(shaders.vertex_words, nullptr);
        ASSERT_NE(shaders.pixel_words, nullptr);
        uint64_t ignored = 0;
        // The same text returns the cached words pointer. Equal pointers therefore show that the
        // lookup gave shader i's words.
        EXPECT_EQ(shaders.vertex_words,
                  b.Compile(gpu::VertexHlsl(entries[i], {}), "main", "vs_5_0", ignored));
        EXPECT_EQ(shaders.pixel_words,
                  b.Compile(gpu::PixelHlsl(pixels[i]), "main", "ps_5_0", ignored));
    }
}

// BuildPipelineKey fills a key from method state, assembled vertex data, the two source hashes and
// the bound targets.
TEST_F(Pipelines, TheKeyOfADraw) {
    VulkanBackendProbe& b = Start();
    auto state = std::make_unique<gpu::State>();
    // methods is indexed by a method's byte address divided by 4.
    state->methods[gpu::method::kBlendEnable / 4] = 1;
    state->methods[gpu::method::kBlendSource / 4] = 0x302;
    state->methods[gpu::method::kDepthTestEnable / 4] = 1;
    state->methods[gpu::method::kDepthFunction / 4] = 0x203;
    state->methods[gpu::method::kStencilTestEnable / 4] = 1;
    gpu::Assembled assembled;
    assembled.primitive_class = 1;
    assembled.attribute_mask = 0b1001;
    // Every word is set, absent ones included. attributes[1] must still come out 0, so only
    // attributes in the mask are copied.
    for (uint32_t i = 0; i < 16; ++i) assembled.attributes[i] = 2 | i << 16;  // absent ones too
    // The backend's four samples may appear in the key only when the target is multisampled.
    b.samples = 4;
    const struct {
        const char* name;
        gpu::KeyTargets targets;
        uint32_t colour_format, samples;
    } cases[] = {
        {"colour and depth", {true, VK_FORMAT_B8G8R8A8_UNORM, true, false}, 87, 1},
        {"multisampled", {true, VK_FORMAT_B8G8R8A8_UNORM, true, true}, 87, 4},
        {"colour of another format", {true, VK_FORMAT_R8G8B8A8_UNORM, false, false}, 0, 1},
        {"depth only", {false, VK_FORMAT_B8G8R8A8_UNORM, true, false}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gpu::PsoKey key;
        // Filling with 0xAB makes any field BuildPipelineKey leaves unwritten show up.
        std::memset(&key, 0xAB, sizeof key);
        b.BuildPipelineKey(*state, assembled, 11, 22, c.targets, key);
        EXPECT_EQ(key.vertex_source, 11u);
        EXPECT_EQ(key.pixel_source, 22u);
        EXPECT_EQ(key.attribute_mask, 0b1001u);
        EXPECT_EQ(key.attributes[0], 2u);
        EXPECT_EQ(key.attributes[3], 2u | 3u << 16);
        EXPECT_EQ(key.attributes[1], 0u);
        EXPECT_EQ(key.primitive_class, 1u);
        EXPECT_EQ(key.colour_bound, c.targets.colour ? 1u : 0u);
        EXPECT_EQ(key.depth_bound, c.targets.depth ? 1u : 0u);
        EXPECT_EQ(key.colour_format, c.colour_format);
        EXPECT_EQ(key.samples, c.samples);
        EXPECT_EQ(key.blend_enable, 1u);
        EXPECT_EQ(key.blend_source, 0x302u);
        // Depth and stencil only with a depth target.
        EXPECT_EQ(key.depth_test, c.targets.depth ? 1u : 0u);
        // Without a depth target the compare is 0 and the tests are off, even though the state
        // turns them on.
        EXPECT_EQ(key.depth_compare, c.targets.depth ? 0x203u : 0u);
        EXPECT_EQ(key.stencil_test, c.targets.depth ? 1u : 0u);
    }
}

// ---- Pictures: an 8x8 colour image and a depth-stencil image, drawn with one triangle that
// covers them, read back and compared with the guest's formula computed here.

constexpr uint32_t kSide = 8;

struct Target {
    std::shared_ptr<gpu::Image> colour, depth;
};

// Both images are 8x8 and can be copied out for ReadBack. The depth image uses the backend's
// depth_format, whose stencil aspect DrawFrame reads back.
Target MakeTarget(VulkanBackendProbe& b) {
    gpu::ImageSpec colour;
    colour.format = VK_FORMAT_B8G8R8A8_UNORM;
    colour.width = colour.height = kSide;
    colour.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    gpu::ImageSpec depth = colour;
    depth.format = b.depth_format;
    depth.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    return {b.NewImage(colour), b.NewImage(depth)};
}

// Defaults: black transparent clear, clear depth 1, clear stencil 0, and a triangle at depth 0.5.
struct Frame {
    float clear_colour[4] = {};
    float clear_depth = 1;
    uint32_t clear_stencil = 0;
    float colour[4] = {};     // the triangle's colour
    float z = 0.5f;           // the triangle's depth
    float constant[4] = {};   // blend constants
    uint32_t reference = 0;   // stencil reference
};

// Draws one frame and returns the centre pixel's colour bytes (B, G, R, A) and stencil value.
struct Pixel {
    uint8_t bgra[4];
    uint8_t stencil;
};
// Records into b.cmd. ReadBack then waits for the GPU, so the caller may destroy the pipeline once
// this returns.
Pixel DrawFrame(VulkanBackendProbe& b, Target& t, VkPipeline pipeline, const Frame& f) {
    b.Transition(*t.colour, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    b.Transition(*t.depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    // Corners (-1,-1), (3,-1) and (-1,3) cover the whole image. Each row is eight floats, 32
    // bytes: position at 0 and colour at 16, matching BaseKey's attributes.
    const float vertices[3][8] = {{-1, -1, f.z, 1, f.colour[0], f.colour[1], f.colour[2], f.colour[3]},
                                  {3, -1, f.z, 1, f.colour[0], f.colour[1], f.colour[2], f.colour[3]},
                                  {-1, 3, f.z, 1, f.colour[0], f.colour[1], f.colour[2], f.colour[3]}};
    // 96 bytes, aligned to 16.
    const gpu::Alloc alloc = b.Upload(sizeof vertices, 16);
    std::memcpy(alloc.host, vertices, sizeof vertices);

    VkRenderingAttachmentInfo colour{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    colour.imageView = t.colour->view;
    colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    std::memcpy(colour.clearValue.color.float32, f.clear_colour, sizeof f.clear_colour);
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    depth.imageView = t.depth->view;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    depth.clearValue.depthStencil = {f.clear_depth, f.clear_stencil};
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {kSide, kSide}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &colour;
    rendering.pDepthAttachment = &depth;
    // One view serves as both the depth and the stencil attachment.
    rendering.pStencilAttachment = &depth;
    vkCmdBeginRendering(b.cmd, &rendering);
    const VkViewport viewport{0, 0, float(kSide), float(kSide), 0, 1};
    const VkRect2D scissor{{0, 0}, {kSide, kSide}};
    vkCmdSetViewport(b.cmd, 0, 1, &viewport);
    vkCmdSetScissor(b.cmd, 0, 1, &scissor);
    // Viewport, scissor, blend constants, stencil reference and topology are set in the command
    // buffer for each draw rather than taken from the pipeline.
    vkCmdSetBlendConstants(b.cmd, f.constant);
    vkCmdSetStencilReference(b.cmd, VK_STENCIL_FACE_FRONT_AND_BACK, f.reference);
    vkCmdSetPrimitiveTopology(b.cmd, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    vkCmdBindPipeline(b.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    const VkDeviceSize offset = alloc.offset, stride = 32;
    // The sizes are null, so each binding runs to the buffer's end. The stride of 32 matches the
    // vertex rows.
    vkCmdBindVertexBuffers2(b.cmd, 0, 1, &alloc.buffer, &offset, nullptr, &stride);
    vkCmdDraw(b.cmd, 3, 1, 0, 0);
    vkCmdEndRendering(b.cmd);

    // (8/2)*8 + 8/2 = 36, pixel (4,4), which lies inside the triangle.
    const size_t centre = (kSide / 2) * kSide + kSide / 2;
    const std::vector<uint8_t> colours =
        Vulkan::ReadBack(b, *t.colour, 0, 0, {kSide, kSide, 1}, kSide * kSide * 4);
    const std::vector<uint8_t> stencils = Vulkan::ReadBack(
        b, *t.depth, 0, 0, {kSide, kSide, 1}, kSide * kSide, VK_IMAGE_ASPECT_STENCIL_BIT);
    Pixel p{};
    // A short read-back leaves zero bytes, so the comparisons fail instead of reading out of
    // range.
    if (colours.size() == kSide * kSide * 4) std::memcpy(p.bgra, &colours[centre * 4], 4);
    if (stencils.size() == kSide * kSide) p.stencil = stencils[centre];
    return p;
}

// The guest's blend factor for one channel (0-2 colour, 3 alpha), as the guest defines it:
// a colour factor applied to alpha takes the alpha of the same source; the constant-alpha
// factors are the constant colour's.
float GuestFactor(uint32_t factor, int channel, const float* s, const float* d, const float* k) {
    // s, d and k are RGBA arrays: source, destination and constant.
    const bool alpha = channel == 3;
    switch (factor) {
    case 0: return 0;
    case 0x300: return alpha ? s[3] : s[channel];
    case 0x301: return 1 - (alpha ? s[3] : s[channel]);
    case 0x302: return s[3];
    case 0x303: return 1 - s[3];
    case 0x304: return d[3];
    case 0x305: return 1 - d[3];
    case 0x306: return alpha ? d[3] : d[channel];
    case 0x307: return 1 - (alpha ? d[3] : d[channel]);
    // With source alpha 0.6 and destination alpha 0.4, the colour factor is min(0.6, 0.6) = 0.6,
    // and alpha takes 1.
    case 0x308: return alpha ? 1 : std::min(s[3], 1 - d[3]);
    // The constant-colour and constant-alpha codes both read k at the channel, so colour channels
    // take the constant's colour and not its alpha.
    case 0x8001: case 0x8003: return k[channel];
    case 0x8002: case 0x8004: return 1 - k[channel];
    default: return 1;
    }
}

// s and d are the source and destination channel values, and fs and fd their factors. Minimum and
// maximum ignore the factors.
float GuestBlend(uint32_t equation, float s, float d, float fs, float fd) {
    switch (equation) {
    case 0x8007: return std::min(s, d);
    case 0x8008: return std::max(s, d);
    case 0x800A: return s * fs - d * fd;
    case 0x800B: return d * fd - s * fs;
    default: return s * fs + d * fd;
    }
}

// Clamps to [0,1], then rounds to nearest. For example, 0.6 becomes 153.
uint8_t Unorm(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The target's colour in B, G, R, A byte order from R, G, B, A floats.
std::array<uint8_t, 4> Bgra(const float* rgba) {
    // Matches the byte order read back from the B8G8R8A8_UNORM target.
    return {Unorm(rgba[2]), Unorm(rgba[1]), Unorm(rgba[0]), Unorm(rgba[3])};
}

// One step of tolerance covers rounding differences between the device and the float formula.
void ExpectNear(const uint8_t* got, const std::array<uint8_t, 4>& want, const std::string& what) {
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(std::abs(int(got[i]) - int(want[i])), 1)
            << what << " byte " << i << ": " << int(got[i]) << " want " << int(want[i]);
}

TEST_F(Pipelines, BlendPicturesMatchTheGuestFormula) {
    VulkanBackendProbe& b = Start();
    Shaders(b);
    Target t = MakeTarget(b);
    ASSERT_TRUE(t.colour && t.depth);
    Frame f;
    // Values with exact 8-bit forms, so the destination read back is the one in the formula.
    const float dst[4] = {0.2f, 0.6f, 1.0f, 0.4f};
    // Times 255 these give 204, 102, 51 and 153. For factors 0x302 and 0x303 the red result is
    // 0.8*0.6 + 0.2*0.4 = 0.56, which rounds to 143.
    const float src[4] = {0.8f, 0.4f, 0.2f, 0.6f};
    const float constant[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    std::copy(dst, dst + 4, f.clear_colour);
    std::copy(src, src + 4, f.colour);
    std::copy(constant, constant + 4, f.constant);
    std::vector<std::array<uint32_t, 3>> rows;
    // 15 × 15 = 225 factor pairs with the adding equation, then each equation with factors 0x302
    // and 0x304.
    for (uint32_t s : kFactors)
        for (uint32_t d : kFactors) rows.push_back({s, d, 0x8006});
    for (uint32_t e : kEquations) rows.push_back({0x302, 0x304, e});
    for (const auto& [s, d, e] : rows) {
        gpu::PsoKey key = Key();
        key.blend_enable = 1;
        key.blend_source = s;
        key.blend_destination = d;
        key.blend_equation = e;
        const VkPipeline pipeline = Make(b, key);
        ASSERT_NE(pipeline, VK_NULL_HANDLE);
        const Pixel p = DrawFrame(b, t, pipeline, f);
        float want[4];
        for (int c = 0; c < 4; ++c) {
            want[c] = GuestBlend(e, src[c], dst[c], GuestFactor(s, c, src, dst, constant),
                                 GuestFactor(d, c, src, dst, constant));
        }
        char what[64];
        std::snprintf(what, sizeof what, "src %#x dst %#x eq %#x", s, d, e);
        ExpectNear(p.bgra, Bgra(want), what);
        vkDestroyPipeline(b.device, pipeline, nullptr);  // the read-back waited for the GPU
    }
    // Only the channels of the write mask change.
    gpu::PsoKey masked = Key();
    masked.colour_write_mask = 2 | 8;  // green and alpha
    const VkPipeline pipeline = Make(b, masked);
    const Pixel p = DrawFrame(b, t, pipeline, f);
    // With blending off, green and alpha take the source while red and blue keep the cleared
    // destination.
    const float want[4] = {dst[0], src[1], dst[2], src[3]};
    ExpectNear(p.bgra, Bgra(want), "write mask");
    vkDestroyPipeline(b.device, pipeline, nullptr);
}

// a is the incoming value and b the stored one: the fragment's depth against the buffer's, or the
// masked reference against the masked stored stencil.
bool GuestCompare(uint32_t function, uint32_t a, uint32_t b) {
    switch (function) {
    case 0x200: return false;
    case 0x201: return a < b;
    case 0x202: return a == b;
    case 0x203: return a <= b;
    case 0x204: return a > b;
    case 0x205: return a != b;
    case 0x206: return a >= b;
    default: return true;
    }
}

// Depth is cleared to 0.5. A passing triangle draws red, and a failing one leaves the blue clear.
TEST_F(Pipelines, DepthComparePicturesMatchTheGuestFormula) {
    VulkanBackendProbe& b = Start();
    Shaders(b);
    Target t = MakeTarget(b);
    Frame f;
    f.clear_colour[2] = 1;             // blue where nothing is drawn
    f.colour[0] = f.colour[3] = 1;     // red where the triangle passes
    f.clear_depth = 0.5f;
    for (uint32_t function = 0x200; function <= 0x207; ++function) {
        gpu::PsoKey key = Key();
        key.depth_test = 1;
        key.depth_compare = function;
        const VkPipeline pipeline = Make(b, key);
        ASSERT_NE(pipeline, VK_NULL_HANDLE);
        // In quarter steps of the depth range: 1, 2 and 3 against the cleared 2.
        for (uint32_t quarter : {1u, 2u, 3u}) {
            f.z = quarter * 0.25f;
            const Pixel p = DrawFrame(b, t, pipeline, f);
            // Quarter 2 meets the cleared 2 exactly, so the equal cases of each compare are
            // checked too.
            const bool pass = GuestCompare(function, quarter, 2);
            // The blue has alpha 0 because it must equal clear_colour, which is {0, 0, 1, 0}.
            const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 0};
            ExpectNear(p.bgra, Bgra(pass ? red : blue),
                       "compare " + std::to_string(function) + " at " + std::to_string(quarter));
        }
        vkDestroyPipeline(b.device, pipeline, nullptr);
    }
}

// value is the stored stencil. For example, 0x1E02 keeps 255 at 255, while 0x8507 wraps 255 to 0.
uint8_t GuestStencilOp(uint32_t op, uint8_t value, uint8_t reference) {
    switch (op) {
    case 0: return 0;
    case 0x1E01: return reference;
    case 0x1E02: return value == 255 ? 255 : value + 1;
    case 0x1E03: return value == 0 ? 0 : value - 1;
    case 0x150A: return uint8_t(~value);
    case 0x8507: return uint8_t(value + 1);
    case 0x8508: return uint8_t(value - 1);
    default: return value;
    }
}

// Rows: 8 compares × 3 references, then 8 ops × 3 stored values × 3 outcomes, then 2 mask rows,
// for 98 draws.
TEST_F(Pipelines, StencilPicturesMatchTheGuestFormula) {
    VulkanBackendProbe& b = Start();
    Shaders(b);
    Target t = MakeTarget(b);
    struct Row {
        uint32_t compare, fail, depth_fail, pass;
        bool depth_passes;
        uint8_t stored, reference, compare_mask, write_mask;
    };
    std::vector<Row> rows;
    for (uint32_t compare = 0x200; compare <= 0x207; ++compare) {
        // Pass stores the reference and fail keeps 5, so the result shows which side of the
        // compare the reference fell on.
        for (uint8_t reference : {3, 5, 7}) rows.push_back({compare, 0x1E00, 0x1E00, 0x1E01, true, 5, reference, 0xFF, 0xFF});
    }
    for (uint32_t op : kStencilOps) {
        for (uint8_t stored : {0, 5, 255}) {
            // 0x200 never passes, so the fail op runs. Next, 0x207 passes while depth is forced to
            // fail, so the depth-fail op runs. Last, both pass, so the pass op runs.
            rows.push_back({0x200, op, 0x1E00, 0x1E00, true, stored, 9, 0xFF, 0xFF});   // fails
            rows.push_back({0x207, 0x1E00, op, 0x1E00, false, stored, 9, 0xFF, 0xFF});  // depth fails
            rows.push_back({0x207, 0x1E00, 0x1E00, op, true, stored, 9, 0xFF, 0xFF});   // passes
        }
    }
    // Masks: the compare sees only the compare mask's bits, the write only the write mask's.
    rows.push_back({0x202, 0x1E00, 0x1E00, 0x150A, true, 0x35, 0x05, 0x0F, 0xF0});
    rows.push_back({0x202, 0x1E00, 0x1E00, 0x150A, true, 0x35, 0x06, 0x0F, 0xF0});
    for (const Row& r : rows) {
        gpu::PsoKey key = Key();
        key.depth_test = 1;
        // Depth either always or never passes against the default clear depth of 1. This decides
        // which op runs when the stencil compare passes.
        key.depth_compare = r.depth_passes ? 0x207 : 0x200;
        key.stencil_test = 1;
        key.stencil_compare = r.compare;
        key.stencil_fail = r.fail;
        key.stencil_depth_fail = r.depth_fail;
        key.stencil_pass = r.pass;
        key.stencil_compare_mask = r.compare_mask;
        key.stencil_write_mask = r.write_mask;
        const VkPipeline pipeline = Make(b, key);
        ASSERT_NE(pipeline, VK_NULL_HANDLE);
        Frame f;
        f.clear_stencil = r.stored;
        f.reference = r.reference;
        const Pixel p = DrawFrame(b, t, pipeline, f);
        // The reference goes first, as the incoming value, and both sides are masked, as the
        // device compares them.
        const bool stencil_passes = GuestCompare(r.compare, r.reference & r.compare_mask,
                                                 r.stored & r.compare_mask);
        // A stencil fail is checked before a depth fail, so the depth-fail op runs only when the
        // stencil compare passes.
        const uint32_t op = !stencil_passes ? r.fail : !r.depth_passes ? r.depth_fail : r.pass;
        const uint8_t result = GuestStencilOp(op, r.stored, r.reference);
        // Bits inside the write mask come from the op's result, and bits outside it keep the
        // stored value.
        const uint8_t want = uint8_t((result & r.write_mask) | (r.stored & ~r.write_mask));
        EXPECT_EQ(int(p.stencil), int(want))
            << std::hex << "compare " << r.compare << " ops " << r.fail << " " << r.depth_fail
            << " " << r.pass << " stored " << int(r.stored) << " reference " << int(r.reference);
        vkDestroyPipeline(b.device, pipeline, nullptr);
    }
}

}  // namespace
