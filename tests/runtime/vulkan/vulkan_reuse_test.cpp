// What a slow draw takes again from the slow draws before it while nothing it was made from
// changed: the stage textures with their views and samplers, the bound targets, and the finding
// that a draw is not a depth copy. Each case draws, changes exactly one input (guest texels in a
// new frame, a header word, a stage state, a palette entry, the texture's memory becoming a
// render target, the texture's image decoded again with signed colours by a draw through another
// header; the render target's surface, its size, the target let go; a depth buffer made
// at the texture's memory, the texture's header moved onto one) and draws again: the second
// draw must follow the change, as computed here from what the test wrote. Draws taking turns
// between pipelines each get their own, and so do draws in one command buffer whose pushed
// descriptors differ in one binding or two each, and a push after a noted one finds every
// descriptor that changed. A linear texture's coordinates follow its size word.
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"
#include "tests/runtime/vulkan/vulkan_sample_kit.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/records/methods.h"
#include "core/mem/mem.h"
#include "runtime/vulkan/draw/vulkan_draw_bindings.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace vulkan_test {
namespace {

constexpr uint32_t kA8R8G8B8 = 0x06, kP8 = 0x0B;
constexpr uint32_t kTriangles = 5;
constexpr uint32_t kFvfScreenTextured = 0x004 | 0x040 | 0x100;  // XYZRHW, diffuse, one set
constexpr uint32_t kSide = 16;  // the target's side in pixels
constexpr uint32_t kWrap = 1, kClamp = 3;

struct TexturedVertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};

// A vertex-buffer resource in guest memory holding these bytes (apart from the textures' and
// surfaces' blocks); returns the header's address.
uint32_t GuestVertexBuffer(const void* bytes, uint32_t size) {
    static uint32_t next = 0x86000000;
    const uint32_t block = next;
    next += 0x10000;
    EXPECT_TRUE(mem::Commit(block, 0x1000 + size));
    const uint32_t words[5] = {1, block + 0x1000 - mem::kPhysicalWindow, 0, 0, 0};
    std::memcpy(mem::Base() + block, words, sizeof words);
    std::memcpy(mem::Base() + block + 0x1000, bytes, size);
    return block;
}

// The whole target covered once, texture coordinates 0 to 2 on both axes, a white diffuse (the
// fixed-function stage's modulate then leaves the texel as it is).
uint32_t CoveringRect() {
    const float s = float(kSide);
    const TexturedVertex a{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0}, b{s, 0, 0.5f, 1, 0xFFFFFFFF, 2, 0},
        c{0, s, 0.5f, 1, 0xFFFFFFFF, 0, 2}, d{s, s, 0.5f, 1, 0xFFFFFFFF, 2, 2};
    const TexturedVertex vertices[] = {a, b, c, b, d, c};
    return GuestVertexBuffer(vertices, sizeof vertices);
}

// A draw over the whole of surface s of pre-transformed vertices of format fvf from stream 0,
// every colour channel written.
std::unique_ptr<gpu::State> SurfaceDraw(const GuestSurface& s, uint32_t fvf, uint32_t vertices,
                                        uint32_t stride) {
    auto state = std::make_unique<gpu::State>();
    state->render_target = s.surface;
    state->viewport = {0, 0, s.width, s.height, 0, 1};
    state->vertex_shader_handle = fvf;
    state->streams[0] = {vertices, stride, 0};
    state->methods[gpu::method::kColourMask / 4] = 0x01010101;
    return state;
}

// The textured rectangle over the whole of surface s, its stage 0 wrapping on every axis and
// point sampled.
std::unique_ptr<gpu::State> WrappedTextureDraw(const GuestSurface& s) {
    auto state = SurfaceDraw(s, kFvfScreenTextured, CoveringRect(), sizeof(TexturedVertex));
    auto& ts = state->texture_states[0];
    ts[0] = ts[1] = ts[2] = kWrap;
    ts[3] = ts[4] = 1;  // point sampling
    return state;
}

// What one case starts from and changes between its two draws.
enum class Start { kColour, kPaletted, kSurface };
struct Fixture {
    gpu::State& state;
    VulkanBackendProbe& b;
    uint32_t header = 0, data = 0;  // the stage texture's header and texels
    uint32_t palette = 0;           // the palette's colours (paletted start)
    GuestSurface surface;           // the texture as a linear surface (surface start)
};
struct Case {
    const char* name;
    Start start;
    // Changes the one input; returns the texel of (column, row) of the 2 x 2 texture grid
    // the second draw must show at each cell of the target (texture coordinates 0 to 2).
    std::function<void(Fixture&)> change;
    std::function<uint32_t(uint32_t cell_x, uint32_t cell_y)> want;
};

// The colours of a 2 x 2 texture, texel (x, y) at index y * 2 + x; set k gives other colours.
uint32_t Texel(uint32_t k, uint32_t x, uint32_t y) {
    const uint32_t i = y * 2 + x + 4 * k;
    return 0xFF000000u | (40 + i * 23) << 16 | (200 - i * 17) << 8 | (i * 31 & 0xFF);
}

