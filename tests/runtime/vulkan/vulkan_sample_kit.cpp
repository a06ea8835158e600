/*
 * Builds test textures in guest memory and renders them through the Vulkan backend probe so tests
 * can check the resulting pixels. MakeTexture commits a block whose first 0x1000-byte page holds a
 * five-word header written by SetWords, and whose later pages hold the texels; FormatWord packs
 * the format fields that header carries. DrawStage and DrawStageHalves compile a full-screen HLSL
 * shader, bind the given textures, draw into a fresh BGRA image and read it back as 32-bit pixels.
 * TargetPicture reads back an existing render target the same way, and WrongPixels counts the
 * pixels that differ from expected values.
 */
#include "tests/runtime/vulkan/vulkan_sample_kit.h"

#include "tests/runtime/vulkan/vulkan_fixture.h"

#include "core/kernel/guest.h"
#include "core/mem/mem.h"

#include <cstring>

namespace vulkan_test {

namespace {

// Bump pointer for guest texture blocks, shared by every MakeTexture call and never reset; each
// call moves it on in whole 64 KiB steps so the blocks do not overlap.
uint32_t g_next_texture = 0x83000000;

std::string SampleHlsl(int stage) {
    const std::string t = std::to_string(stage);
    return "cbuffer Draw : register(b0) { float4 rect; float4 args; };\n"
           "Texture2D tex : register(t" + t + ");\n"
           "SamplerState smp : register(s" + t + ");\n"
           "struct VsOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };\n"
           "VsOut vs(uint id : SV_VertexID) {\n"
           "    VsOut o;\n"
           "    float2 c = float2((id << 1) & 2, id & 2);\n"
           "    o.pos = float4(c.x * 2 - 1, 1 - c.y * 2, 0, 1);\n"
           "    o.uv = c;\n"
           "    return o;\n"
           "}\n"
           "float4 sample(VsOut i) : SV_Target {\n"
           "    return tex.SampleLevel(smp, rect.xy + i.uv * rect.zw, args.x);\n"
           "}\n";
}

// The text is cut before "float4 sample", so only the new shadow entry remains. That entry
// compares against args.y and returns the result as grey.
std::string ShadowHlsl(int stage) {
    std::string text = SampleHlsl(stage);
    const size_t at = text.find("SamplerState smp");
    text.replace(at, std::strlen("SamplerState"), "SamplerComparisonState");
    return text.substr(0, text.find("float4 sample")) +
           "float4 shadow(VsOut i) : SV_Target {\n"
           "    float r = tex.SampleCmpLevelZero(smp, rect.xy + i.uv * rect.zw, args.y);\n"
           "    return float4(r, r, r, 1);\n"
           "}\n";
}

}  // namespace

uint8_t* GuestTexture::Texels() const { return mem::Base() + data; }

void GuestTexture::SetWords(uint32_t format_word, uint32_t size_word) const {
    // The second word stores the texel address relative to mem::kPhysicalWindow rather than the
    // raw guest address.
    const uint32_t words[5] = {1, data - mem::kPhysicalWindow, 0, format_word, size_word};
    std::memcpy(mem::Base() + header, words, sizeof words);
}

GuestTexture MakeTexture(uint32_t format_word, uint32_t size_word, uint32_t bytes) {
    mem::Init();
    kernel::g_base = mem::Base();
    GuestTexture t;
    const uint32_t block = g_next_texture;
    // Example: bytes = 0x1800 rounds up to 0x2000, and the header page makes total 0x3000; the
    // pointer then advances by 0x10000.
    const uint32_t total = 0x1000 + ((bytes + 0xFFF) & ~0xFFFu);
    g_next_texture += (total + 0xFFFF) & ~0xFFFFu;
    mem::Commit(block, total);
    t.header = block;
    t.data = block + 0x1000;
    t.SetWords(format_word, size_word);
    return t;
}

uint32_t FormatWord(uint32_t format, uint32_t log_w, uint32_t log_h, uint32_t levels, bool cube,
                    uint32_t log_d) {
    // Bit layout: cube flag in bit 2, dimension count in bits 4-7, format from bit 8, levels from
    // 16, log_w from 20, log_h from 24, log_d from 28. Example: format 6, log sizes 3 and 3, one
    // level, flat 2D gives 0x03310620.
    const uint32_t dims = log_d > 0 ? 3 : 2;
    return (cube ? 4u : 0u) | dims << 4 | format << 8 | levels << 16 | log_w << 20 |
           log_h << 24 | log_d << 28;
}

namespace {

// The stage drawn once per entry of textures, each draw into its own band of columns of equal
// width, one after the other in the same pass.
std::vector<uint32_t> DrawStageBands(gpu::VulkanBackendProbe& b, const gpu::State& state,
                                     const std::vector<const gpu::DrawTextures*>& textures,
                                     uint32_t width, uint32_t height, const SampleDraw& draw,
                                     const gpu::ViewsAndSamplers* cache) {
    // The entry "shadow" selects the comparison shader; any other entry must name a function in
    // SampleHlsl.
    const bool shadow = std::strcmp(draw.entry, "shadow") == 0;
    const std::string text = shadow ? ShadowHlsl(draw.stage) : SampleHlsl(draw.stage);
    uint64_t vs_hash = 0, ps_hash = 0;
    const std::vector<uint32_t>* vs = b.Compile(text, "vs", "vs_5_0", vs_hash);
    const std::vector<uint32_t>* ps = b.Compile(text, draw.entry, "ps_5_0", ps_hash);
    // Each failure here returns an empty vector, which WrongPixels reports as a size mismatch.
    if (vs == nullptr || ps == nullptr) return {};
    gpu::FullScreenDesc desc;
    desc.colour_format = VK_FORMAT_B8G8R8A8_UNORM;
    const VkPipeline pipeline = b.CreateFullScreenPipeline(*vs, *ps, desc);
    if (pipeline == VK_NULL_HANDLE) return {};
    gpu::ImageSpec spec;
    spec.format = VK_FORMAT_B8G8R8A8_UNORM;
    spec.width = width;
    spec.height = height;
    spec.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    std::shared_ptr<gpu::Image> out = b.NewImage(spec);
    if (!out) return {};
    b.ForgetBoundState();
    b.WantOnly(out, nullptr);
    // A negative viewport height with its origin at the bottom flips Y, so clip-space y = 1 lands
    // on row 0 and uv (0,0) is the top-left pixel.
    b.SetViewportScissor(0, float(height), float(width), -float(height), width, height);
    b.EnsureRendering();
    vkCmdBindPipeline(b.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    // The 256-byte block is zeroed and then filled with the first eight floats. rect becomes the
    // first float4 of b0, and lod and reference become args.x and args.y. Every uniform range
    // points at this same block.
    const gpu::Alloc block = b.Upload(256, 256);
    const float constants[8] = {draw.rect[0], draw.rect[1], draw.rect[2], draw.rect[3],
                                draw.lod,     draw.reference, 0, 0};
    std::memset(block.host, 0, 256);
    std::memcpy(block.host, constants, sizeof constants);
    gpu::VulkanBackendProbe::Bindings bindings;
    for (auto& range : bindings.uniforms) range = {block.buffer, block.offset, 256};
    gpu::Assembled assembled;
    assembled.primitive_class = 2;
    // Example: width 64 with two textures gives bands of 32 starting at x = 0 and x = 32. Columns
    // left over when width does not divide evenly are not drawn. With one texture, the full-image
    // scissor is kept.
    const uint32_t band = width / uint32_t(textures.size());
    for (size_t i = 0; i < textures.size(); ++i) {
        if (textures.size() > 1) {
            const VkRect2D scissor{{int32_t(band * i), 0}, {band, height}};
            vkCmdSetScissor(b.cmd, 0, 1, &scissor);
        }
        b.SetTextureViewsAndSamplers(state, assembled, *textures[i], bindings, cache);
        vkCmdDraw(b.cmd, 3, 1, 0, 0);
    }
    b.WantOnly(nullptr, nullptr);
    const std::vector<uint8_t> bytes =
        Vulkan::ReadBack(b, *out, 0, 0, {width, height, 1}, uint64_t(width) * height * 4);
    vkDestroyPipeline(b.device, pipeline, nullptr);
    // Each four bytes of B8G8R8A8 output become one native uint32_t pixel.
    std::vector<uint32_t> picture(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(picture.data(), bytes.data(), bytes.size());
    return picture;
}

}  // namespace

std::vector<uint32_t> DrawStage(gpu::VulkanBackendProbe& b, const gpu::State& state,
                                const gpu::DrawTextures& textures, uint32_t width,
                                uint32_t height, const SampleDraw& draw,
                                const gpu::ViewsAndSamplers* cache) {
    return DrawStageBands(b, state, {&textures}, width, height, draw, cache);
}

std::vector<uint32_t> DrawStageHalves(gpu::VulkanBackendProbe& b, const gpu::State& state,
                                      const gpu::DrawTextures& left,
                                      const gpu::DrawTextures& right, uint32_t width,
                                      uint32_t height) {
    // Uses a default SampleDraw and no cache, drawing left into the left half and right into the
    // right half.
    return DrawStageBands(b, state, {&left, &right}, width, height, {}, nullptr);
}

std::vector<uint32_t> TargetPicture(gpu::VulkanBackendProbe& b, const GuestSurface& s) {
    gpu::Target* t = b.EnsureTarget(s.surface, false);
    if (t == nullptr) return {};
    // Samples are resolved before reading, and the read covers host_width × host_height pixels.
    b.ResolveSamples(*t);
    const std::vector<uint8_t> bytes = Vulkan::ReadBack(
        b, *t->image, 0, 0, {t->host_width, t->host_height, 1},
        uint64_t(t->host_width) * t->host_height * 4);
    std::vector<uint32_t> pixels(bytes.size() / 4);
    if (!bytes.empty()) std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
}

int WrongPixels(const std::vector<uint32_t>& picture, uint32_t side,
                const std::function<std::optional<uint32_t>(uint32_t, uint32_t)>& want) {
    // Returns -1 when the picture is not exactly side × side pixels. Pixels for which want returns
    // nullopt are skipped. Every mismatch is counted, but only the first four are reported.
    if (picture.size() != size_t(side) * side) {
        ADD_FAILURE() << "picture of " << picture.size() << " pixels";
        return -1;
    }
    int wrong = 0;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const std::optional<uint32_t> expected = want(x, y);
            const uint32_t got = picture[y * side + x];
            if (expected && got != *expected && wrong++ < 4)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got
                              << ", wanted " << *expected;
        }
    return wrong;
}

}  // namespace vulkan_test
