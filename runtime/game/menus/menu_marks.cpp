// The pause screen's marks: where the A/B/X/Y prompt sprites and the quit prompt's "Yes" and
// "No" were drawn, the button a prompt texture shows, and the quit prompt's answer.
#include <algorithm>
#include <atomic>
#include <map>
#include <cmath>
#include <set>
#include <string_view>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/game/hooks.h"
#include "runtime/game/menus/menu_mouse.h"

namespace menus {

namespace {

// Four text vertices of kTextVertexBytes each start here; the word at kTextColour is taken as the
// text's colour.
constexpr uint32_t kTextQuad = 0x807230;
constexpr uint32_t kTextColour = 0x807240;
constexpr uint32_t kTextVertexBytes = 28;
// Rectangles drawn within 8000 µs of a mark's last update join that mark; later ones replace it.
constexpr int64_t kMergeUs = 8000;
// A recorded Yes or No answer is used only within 500 ms of being set.
constexpr int64_t kQuitChoiceUs = 500000;

// Guards g_prompts and g_words.
std::mutex g_prompt_lock;
// Indexed by the button number from Button; LogPrompts names indices 0 to 3 as A, B, X and Y.
Mark g_prompts[4];
Mark g_words[2];
// 1 while the game draws "Yes", 2 while it draws "No", otherwise 0; sub_003D3D00 sets it only for
// the length of the game's text call.
std::atomic<int> g_word{0};
std::atomic<int64_t> g_pause_us{0};
std::atomic<int> g_quit_choice{-1};
std::atomic<int64_t> g_quit_choice_us{0};
// Button results keyed by texture address in the high half and texel data word in the low half, so
// a texture given new data is classified again.
std::map<uint64_t, int> known;
// Textures already traced by the sprite hook, so each is logged once.
std::set<uint32_t> seen;

// Adds the three low bytes of the colour word and ignores the top byte.
int Sum(uint32_t colour) { return int(colour & 0xFF) + int((colour >> 8) & 0xFF) + int((colour >> 16) & 0xFF); }

// Puts a rectangle drawn now into the mark: the same frame's drawings (within 8 ms) add up.
void Merge(Mark& mark, float x0, float y0, float x1, float y1, int64_t now) {
    // With mark.time 100000, a drawing at 105000 is 5000 µs later and grows the mark; one at
    // 120000 replaces it.
    if (now - mark.time <= kMergeUs) {
        mark.x0 = std::min(mark.x0, x0);
        mark.y0 = std::min(mark.y0, y0);
        mark.x1 = std::max(mark.x1, x1);
        mark.y1 = std::max(mark.y1, y1);
    } else {
        // The remaining fields are zeroed here, before the time is set below.
        mark = Mark{x0, y0, x1, y1, 0, 0, 0};
    }
    mark.time = now;
}

// Scales a bit field to 0..1: the 5-bit value 31 gives 1.0, and 16 gives about 0.516.
float Channel(uint16_t c, int shift, int bits) { return float((c >> shift) & ((1 << bits) - 1)) / float((1 << bits) - 1); }

// Accepts only textures whose masked format word matches. It then reads 64 blocks of 16 bytes and,
// from each block, the two 5:6:5 colours at offsets 8 and 10. Colours whose channels differ by
// less than 0.25 count as grey and are skipped. Sums of r 4, g 10, b 2 make green dominant, giving
// 0.
int Classify(const uint8_t* base, uint32_t texture, uint32_t data, float& r, float& g, float& b) {
    if ((kernel::Get32(base, texture + 0xC) & 0x0FF0FE00) != 0x05500E00) return -1;
    const uint32_t texels = mem::VirtualFromPhysical(data & 0x0FFFFFFF);
    if (!Readable(texels, 1024)) return -1;
    for (uint32_t block = 0; block < 64; ++block) {
        for (uint32_t at : {8u, 10u}) {
            const uint16_t c = uint16_t(base[texels + 16 * block + at] | base[texels + 16 * block + at + 1] << 8);
            const float cr = Channel(c, 11, 5), cg = Channel(c, 5, 6), cb = Channel(c, 0, 5);
            if (std::max({cr, cg, cb}) - std::min({cr, cg, cb}) < 0.25f) continue;
            r += cr;
            g += cg;
            b += cb;
        }
    }
    // No coloured texel was found, so the texture shows no button.
    if (r + g + b <= 0) return -1;
    if (b > g && b > r) return 2;
    if (g > r && g > b) return 0;
    // Red must beat green by 1.8 times; a red only slightly ahead of green falls through to the
    // red-and-green case below.
    if (r > 1.8f * g && r > b) return 1;
    if (r > b && g > b) return 3;
    return -1;
}

// [x y z 1] . vertex constant c.
float Dot(const gpu::State& state, int c, float x, float y, float z) {
    const float* r = state.vertex_constants[c];
    return x * r[0] + y * r[1] + z * r[2] + r[3];
}

}  // namespace

// Classifies each texture and data pair once and serves the cached result after that.
int Button(const uint8_t* base, uint32_t texture) {
    // The texture header must be readable through offset 0x14 without wrapping.
    if (!Readable(texture, 0x14) || texture + 0x14 < texture) return -1;
    const uint32_t data = kernel::Get32(base, texture + 4);
    const uint64_t key = uint64_t(texture) << 32 | data;
    if (auto it = known.find(key); it != known.end()) return it->second;
    known[key] = -1;
    float r = 0, g = 0, b = 0;
    const int button = Classify(base, texture, data, r, g, b);
    known[key] = button;
    if (Trace() && r + g + b > 0)
        logx::Write(4, "menu mouse: texture %08X colour %.2f %.2f %.2f, button %d", texture, r, g, b, button);
    return button;
}

void MarksOfWords(Mark& yes, Mark& no) {
    std::lock_guard<std::mutex> hold(g_prompt_lock);
    yes = g_words[0];
    no = g_words[1];
}

// Returns 1 for Yes, 2 for No, 0 for neither. It checks only marks that Fresh accepts, with 4
// pixels of slack on every side.
int WordAt(float x, float y, int64_t now) {
    std::lock_guard<std::mutex> hold(g_prompt_lock);
    for (int i = 0; i < 2; ++i) {
        const Mark& m = g_words[i];
        if (Fresh(m.time, now) && x >= m.x0 - 4 && x <= m.x1 + 4 && y >= m.y0 - 4 && y <= m.y1 + 4) return i + 1;
    }
    return 0;
}

// Both words must be fresh. A word more than 4% taller wins: heights 26 and 24 give 26 > 24.96, so
// Yes. Otherwise a channel sum brighter by more than 24 wins. Failing both, the answer is -1.
int Highlighted(int64_t now) {
    std::lock_guard<std::mutex> hold(g_prompt_lock);
    const Mark& yes = g_words[0];
    const Mark& no = g_words[1];
    if (!Fresh(yes.time, now) || !Fresh(no.time, now)) return -1;
    if (yes.height > 1.04f * no.height) return 1;
    if (no.height > 1.04f * yes.height) return 2;
    if (Sum(yes.colour) > Sum(no.colour) + 24) return 1;
    if (Sum(no.colour) > Sum(yes.colour) + 24) return 2;
    return -1;
}

// When several fresh prompts match, the highest index wins.
int PromptAt(float x, float y, int64_t now) {
    std::lock_guard<std::mutex> hold(g_prompt_lock);
    int hit = -1;
    for (int i = 0; i < 4; ++i) {
        const Mark& m = g_prompts[i];
        if (!Fresh(m.time, now)) continue;
        // The label is drawn right of the icon; another prompt further right cuts it short.
        float right = m.x1 + 2.5f * (m.x1 - m.x0);
        for (int j = 0; j < 4; ++j) {
            const Mark& o = g_prompts[j];
            if (j != i && Fresh(o.time, now) && o.x0 > m.x0) right = std::min(right, o.x0 - 4);
        }
        const float h = m.y1 - m.y0;
        // Vertically, the hit area extends a quarter of the icon's height above and below it.
        if (x >= m.x0 - 4 && x <= right && y >= m.y0 - h / 4 && y <= m.y1 + h / 4) hit = i;
    }
    return hit;
}

void LogPrompts(float x, float y, int button) {
    static const char* const kNames[] = {"A", "B", "X", "Y", "Yes", "No"};
    const int64_t now = Now();
    std::lock_guard<std::mutex> hold(g_prompt_lock);
    logx::Write(4, "menu mouse: pause click at %.1f,%.1f on button %d", x, y, button);
    for (int i = 0; i < 6; ++i) {
        const Mark& m = i < 4 ? g_prompts[i] : g_words[i - 4];
        // Ages are printed in milliseconds from the stored microsecond times.
        logx::Write(4, "menu mouse:   %s: %.1f,%.1f to %.1f,%.1f, %lld ms ago", kNames[i], m.x0, m.y0, m.x1, m.y1,
                    static_cast<long long>((now - m.time) / 1000));
    }
}

bool PauseFresh(int64_t now) { return Fresh(g_pause_us.load(), now); }

// The time is stored before the choice, so a reader whose exchange sees the new choice also sees
// its time.
void SetQuitChoice(int choice, int64_t now) {
    g_quit_choice_us.exchange(now);
    g_quit_choice.exchange(choice);
}

// Stamps the pause screen as drawn now; PauseFresh judges this stamp.
void Paused() { g_pause_us.store(Now()); }

}  // namespace menus