// Texel (x, y) of a texture sampled with coordinates 0 to 2 on an axis: wrap repeats it.
uint32_t Wrapped(uint32_t k, uint32_t cell_x, uint32_t cell_y) {
    return Texel(k, cell_x % 2, cell_y % 2);
}

class Reuse : public Vulkan {};

// The texture coordinates run 0 to 2 over 16 pixels: each texel covers a 4 x 4 cell. Only the
// middle 2 x 2 pixels of each cell are compared, so that where a cell's edge falls between
// pixels cannot matter.
int WrongCells(const std::vector<uint32_t>& picture,
               const std::function<uint32_t(uint32_t, uint32_t)>& want) {
    return WrongPixels(picture, kSide, [&](uint32_t x, uint32_t y) -> std::optional<uint32_t> {
        if (x % 4 == 0 || x % 4 == 3 || y % 4 == 0 || y % 4 == 3) return std::nullopt;
        return want(x / 4, y / 4);
    });
}

TEST_F(Reuse, ASlowDrawReusesStageTexturesOnlyWhileTheirInputsHold) {
    const Case cases[] = {
        {"nothing changed", Start::kColour, [](Fixture&) {},
         [](uint32_t x, uint32_t y) { return Wrapped(0, x, y); }},
        {"texels rewritten, seen in the next frame", Start::kColour,
         [](Fixture& f) {
             for (uint32_t i = 0; i < 4; ++i) {
                 const uint32_t c = Texel(1, i % 2, i / 2);
                 std::memcpy(mem::Base() + f.data + i * 4, &c, 4);
             }
             ++f.b.presents;
         },
         [](uint32_t x, uint32_t y) { return Wrapped(1, x, y); }},
        {"header's data word names other texels", Start::kColour,
         [](Fixture& f) {
             const uint32_t data = f.data + 0x100 - mem::kPhysicalWindow;
             std::memcpy(mem::Base() + f.header + 4, &data, 4);
         },
         [](uint32_t x, uint32_t y) { return Wrapped(2, x, y); }},
        {"header's format word makes it 2 x 1", Start::kColour,
         [](Fixture& f) {
             const uint32_t word = FormatWord(kA8R8G8B8, 1, 0);
             std::memcpy(mem::Base() + f.header + 12, &word, 4);
         },
         [](uint32_t x, uint32_t) { return Texel(0, x % 2, 0); }},
        {"stage states clamp instead of wrapping", Start::kColour,
         [](Fixture& f) { f.state.texture_states[0][0] = f.state.texture_states[0][1] = kClamp; },
         [](uint32_t x, uint32_t y) { return Texel(0, x > 0 ? 1 : 0, y > 0 ? 1 : 0); }},
        // The other header names the same texels: the same cache entry, whose image the signed
        // draw decodes again in place. The draw back on the first header must not take its
        // kept textures for what the image holds now.
        {"another header of its texels drew them signed", Start::kColour,
         [](Fixture& f) {
             const GuestTexture other = MakeTexture(0, 0, 0);
             std::memcpy(mem::Base() + other.header, mem::Base() + f.header, 20);
             f.state.textures[0] = other.header;
             f.state.texture_states[0][10] = 0xF0000000;  // every channel signed
             f.b.Draw(f.state, kTriangles, 0, 6, nullptr);
             f.state.textures[0] = f.header;
             f.state.texture_states[0][10] = 0;
         },
         [](uint32_t x, uint32_t y) { return Wrapped(0, x, y); }},
        {"a palette entry changed", Start::kPaletted,
         [](Fixture& f) {
             for (uint32_t i = 0; i < 4; ++i) {
                 const uint32_t c = Texel(3, i % 2, i / 2);
                 std::memcpy(mem::Base() + f.palette + i * 4, &c, 4);
             }
         },
         [](uint32_t x, uint32_t y) { return Wrapped(3, x, y); }},
        {"the texture's memory became a render target", Start::kSurface,
         [](Fixture& f) {
             gpu::State clear_state = f.state;
             clear_state.render_target = f.surface.surface;
             clear_state.viewport = {0, 0, 2, 2, 0, 1};
             f.b.Clear(clear_state, 0, nullptr, 0xF0, 0xFF123456, 1, 0);
         },
         [](uint32_t, uint32_t) { return 0xFF123456u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VulkanBackendProbe& b = StartWindowed();
        const GuestSurface target = MakeSurface(kSide, kSide);
        auto state = WrappedTextureDraw(target);
        Fixture f{*state, b};
        const auto texels = [](uint8_t* at, uint32_t k, uint32_t pitch) {
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 2; ++x) {
                    const uint32_t colour = Texel(k, x, y);
                    std::memcpy(at + y * pitch + x * 4, &colour, 4);
                }
        };
        if (c.start == Start::kColour) {
            // 2 x 2 swizzled: the texels lie in rows, as in a linear one.
            const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 1, 1), 0, 0x200);
            texels(t.Texels(), 0, 8);
            texels(t.Texels() + 0x100, 2, 8);  // what the changed data word names
            f.header = t.header;
            f.data = t.data;
        } else if (c.start == Start::kPaletted) {
            const GuestTexture t = MakeTexture(FormatWord(kP8, 1, 1), 0, 4);
            for (uint8_t i = 0; i < 4; ++i) t.Texels()[i] = i;
            const GuestTexture palette = MakeTexture(0, 0, 1024);
            uint32_t colours[256] = {};
            for (uint32_t i = 0; i < 4; ++i) colours[i] = Texel(0, i % 2, i / 2);
            std::memcpy(palette.Texels(), colours, sizeof colours);
            state->palettes[0] = palette.header;
            f.header = t.header;
            f.palette = palette.data;
        } else {
            // One colour in every texel: the picture before the change does not depend on how
            // a linear texture's coordinates are read.
            f.surface = MakeSurface(2, 2);
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 2; ++x) {
                    const uint32_t colour = Texel(0, 0, 0);
                    std::memcpy(f.surface.Row(y) + x * 4, &colour, 4);
                }
            f.header = f.surface.header;
        }
        state->textures[0] = f.header;

        // The first draw makes the texture; the second finds every input as the first left
        // it and keeps what it resolved; the third takes that again.
        for (int draw = 0; draw < 3; ++draw) b.Draw(*state, kTriangles, 0, 6, nullptr);
        if (c.start != Start::kPaletted) {
            EXPECT_TRUE(b.stage_texture_memo.Reused()) << "the unchanged draw resolved anew";
        }
        const bool uniform = c.start == Start::kSurface;
        EXPECT_EQ(WrongCells(TargetPicture(b, target),
                             [uniform](uint32_t x, uint32_t y) {
                                 return uniform ? Texel(0, 0, 0) : Wrapped(0, x, y);
                             }),
                  0)
            << "before the change";
        c.change(f);
        b.Draw(*state, kTriangles, 0, 6, nullptr);
        EXPECT_EQ(WrongCells(TargetPicture(b, target), c.want), 0) << "after the change";
        b.Flush();
        backend_.reset();
    }
}

