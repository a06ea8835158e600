// Varrow's own draw while the first-person view is on: his body and worn items are drawn hidden,
// an item in his hand close to the eye is moved into view for its draw. Every change is undone by
// a scope guard, so a body that unwinds (a guest thread ending inside it) leaves nothing behind.
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/game/hooks.h"
#include "runtime/game/povcam/povcam.h"
#include "runtime/game/povcam/povcam_state.h"

namespace povcam {
namespace {

// A bone is a 4 x 4 float matrix of 64 bytes, with its translation in floats 12 to 14 (byte 48).
constexpr uint32_t kMatrixBytes = 64;
constexpr int kMaxBones = 64;
constexpr float kBoneReach = 400.0f;  // bones farther from the eye are not the drawn model's
// A bone within this distance of the eye hides a model, or makes a held item move into view.
constexpr float kNearEye = 45.0f;
// Attachment model numbers whose draws are always hidden, checked before any measuring.
constexpr uint16_t kWornModels[] = {29, 40, 43, 66, 94, 133, 601, 622};

// Restores the hidden setting it replaced.
class HiddenScope {
public:
    // The constructor keeps the value d3d::SetDrawHidden returns and hands it back on destruction,
    // so nested scopes unwind in reverse order.
    explicit HiddenScope(bool hidden) : old_(d3d::SetDrawHidden(hidden)) {}
    ~HiddenScope() { d3d::SetDrawHidden(old_); }
    HiddenScope(const HiddenScope&) = delete;
    HiddenScope& operator=(const HiddenScope&) = delete;

private:
    bool old_;
};

// One level of a draw depth, given back on the way out.
class DepthScope {
public:
    // s_draw.own and s_draw.attach_outside are used as depths, so nested or recursive draws keep
    // them nonzero until the outermost one returns.
    explicit DepthScope(int& depth) : depth_(depth) { ++depth_; }
    ~DepthScope() { --depth_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int& depth_;
};

// The attachment in progress, put back as it was.
class AttachScope {
public:
    // The enclosing attachment is restored on destruction, so a nested attachment draw does not
    // leave its values behind.
    AttachScope(uint32_t from, uint16_t model)
        : from_(s_draw.attach_from), model_(s_draw.attach_model) {
        s_draw.attach_from = from;
        s_draw.attach_model = model;
    }
    ~AttachScope() {
        s_draw.attach_from = from_;
        s_draw.attach_model = model_;
    }
    AttachScope(const AttachScope&) = delete;
    AttachScope& operator=(const AttachScope&) = delete;

private:
    uint32_t from_;
    uint16_t model_;
};

struct Bones {
    int count = 0;
    uint32_t first = 0;
    float eye = 1e9f, head = 1e9f;  // nearest bone to the eye, to the head
};

float Distance(const float a[3], const float b[3]) {
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The bone matrices of the model record b: affine 4 x 4 matrices from the word at b + 4 whose
// translations lie near the eye.
Bones Measure(const uint8_t* base, uint32_t b) {
    Bones bones;
    if (b == 0 || !s_view.have || !Readable(b + 4, 4)) return bones;
    bones.first = kernel::Get32(base, b + 4);
    // The walk follows consecutive matrices from the word at b + 4. It stops at an unreadable
    // matrix, a matrix whose last column is not 0, 0, 0, 1, a translation more than 400 from the
    // eye, or 64 bones.
    for (uint32_t m = bones.first; bones.count < kMaxBones && Readable(m, kMatrixBytes); m += kMatrixBytes) {
        float f[16];
        std::memcpy(f, base + m, sizeof f);
        if (f[3] != 0.0f || f[7] != 0.0f || f[11] != 0.0f || f[15] != 1.0f) break;
        const float at[3] = {f[12], f[13], f[14]};
        const float eye = Distance(at, s_view.eye);
        // Written as !(<=) so that a NaN distance also stops the walk.
        if (!(eye <= kBoneReach)) break;
        bones.eye = std::fmin(bones.eye, eye);
        bones.head = std::fmin(bones.head, Distance(at, s_view.head));
        ++bones.count;
    }
    return bones;
}

// Bone translations moved for one draw, put back when it ends.
class MovedBones {
public:
    MovedBones() = default;
    ~MovedBones() {
        uint8_t* base = mem::Base();
        for (const Saved& s : saved_)
            if (Readable(s.at, 12)) std::memcpy(base + s.at, s.translation, 12);
    }
    MovedBones(const MovedBones&) = delete;
    MovedBones& operator=(const MovedBones&) = delete;
    // Each translation is saved before it is offset. The destructor writes the saved values back
    // through mem::Base(), skipping any that are no longer readable.
    void Move(uint8_t* base, uint32_t first, int count, const float by[3]) {
        for (int i = 0; i < count; ++i) {
            Saved s;
            s.at = first + uint32_t(i) * kMatrixBytes + 48;
            std::memcpy(s.translation, base + s.at, 12);
            saved_.push_back(s);
            for (int k = 0; k < 3; ++k) PutFloat(base, s.at + 4 * k, s.translation[k] + by[k]);
        }
    }
    int count() const { return int(saved_.size()); }

private:
    struct Saved {
        uint32_t at;
        float translation[3];
    };
    std::vector<Saved> saved_;
};

// Returns "-" with no attachment, and "?" when the name slot or its text cannot be read. The name
// is cut at 64 characters.
std::string ModelName(const uint8_t* base) {
    if (s_draw.attach_from == 0) return "-";
    const uint32_t slot = kModelNames + 4u * s_draw.attach_model;
    if (!Readable(slot, 4)) return "?";
    const uint32_t text = kernel::Get32(base, slot);
    std::string name;
    for (uint32_t at = text; name.size() < 64; ++at) {
        if (!Readable(at, 1)) return "?";
        if (base[at] == 0) return name;
        name += char(base[at]);
    }
    return name;
}

// The model trace: a line when a model is first drawn into a slot, or again after 5 s.
struct Slot {
    uint32_t model = 0;
    long ms = 0;
};
// 16 trace slots. TakeSlot reuses the model's slot, then an empty one, and otherwise evicts slots
// in turn.
Slot g_slots[16];
int g_next_slot = 0;

bool TakeSlot(uint32_t sg, long now) {
    Slot* slot = nullptr;
    for (Slot& s : g_slots)
        if (s.model == sg) slot = &s;
    if (slot == nullptr)
        for (Slot& s : g_slots)
            if (s.model == 0 && slot == nullptr) slot = &s;
    if (slot == nullptr) {
        slot = &g_slots[g_next_slot];
        g_next_slot = (g_next_slot + 1) % 16;
    }
    // Example: a model logged at 1000 ms logs again at 6000 ms, but not at 5999.
    const bool log = slot->model != sg || now - slot->ms >= 5000;
    if (log) *slot = Slot{sg, now};
    return log;
}

void TraceModel(const uint8_t* base, uint32_t sg, uint32_t from, const char* treatment,
                const Bones& bones, int moved) {
    // std::clock counts processor time, so the 5 s interval is 5 s of CPU time.
    const long now = long(std::clock() / (CLOCKS_PER_SEC / 1000));
    if (!TakeSlot(sg, now)) return;
    logx::Write(4, "povcam: model %08X (%X %s) drawn %s Varrow's (from %08X, attached from %08X): %s, %d bones, nearest %.1f from the eye, %.1f from the head, %d moved out of the lens",
                sg, unsigned(s_draw.attach_model), ModelName(base).c_str(),
                s_draw.own != 0 ? "within" : "outside", from, s_draw.attach_from, treatment,
                bones.count, bones.eye, bones.head, moved);
}

bool Worn(uint16_t model) {
    for (uint16_t worn : kWornModels)
        if (model == worn) return true;
    return false;
}

// The model draw through the game's body, hidden or with moved bones as the model needs.
void DrawWithin(X86Context& ctx, uint8_t* base, GuestFunction body) {
    // Draws outside Varrow's own draw and outside any attachment to him run unchanged.
    if (s_draw.own == 0 && s_draw.attach_outside == 0) {
        body(ctx, base);
        return;
    }
    // These are the return address and the first and fourth argument words at entry.
    const uint32_t from = kernel::Get32(base, ctx.esp);
    const uint32_t sg = kernel::Get32(base, ctx.esp + 4);
    const uint32_t b = kernel::Get32(base, ctx.esp + 0x10);
    // The first model drawn inside Varrow's own draw is taken as his body.
    if (s_draw.own != 0 && s_draw.body == 0) s_draw.body = sg;
    // All outside-attached draws are measured. Inside his own draw, only models other than the
    // body that are drawn under an attachment are measured; the rest stay hidden.
    const bool measured = s_draw.own == 0 || (sg != s_draw.body && s_draw.attach_from != 0);
    Bones bones;
    if (measured) bones = Measure(base, b);
    bool hidden = true;
    const char* treatment = "hidden";
    MovedBones moved;
    // The order decides: worn models are hidden, unmeasured ones are hidden, and held items are
    // shown and moved. Others with bones are hidden only when a bone is near the eye, and models
    // without bones are shown.
    if (Worn(s_draw.attach_model)) {
        treatment = "worn, hidden";
    } else if (!measured) {
        treatment = "hidden";
    } else if (s_draw.attach_from == kHeldDrawReturn) {
        hidden = false;
        treatment = "held";
        const Bones again = Measure(base, b);
        if (again.count > 0 && again.eye <= kNearEye) {
            // Example: with g_item_forward 10, g_item_down 5, a forward of (0, 0, -1) and a down
            // of (0, -1, 0), by is (0, -5, -10).
            const float by[3] = {s_view.fwd[0] * g_item_forward + s_view.down[0] * g_item_down,
                                 s_view.fwd[1] * g_item_forward + s_view.down[1] * g_item_down,
                                 s_view.fwd[2] * g_item_forward + s_view.down[2] * g_item_down};
            moved.Move(base, again.first, again.count, by);
        }
    } else if (bones.count > 0) {
        hidden = bones.eye <= kNearEye;
        treatment = hidden ? "hidden" : "shown";
    } else {
        hidden = false;
        treatment = "shown";
    }
    if (measured && Tracing()) TraceModel(base, sg, from, treatment, bones, moved.count());
    // The scope is declared after moved, so the hidden setting is restored first and the bones
    // after it, once the body returns.
    const HiddenScope scope(hidden);
    body(ctx, base);
}

}  // namespace
}  // namespace povcam

void sub_0007FAB0(X86Context& ctx, uint8_t* base) {
    using namespace povcam;
    // Varrow's own draw is recognised by its return address, a zero first argument and esi equal
    // to the player word, and only while the view is active, not paused and drawn this frame.
    const bool own = g_active.load(std::memory_order_relaxed) && !Paused() && s_view.drawn &&
                     kernel::Get32(base, ctx.esp) == kOwnDrawReturn &&
                     kernel::Get32(base, ctx.esp + 4) == 0 && ctx.esi != 0 &&
                     Readable(kPlayerWord, 4) && ctx.esi == kernel::Get32(base, kPlayerWord);
    if (!own) {
        __imp__sub_0007FAB0(ctx, base);
        return;
    }
    const DepthScope depth(s_draw.own);
    // Clearing the body lets the first model drawn inside become the body. Everything is hidden
    // unless DrawWithin decides otherwise.
    s_draw.body = 0;
    const HiddenScope hidden(true);
    __imp__sub_0007FAB0(ctx, base);
}

void sub_000780E0(X86Context& ctx, uint8_t* base) {
    using namespace povcam;
    const uint32_t record = kernel::Get32(base, ctx.esp + 4);
    const uint32_t object = kernel::Get32(base, ctx.esp + 8);
    // An outside attachment is one drawn for the player object with a zero third argument, while
    // no own draw is in progress.
    const bool outside = s_draw.own == 0 && g_active.load(std::memory_order_relaxed) && !Paused() &&
                         s_view.drawn && object != 0 && Readable(kPlayerWord, 4) &&
                         object == kernel::Get32(base, kPlayerWord) &&
                         kernel::Get32(base, ctx.esp + 0xC) == 0;
    if (!outside && s_draw.own == 0) {
        __imp__sub_000780E0(ctx, base);
        return;
    }
    // The model number is the halfword at record + 2, or 0 when it cannot be read. The return
    // address is kept as attach_from, which DrawWithin compares with kHeldDrawReturn.
    const uint16_t model = Readable(record + 2, 2) ? kernel::Get16(base, record + 2) : 0;
    const AttachScope attach(kernel::Get32(base, ctx.esp), model);
    if (outside) {
        const DepthScope depth(s_draw.attach_outside);
        __imp__sub_000780E0(ctx, base);
    } else {
        __imp__sub_000780E0(ctx, base);
    }
}

// Both model draws go through DrawWithin, which leaves them untouched outside Varrow's draws.
void sub_003F0270(X86Context& ctx, uint8_t* base) { povcam::DrawWithin(ctx, base, &__imp__sub_003F0270); }

void sub_003EE100(X86Context& ctx, uint8_t* base) { povcam::DrawWithin(ctx, base, &__imp__sub_003EE100); }