using namespace menus;

// Works only while the pause screen is fresh. The sprite's texture is taken from stage 0 under the
// graphics lock, and its bounds come from the x, y of each vertex.
void VarrowSpriteDraw(X86Context& ctx, uint8_t* base) {
    const int64_t now = Now();
    if (!PauseFresh(now)) return;
    uint32_t texture;
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        texture = d3d::State().textures[0];
    }
    if (texture == 0) return;
    const int button = Button(base, texture);
    if (!Readable(ctx.esp + 4, 12)) return;
    const uint32_t n = kernel::Get32(base, ctx.esp + 4);
    const uint32_t vertices = kernel::Get32(base, ctx.esp + 8);
    const uint32_t stride = kernel::Get32(base, ctx.esp + 0xC);
    if (vertices == 0 || n < 1 || n > 64 || stride < 8) return;
    // The bytes that must be readable: n = 4 with stride 24 gives 3 × 24 + 8 = 80, which ends at
    // the last vertex's y.
    const uint64_t span = uint64_t(stride) * (n - 1) + 8;
    if (span > 0xFFFFFFFFull || !Readable(vertices, uint32_t(span))) return;
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (uint32_t i = 0; i < n; ++i) {
        const float x = GetFloat(base, vertices + stride * i), y = GetFloat(base, vertices + stride * i + 4);
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    if (Trace() && seen.insert(texture).second) {
        const uint32_t texels = Readable(texture + 4, 4) ? mem::VirtualFromPhysical(kernel::Get32(base, texture + 4) & 0x0FFFFFFF) : 0;
        logx::Write(4, "menu mouse: pause sprite texture %08X (texels %08X) at %.1f,%.1f to %.1f,%.1f, button %d",
                    texture, texels, x0, y0, x1, y1, button);
    }
    // Sprites that show no known button are traced but never marked.
    if (button < 0) return;
    std::lock_guard<std::mutex> hold(g_prompt_lock);
    Merge(g_prompts[button], x0, y0, x1, y1, now);
}