// Texel (x, y) of the linear texture below: each a colour of its own.
uint32_t LinearTexel(uint32_t x, uint32_t y) {
    return 0xFF000080u | (20 + x * 30) << 16 | (30 + y * 50) << 8;
}

// A linear texture is addressed in texels: its coordinate scale (1 / width, 1 / height) must
// follow its size word even when the textures are taken from the previous bind. Each case
// changes one field of the size word between the draws; the texture coordinates 0 to 2 then
// still name texel columns and rows 0 and 1.
struct LinearCase {
    const char* name;
    uint32_t width, pitch_rows;  // the size word's width; its pitch in 64-byte steps
    uint32_t second_row;         // the row of guest memory read as texel row 1
};

TEST_F(Reuse, ALinearTexturesCoordinatesFollowItsSizeWordOnEveryBind) {
    const LinearCase cases[] = {
        {"nothing changed", 4, 1, 1},
        {"the size word widens it to 8 texels", 8, 1, 1},
        {"the size word doubles its pitch", 4, 2, 2},
    };
    for (const LinearCase& c : cases) {
        SCOPED_TRACE(c.name);
        VulkanBackendProbe& b = StartWindowed();
        const GuestSurface target = MakeSurface(kSide, kSide);
        auto state = WrappedTextureDraw(target);
        // Memory of 8 x 4 texels at a 64-byte pitch, described as 4 x 4.
        const GuestSurface texture = MakeSurface(8, 4);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                const uint32_t colour = LinearTexel(x, y);
                std::memcpy(texture.Row(y) + x * 4, &colour, 4);
            }
        const auto size_word = [](uint32_t width, uint32_t pitch_rows) {
            return (width - 1) | 3u << 12 | (pitch_rows - 1) << 24;
        };
        const uint32_t first = size_word(4, 1);
        std::memcpy(mem::Base() + texture.header + 16, &first, 4);
        state->textures[0] = texture.header;

        for (int draw = 0; draw < 3; ++draw) b.Draw(*state, kTriangles, 0, 6, nullptr);
        ASSERT_TRUE(b.stage_texture_memo.Reused()) << "the unchanged draw resolved anew";
        EXPECT_EQ(WrongCells(TargetPicture(b, target),
                             [](uint32_t x, uint32_t y) { return LinearTexel(x / 2, y / 2); }),
                  0)
            << "before the change";
        const uint32_t second = size_word(c.width, c.pitch_rows);
        std::memcpy(mem::Base() + texture.header + 16, &second, 4);
        b.Draw(*state, kTriangles, 0, 6, nullptr);
        EXPECT_EQ(WrongCells(TargetPicture(b, target),
                             [&c](uint32_t x, uint32_t y) {
                                 return LinearTexel(x / 2, y / 2 == 0 ? 0 : c.second_row);
                             }),
                  0)
            << "after the change";
        b.Flush();
        backend_.reset();
    }
}

struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t colour;  // 0xAARRGGBB
};
constexpr uint32_t kFvfScreenDiffuse = 0x004 | 0x040;  // XYZRHW, diffuse

// The whole target covered once in one colour.
uint32_t SolidRect(uint32_t colour) {
    const float s = float(kSide);
    const ScreenVertex a{0, 0, 0.5f, 1, colour}, b{s, 0, 0.5f, 1, colour},
        c{0, s, 0.5f, 1, colour}, d{s, s, 0.5f, 1, colour};
    const ScreenVertex vertices[] = {a, b, c, b, d, c};
    return GuestVertexBuffer(vertices, sizeof vertices);
}

// The surface drawn into: where the second draw must land, and how many pixels it covers.
struct TargetCase {
    const char* name;
    // Changes the one input; returns the surface the second draw must have drawn into.
    std::function<GuestSurface(VulkanBackendProbe& b, gpu::State& state,
                               const GuestSurface& first)>
        change;
    uint32_t side;  // of the surface returned
};

TEST_F(Reuse, ASlowDrawReusesItsTargetsOnlyWhileTheirInputsHold) {
    constexpr uint32_t kFirst = 0xFF2060A0, kSecond = 0xFFC03010;
    const TargetCase cases[] = {
        {"nothing changed",
         [](VulkanBackendProbe&, gpu::State&, const GuestSurface& first) { return first; },
         kSide},
        {"another surface",
         [](VulkanBackendProbe&, gpu::State& state, const GuestSurface&) {
             const GuestSurface other = MakeSurface(kSide, kSide);
             state.render_target = other.surface;
             return other;
         },
         kSide},
        {"the same memory as an 8 x 8 surface",
         [](VulkanBackendProbe&, gpu::State& state, const GuestSurface& first) {
             GuestSurface small = first;
             small.width = small.height = 8;
             small.surface.size = 7 | 7 << 12 | (first.pitch / 64 - 1) << 24;
             std::memcpy(mem::Base() + first.header + 16, &small.surface.size, 4);
             state.render_target = small.surface;
             return small;
         },
         8},
        {"the target let go",
         [](VulkanBackendProbe& b, gpu::State&, const GuestSurface& first) {
             b.Flush();
             std::vector<uint64_t> keys;
             for (const auto& [key, t] : b.targets)
                 if (t.guest_width == first.width && !t.depth) keys.push_back(key);
             EXPECT_EQ(keys.size(), 1u);
             for (uint64_t key : keys) b.ReleaseTarget(key);
             return first;
         },
         kSide},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        VulkanBackendProbe& b = StartWindowed();
        const GuestSurface first = MakeSurface(kSide, kSide);
        auto state = SurfaceDraw(first, kFvfScreenDiffuse, SolidRect(kFirst), sizeof(ScreenVertex));
        for (int draw = 0; draw < 3; ++draw) b.Draw(*state, kTriangles, 0, 6, nullptr);
        EXPECT_TRUE(b.bound_target_memo.Hit()) << "the unchanged draw looked its targets up";
        const GuestSurface second = c.change(b, *state, first);
        state->streams[0] = {SolidRect(kSecond), sizeof(ScreenVertex), 0};
        b.Draw(*state, kTriangles, 0, 6, nullptr);
        const std::vector<uint32_t> picture = TargetPicture(b, second);
        ASSERT_EQ(picture.size(), size_t(c.side) * c.side);
        int wrong = 0;
        for (size_t i = 0; i < picture.size(); ++i)
            if (picture[i] != kSecond && wrong++ < 4)
                ADD_FAILURE() << "pixel " << i << " is " << std::hex << picture[i];
        EXPECT_EQ(wrong, 0);
        b.Flush();
        backend_.reset();
    }
}

// A second bind within one draw after exactly one change to what the first bind read: the
// targets bound must be those of the changed inputs, and a CPU write since the first bind must
// still be latched.
struct RebindCase {
    const char* name;
    // Changes the one input; returns the guest address the colour target bound must have.
    std::function<uint32_t(VulkanBackendProbe& b, gpu::State& state, const GuestSurface& first)>
        change;
    bool cpu_write_latched = false;  // the change marked the bound target's memory written
};

TEST_F(Reuse, ASecondBindInADrawTakesTheFirstsTargetsOnlyWhileItsInputsHold) {
    const RebindCase cases[] = {
        {"nothing changed",
         [](VulkanBackendProbe&, gpu::State&, const GuestSurface& first) {
             return first.pixels;
         }},
        {"the next draw names another surface",
         [](VulkanBackendProbe& b, gpu::State& state, const GuestSurface&) {
             const GuestSurface other = MakeSurface(kSide, kSide);
             state.render_target = other.surface;
             ++b.draw_count;
             return other.pixels;
         }},
        {"the target let go",
         [](VulkanBackendProbe& b, gpu::State&, const GuestSurface& first) {
             std::vector<uint64_t> keys;
             for (const auto& [key, t] : b.targets)
                 if (t.guest_width == first.width && !t.depth) keys.push_back(key);
             EXPECT_EQ(keys.size(), 1u);
             for (uint64_t key : keys) b.ReleaseTarget(key);
             EXPECT_EQ(b.bound_colour, nullptr) << "the released target is still bound";
             return first.pixels;
         }},
        {"the CPU wrote the target's memory",
         [](VulkanBackendProbe& b, gpu::State&, const GuestSurface& first) {
             EXPECT_NE(b.bound_colour, nullptr);
             if (b.bound_colour != nullptr) gpu::MarkDirty(b.bound_colour->address);
             return first.pixels;
         },
         true},
    };
    for (const RebindCase& c : cases) {
        SCOPED_TRACE(c.name);
        VulkanBackendProbe& b = StartWindowed();
        const GuestSurface first = MakeSurface(kSide, kSide);
        auto state =
            SurfaceDraw(first, kFvfScreenDiffuse, SolidRect(0xFF2060A0), sizeof(ScreenVertex));
        b.Draw(*state, kTriangles, 0, 6, nullptr);  // makes the target, opens the commands
        ASSERT_TRUE(b.BindTargets(*state));
        const uint64_t epoch_before =
            b.bound_colour != nullptr ? b.bound_colour->epoch : 0;
        const uint32_t want = c.change(b, *state, first);
        ASSERT_TRUE(b.BindTargetsAgain(*state));
        ASSERT_NE(b.bound_colour, nullptr);
        EXPECT_EQ(b.bound_colour->address, want) << "bound another surface's target";
        bool alive = false;
        for (const auto& [key, t] : b.targets) alive = alive || &t == b.bound_colour;
        EXPECT_TRUE(alive) << "the bound target is not in the cache";
        if (c.cpu_write_latched) {
            EXPECT_GT(b.bound_colour->epoch, epoch_before) << "the CPU write was not latched";
            EXPECT_EQ(b.bound_colour->epoch, gpu::DirtyEpoch(b.bound_colour->address));
        }
        b.Flush();
        backend_.reset();
    }
}

// The same guest memory as a linear D24S8 depth surface.
gpu::Surface AsDepth(const GuestSurface& s) {
    gpu::Surface d = s.surface;
    d.format = (2u << 4) | (0x2Eu << 8);
    return d;
}

struct DepthCopyCase {
    const char* name;
    // Makes the draw a depth copy by changing one input.
    std::function<void(VulkanBackendProbe& b, gpu::State& state, const GuestSurface& from)>
        change;
};

// A draw that samples a colour surface into a colour target over a depth buffer is drawn, alone
// and taking turns with a draw of another texture; once its texture's memory holds a depth
// buffer of another target, the same draw is a copy of that depth buffer (counted as a skipped
// draw) instead.
TEST_F(Reuse, ADrawFoundNotToBeADepthCopyIsAskedAgainWhenItsInputsChange) {
    const DepthCopyCase cases[] = {
        {"a depth buffer made at the texture's memory",
         [](VulkanBackendProbe& b, gpu::State& state, const GuestSurface& from) {
             gpu::State clear = state;
             clear.depth_target = AsDepth(from);
             b.Clear(clear, 0, nullptr, 1, 0, 0.25f, 0);
         }},
        {"the texture's header moved onto a depth buffer's memory",
         [](VulkanBackendProbe& b, gpu::State& state, const GuestSurface&) {
             const GuestSurface depth = MakeSurface(kSide, kSide);
             gpu::State clear = state;
             clear.depth_target = AsDepth(depth);
             b.Clear(clear, 0, nullptr, 1, 0, 0.25f, 0);
             b.Draw(state, kTriangles, 0, 6, nullptr);  // the cache as the change left it
             std::memcpy(mem::Base() + state.textures[0] + 4, &depth.surface.data, 4);
         }},
    };
    for (const DepthCopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        VulkanBackendProbe& b = StartWindowed();
        const GuestSurface to = MakeSurface(kSide, kSide), from = MakeSurface(kSide, kSide);
        auto state =
            SurfaceDraw(to, kFvfScreenDiffuse, SolidRect(0xFF00FF00), sizeof(ScreenVertex));
        state->depth_target = AsDepth(to);
        b.Clear(*state, 0, nullptr, 1, 0, 1, 0);  // the copy's destination
        state->depth_target = {};
        state->textures[0] = from.header;
        const uint64_t copies = gpu::SkippedDraws("depth copy");
        for (int draw = 0; draw < 3; ++draw) b.Draw(*state, kTriangles, 0, 6, nullptr);
        EXPECT_TRUE(b.depth_copy_memo.Hit()) << "the unchanged draw was looked at anew";
        // Draws taking turns with another texture are each answered from what was kept.
        const GuestSurface other = MakeSurface(kSide, kSide);
        for (int draw = 0; draw < 2; ++draw) {
            state->textures[0] = other.header;
            b.Draw(*state, kTriangles, 0, 6, nullptr);
            state->textures[0] = from.header;
            b.Draw(*state, kTriangles, 0, 6, nullptr);
        }
        EXPECT_TRUE(b.depth_copy_memo.Hit()) << "the draws taking turns were looked at anew";
        EXPECT_EQ(gpu::SkippedDraws("depth copy"), copies) << "no depth buffer to copy yet";
        c.change(b, *state, from);
        b.Draw(*state, kTriangles, 0, 6, nullptr);
        EXPECT_EQ(gpu::SkippedDraws("depth copy"), copies + 1) << "the draw was not a copy";
        b.Flush();
        backend_.reset();
    }
}