// Takes the text pointer from the first stack argument and starts at unit ecx. It reads up to 8
// UTF-16 units, skips spaces and lowercases A to Z, so "YES" and "y e s" both count as Yes. Any
// unit above 0x7F rules the text out.
void sub_003D3D00(X86Context& ctx, uint8_t* base) {
    int word = 0;
    const uint32_t text = Readable(ctx.esp + 4, 4) ? kernel::Get32(base, ctx.esp + 4) : 0;
    if (text != 0 && PauseFresh(Now())) {
        char letters[9] = {};
        int n = 0;
        bool ascii = true;
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t at = text + 2 * (ctx.ecx + i);
            if (!Readable(at, 2)) break;
            const uint16_t unit = uint16_t(base[at] | base[at + 1] << 8);
            if (unit == 0) break;
            if (unit == ' ') continue;
            if (unit > 0x7F) {
                ascii = false;
                break;
            }
            letters[n++] = char(unit >= 'A' && unit <= 'Z' ? unit + 32 : unit);
        }
        const std::string_view got(letters, size_t(n));
        if (ascii && got == "yes") word = 1;
        else if (ascii && got == "no") word = 2;
    }
    // Set for the length of the game's call, so VarrowTextQuad knows which word's quads it sees,
    // then cleared.
    g_word = word;
    __imp__sub_003D3D00(ctx, base);
    g_word = 0;
}

// With a vertex program bound, the quad's positions are projected by constants 96, 97 and 99, then
// scaled by constant 58 and offset by constant 59 into screen space. Otherwise they are taken as
// screen coordinates. A w near zero drops the whole quad.
void VarrowTextQuad(X86Context&, uint8_t* base) {
    const int word = g_word.load();
    if (word == 0 || !Readable(kTextQuad, 4 * kTextVertexBytes)) return;
    const uint32_t colour = kernel::Get32(base, kTextColour);
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    d3d::FlushPending();
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        const gpu::State& state = d3d::State();
        const bool program = (state.vertex_shader_handle & 1) != 0;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t at = kTextQuad + kTextVertexBytes * k;
            float x = GetFloat(base, at), y = GetFloat(base, at + 4);
            if (program) {
                const float z = GetFloat(base, at + 8);
                const float w = Dot(state, 99, x, y, z);
                if (std::abs(w) <= 1e-6f) return;
                const float sx = Dot(state, 96, x, y, z) / w * state.vertex_constants[58][0] + state.vertex_constants[59][0];
                const float sy = Dot(state, 97, x, y, z) / w * state.vertex_constants[58][1] + state.vertex_constants[59][1];
                x = sx;
                y = sy;
            }
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    }
    const int64_t now = Now();
    std::lock_guard<std::mutex> hold(g_prompt_lock);
    Mark& mark = g_words[word - 1];
    Merge(mark, x0, y0, x1, y1, now);
    // Height keeps the tallest quad seen for the word since the mark was last replaced, and the
    // colour keeps the brightest.
    mark.height = std::max(mark.height, y1 - y0);
    if (Sum(colour) >= Sum(mark.colour)) mark.colour = colour;
}

// The exchange consumes the choice, so each click answers at most once. The game's own eax stays
// when there is no choice or when it is older than kQuitChoiceUs.
void VarrowQuitChoice(X86Context& ctx, uint8_t*) {
    const int old = g_quit_choice.exchange(-1);
    if (old >= 0 && Now() - g_quit_choice_us.load() <= kQuitChoiceUs) ctx.eax = uint32_t(old);
}