// A band of columns [x0, x1) of a 4-row target in one colour, its two triangles given copies
// times over.
uint32_t Band(float x0, float x1, uint32_t colour, uint32_t copies = 1) {
    const ScreenVertex a{x0, 0, 0.5f, 1, colour}, b{x1, 0, 0.5f, 1, colour},
        c{x0, 4, 0.5f, 1, colour}, d{x1, 4, 0.5f, 1, colour};
    std::vector<ScreenVertex> vertices;
    for (uint32_t i = 0; i < copies; ++i) vertices.insert(vertices.end(), {a, b, c, b, d, c});
    return GuestVertexBuffer(vertices.data(), uint32_t(vertices.size() * sizeof(ScreenVertex)));
}

// Five draws side by side over black, each into its own band of 4 columns, with the blend off,
// on (source alpha over the rest), off, on, and on keeping only what is there: the draws take
// turns between two pipelines, then a third comes. Each band shows its own blend.
TEST_F(Reuse, DrawsTakingTurnsBetweenPipelinesEachGetTheirOwn) {
    constexpr uint32_t kColour = 0x80FF4020;  // half transparent
    struct Blend {
        uint32_t enable, source, destination;
        uint32_t want_rgb;  // over black
    };
    // Source alpha 128/255: each channel times 0.502, rounded.
    const Blend blends[] = {{0, 1, 0, 0xFF4020},
                            {1, 0x302, 0x303, 0x802010},
                            {0, 1, 0, 0xFF4020},
                            {1, 0x302, 0x303, 0x802010},
                            {1, 0, 1, 0x000000}};
    VulkanBackendProbe& b = StartWindowed();
    const GuestSurface target = MakeSurface(20, 4);
    auto state = SurfaceDraw(target, kFvfScreenDiffuse, 0, sizeof(ScreenVertex));
    state->methods[gpu::method::kBlendEquation / 4] = 0x8006;  // add
    b.Clear(*state, 0, nullptr, 0xF0, 0xFF000000, 1, 0);
    for (uint32_t i = 0; i < 5; ++i) {
        state->streams[0] = {Band(float(i * 4), float(i * 4 + 4), kColour), sizeof(ScreenVertex),
                             0};
        state->methods[gpu::method::kBlendEnable / 4] = blends[i].enable;
        state->methods[gpu::method::kBlendSource / 4] = blends[i].source;
        state->methods[gpu::method::kBlendDestination / 4] = blends[i].destination;
        b.Draw(*state, kTriangles, 0, 6, nullptr);
    }
    const std::vector<uint32_t> picture = TargetPicture(b, target);
    ASSERT_EQ(picture.size(), 80u);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            const uint32_t got = picture[y * 20 + x], want = blends[x / 4].want_rgb;
            for (uint32_t shift : {0u, 8u, 16u}) {
                const int g = int(got >> shift & 0xFF), w = int(want >> shift & 0xFF);
                EXPECT_LE(std::abs(g - w), 1) << "band " << x / 4 << " pixel " << x << "," << y
                                              << " is " << std::hex << got;
            }
        }
}

// Five draws side by side over black, each into its own band of 4 columns: the alpha test off,
// on refusing every pixel, off, on, and on again with the band drawn twice in one draw of 12
// vertices (another pixel shader: no longer a small draw). The draws take turns between two
// pixel shaders, then a third comes; each band shows whether its own test ran.
TEST_F(Reuse, DrawsTakingTurnsBetweenPixelShadersEachGetTheirOwn) {
    constexpr uint32_t kColour = 0xFF30A050;
    struct Step {
        uint32_t alpha_test, copies;
        bool drawn;
    };
    const Step steps[] = {{0, 1, true}, {1, 1, false}, {0, 1, true}, {1, 1, false}, {1, 2, false}};
    VulkanBackendProbe& b = StartWindowed();
    const GuestSurface target = MakeSurface(20, 4);
    auto state = SurfaceDraw(target, kFvfScreenDiffuse, 0, sizeof(ScreenVertex));
    state->methods[gpu::method::kAlphaFunction / 4] = 0x200;  // never
    b.Clear(*state, 0, nullptr, 0xF0, 0xFF000000, 1, 0);
    for (uint32_t i = 0; i < 5; ++i) {
        const Step& step = steps[i];
        state->streams[0] = {Band(float(i * 4), float(i * 4 + 4), kColour, step.copies),
                             sizeof(ScreenVertex), 0};
        state->methods[gpu::method::kAlphaTestEnable / 4] = step.alpha_test;
        b.Draw(*state, kTriangles, 0, 6 * step.copies, nullptr);
    }
    const std::vector<uint32_t> picture = TargetPicture(b, target);
    ASSERT_EQ(picture.size(), 80u);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            const uint32_t want = steps[x / 4].drawn ? kColour : 0xFF000000;
            EXPECT_EQ(picture[y * 20 + x] & 0xFFFFFF, want & 0xFFFFFF)
                << "band " << x / 4 << " pixel " << x << "," << y;
        }
}

// The bindings a push after a noted one writes are found by comparing every descriptor of the
// set with the noted one: each case changes exactly one field and must find exactly its binding
// (uniform ranges 0 and 1, the six views 2 to 7, the six samplers 8 to 13).
TEST(PushedBindings, EveryDescriptorFieldIsCompared) {
    struct FieldCase {
        const char* name;
        uint32_t binding;
        std::function<void(gpu::Bindings&)> change;
    };
    std::vector<FieldCase> cases;
    for (uint32_t u = 0; u < 2; ++u) {
        cases.push_back({"uniform buffer", u, [=](gpu::Bindings& b) {
                             b.uniforms[u].buffer = reinterpret_cast<VkBuffer>(uintptr_t(0x9000 + u));
                         }});
        cases.push_back({"uniform offset", u, [=](gpu::Bindings& b) { b.uniforms[u].offset += 256; }});
        cases.push_back({"uniform range", u, [=](gpu::Bindings& b) { b.uniforms[u].range += 16; }});
    }
    for (uint32_t i = 0; i < 6; ++i) {
        cases.push_back({"view", 2 + i, [=](gpu::Bindings& b) {
                             b.views[i] = reinterpret_cast<VkImageView>(uintptr_t(0xA000 + i));
                         }});
        cases.push_back({"sampler", 8 + i, [=](gpu::Bindings& b) {
                             b.samplers[i] = reinterpret_cast<VkSampler>(uintptr_t(0xB000 + i));
                         }});
    }
    gpu::Bindings noted;
    for (uint32_t u = 0; u < 2; ++u)
        noted.uniforms[u] = {reinterpret_cast<VkBuffer>(uintptr_t(0x100 + u)), 64 * u, 128};
    for (uint32_t i = 0; i < 6; ++i) {
        noted.views[i] = reinterpret_cast<VkImageView>(uintptr_t(0x200 + i));
        noted.samplers[i] = reinterpret_cast<VkSampler>(uintptr_t(0x300 + i));
    }
    EXPECT_EQ(gpu::DifferingBindings(noted, noted), 0u);
    EXPECT_EQ(cases.size(), 18u);
    for (const FieldCase& c : cases) {
        gpu::Bindings now = noted;
        c.change(now);
        EXPECT_EQ(gpu::DifferingBindings(now, noted), 1u << c.binding)
            << c.name << " of binding " << c.binding;
        EXPECT_EQ(gpu::DifferingBindings(noted, now), 1u << c.binding)
            << c.name << " of binding " << c.binding << ", compared the other way";
    }
}

// Six draws in one frame, each into its own band of 4 rows of the target and each differing
// from the draw before it in its descriptors: the texture's view (another texture), then the
// sampler (clamp in place of wrap), then the view again, then view and sampler together (two
// bindings apart from each other), then both back. A push after the first
// writes only the bindings from the first that changed to the last; each band must still show
// its own texture and addressing.
// Texture coordinates run 0 to 2 across the width at the texture's first row.
TEST_F(Reuse, DrawsChangingTheirDescriptorsEachShowTheirOwn) {
    struct Step {
        uint32_t texture;  // 0 or 1: which of the two textures (their texel set)
        uint32_t address;  // kWrap or kClamp
    };
    const Step steps[] = {{0, kWrap}, {1, kWrap}, {1, kClamp}, {0, kClamp}, {1, kWrap}, {0, kClamp}};
    constexpr uint32_t kSteps = sizeof steps / sizeof steps[0];
    constexpr uint32_t kRows = 4 * kSteps;
    VulkanBackendProbe& b = StartWindowed();
    const GuestSurface target = MakeSurface(kSide, kRows);
    auto state = SurfaceDraw(target, kFvfScreenTextured, 0, sizeof(TexturedVertex));
    auto& ts = state->texture_states[0];
    ts[2] = kWrap;
    ts[3] = ts[4] = 1;  // point sampling
    uint32_t headers[2] = {};
    for (uint32_t k = 0; k < 2; ++k) {
        const GuestTexture t = MakeTexture(FormatWord(kA8R8G8B8, 1, 1), 0, 16);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t colour = Texel(k, i % 2, i / 2);
            std::memcpy(t.Texels() + i * 4, &colour, 4);
        }
        headers[k] = t.header;
    }
    b.Clear(*state, 0, nullptr, 0xF0, 0xFF000000, 1, 0);
    const uint64_t slow = b.counts.slow;
    const VkCommandBuffer cmd = b.cmd;
    for (uint32_t i = 0; i < kSteps; ++i) {
        const float s = float(kSide), y0 = float(i * 4), y1 = y0 + 4, v = 0.25f;
        const TexturedVertex p{0, y0, 0.5f, 1, 0xFFFFFFFF, 0, v},
            q{s, y0, 0.5f, 1, 0xFFFFFFFF, 2, v}, r{0, y1, 0.5f, 1, 0xFFFFFFFF, 0, v},
            t{s, y1, 0.5f, 1, 0xFFFFFFFF, 2, v};
        const TexturedVertex vertices[] = {p, q, r, q, t, r};
        state->streams[0] = {GuestVertexBuffer(vertices, sizeof vertices),
                             sizeof(TexturedVertex), 0};
        state->textures[0] = headers[steps[i].texture];
        ts[0] = ts[1] = steps[i].address;
        b.Draw(*state, kTriangles, 0, 6, nullptr);
    }
    EXPECT_EQ(b.counts.slow - slow, kSteps) << "each draw took the slow path";
    EXPECT_EQ(b.cmd, cmd) << "the draws shared one command buffer, so each push was compared "
                             "with the one before it";
    const std::vector<uint32_t> picture = TargetPicture(b, target);
    ASSERT_EQ(picture.size(), size_t(kSide) * kRows);
    int wrong = 0;
    for (uint32_t y = 0; y < kRows; ++y) {
        if (y % 4 == 0 || y % 4 == 3) continue;  // a band's middle rows only
        const Step& step = steps[y / 4];
        for (uint32_t x = 0; x < kSide; ++x) {
            if (x % 4 == 0 || x % 4 == 3) continue;  // a cell's middle columns only
            const uint32_t cell = x / 4;  // coordinate cell / 2: texel cell % 2 wrapped
            const uint32_t texel_x = step.address == kWrap ? cell % 2 : (cell > 0 ? 1 : 0);
            const uint32_t want = Texel(step.texture, texel_x, 0), got = picture[y * kSide + x];
            if (got != want && wrong++ < 4)
                ADD_FAILURE() << "band " << y / 4 << " pixel " << x << "," << y << " is "
                              << std::hex << got << ", wanted " << want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Two slow draws with exactly one draw-constant input changed between them (one word of the
// combiner's factors, bump numbers or alpha test, of the transform, or of the lights): the
// second must upload its own draw constants; with nothing changed it binds the first's again.
TEST_F(Reuse, ASlowDrawUploadsItsDrawConstantsWhenOneOfTheirInputsChanged) {
    struct ConstantCase {
        const char* name;
        std::function<void(gpu::State&)> change;
        bool uploads;
    };
    const auto write = [](gpu::State& s, uint32_t method, uint32_t value) {
        s.methods[method / 4] = value;
    };
    const ConstantCase cases[] = {
        {"nothing changed", [](gpu::State&) {}, false},
        {"stage 0 factor 0",
         [&](gpu::State& s) { write(s, gpu::method::kCombinerFactor0, 0x80402010); }, true},
        {"final factor 1",
         [&](gpu::State& s) { write(s, gpu::method::kFinalFactor1, 0x10204080); }, true},
        {"stage 3 bump offset",
         [&](gpu::State& s) {
             write(s, gpu::method::kBumpOffset + 3 * gpu::method::kTextureStride, 0x3F800000);
         },
         true},
        {"alpha reference", [&](gpu::State& s) { write(s, gpu::method::kAlphaReference, 0x40); },
         true},
        {"the viewport's height", [](gpu::State& s) { s.viewport.height -= 1; }, true},
    };
    for (const ConstantCase& c : cases) {
        SCOPED_TRACE(c.name);
        VulkanBackendProbe& b = StartWindowed();
        const GuestSurface s = MakeSurface(kSide, kSide);
        auto state = SurfaceDraw(s, kFvfScreenDiffuse, SolidRect(0xFF2060A0), sizeof(ScreenVertex));
        b.Draw(*state, kTriangles, 0, 6, nullptr);
        const gpu::Bindings::Range first = b.DrawConstantsRange();
        const uint64_t slow = b.counts.slow;
        c.change(*state);
        b.Changed(true);
        b.Draw(*state, kTriangles, 0, 6, nullptr);
        ASSERT_EQ(b.counts.slow, slow + 1) << "the second draw did not take the slow path";
        const gpu::Bindings::Range second = b.DrawConstantsRange();
        EXPECT_NE(second.buffer, VK_NULL_HANDLE);
        EXPECT_EQ(second.buffer != first.buffer || second.offset != first.offset, c.uploads);
        b.Flush();
        backend_.reset();
    }
}

}  // namespace
}  // namespace vulkan_test
