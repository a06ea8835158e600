// The first-person view: after the game's camera has run, its view matrix is replaced by one
// from Varrow's eyes; the player update ends the view outside gameplay.
#include <cmath>
#include <cstdlib>

#include "core/logx/logx.h"
#include "runtime/game/hooks.h"
#include "runtime/game/povcam/povcam.h"
#include "runtime/game/povcam/povcam_state.h"

namespace povcam {
namespace {

constexpr uint32_t kRecordBytes = 1000;
constexpr uint32_t kViewport = 0x2A8;  // camera record: viewport index byte
constexpr uint32_t kCamPlayer = 0x3E0;  // camera record: the player record
constexpr uint32_t kPlayerBytes = 0x118;
constexpr uint32_t kPosition = 0x78, kSpeed = 0x110, kFacing = 0x114;
constexpr uint32_t kFlags1 = 0x38C, kFlags2 = 0x390;
constexpr float kRadians = 0.0174533f;
constexpr float kDegrees = 57.29578f;

bool Forced() {
    static const bool on = std::getenv("XBE_POVCAM_FORCE") != nullptr;
    return on;
}

// The view matrix the camera of this viewport writes: an entry of the view tables, 64 bytes
// per viewport. 0 when it is missing.
uint32_t ViewMatrix(const uint8_t* base, uint32_t cam) {
    if (!Readable(kViewIndex, 1)) return 0;
    const uint32_t slot = kViewTables + 4 * uint32_t(int32_t(int8_t(base[kViewIndex])));
    if (!Readable(slot, 4)) return 0;
    const uint32_t table = kernel::Get32(base, slot);
    if (table == 0) return 0;
    const uint32_t v = table + 64 * uint32_t(base[cam + kViewport]);
    return Readable(v, 64) ? v : 0;
}

void Trace(const uint8_t* base, uint32_t player, const float eye[3], float yaw, float h,
           const float m[16]) {
    static int frames = 0;
    if (++frames % 120 != 0) return;
    logx::Write(4, "povcam: eye (%.1f %.1f %.1f) yaw %.1f pitch %.1f (game's %.1f), feet (%.1f %.1f %.1f) facing %.1f speed %.2f",
                eye[0], eye[1], eye[2], yaw * kDegrees, s_pitch.load(std::memory_order_relaxed),
                std::atan2(-m[6], h) * kDegrees, GetFloat(base, player + kPosition),
                GetFloat(base, player + kPosition + 4), GetFloat(base, player + kPosition + 8),
                GetFloat(base, player + kFacing), GetFloat(base, player + kSpeed));
}

// Steps 3 to 12 of the camera, once the game's camera has run.
void ReplaceView(uint8_t* base, uint32_t cam) {
    if (!g_active.load(std::memory_order_relaxed)) return;
    if (!Gameplay(true)) {
        g_active.store(false, std::memory_order_relaxed);
        return;
    }
    if (Paused() || !Readable(cam, kRecordBytes) || base[cam + kViewport] != 0) return;
    const uint32_t player = kernel::Get32(base, cam + kCamPlayer);
    if (!Readable(player, kPlayerBytes)) return;
    const uint32_t v = ViewMatrix(base, cam);
    if (v == 0) return;
    float m[16];
    std::memcpy(m, base + v, sizeof m);
    const float h = std::sqrt(m[2] * m[2] + m[10] * m[10]);
    if (!(h >= 1e-4f)) return;
    const float yaw = std::atan2(-m[2], -m[10]);
    const float limit = g_pitch_limit;
    const float pitch = std::fmin(
        std::fmax(s_pitch.load(std::memory_order_relaxed) + s_pitch_frame.load(std::memory_order_relaxed),
                  -limit),
        limit);
    s_pitch.store(pitch, std::memory_order_relaxed);
    s_pitch_frame.store(0.0f, std::memory_order_relaxed);
    const float p = pitch * kRadians;
    const float f[3] = {std::cos(p) * std::sin(yaw), std::sin(p), std::cos(yaw) * std::cos(p)};
    const float eye[3] = {GetFloat(base, player + kPosition) + std::sin(yaw) * g_forward_offset,
                          GetFloat(base, player + kPosition + 4) + g_eye_height,
                          GetFloat(base, player + kPosition + 8) + std::cos(yaw) * g_forward_offset};
    for (float c : eye)
        if (!std::isfinite(c)) return;
    float view[16];
    if (!LookAt(eye, f, view)) return;
    NoteView(eye, f, view);
    std::memcpy(base + v, view, sizeof view);
    s_view.drawn = true;
    UpdateFacing(player, yaw * kDegrees);
    if (Tracing()) Trace(base, player, eye, yaw, h, m);
}

}  // namespace

bool LookAt(const float eye[3], const float f[3], float matrix[16]) {
    const float horizontal = std::sqrt(f[0] * f[0] + f[2] * f[2]);
    if (!(horizontal >= 1e-5f)) return false;
    const float z[3] = {-f[0], -f[1], -f[2]};
    const float x[3] = {-f[2] / horizontal, 0.0f, f[0] / horizontal};
    const float y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    const auto dot = [eye](const float a[3]) { return a[0] * eye[0] + a[1] * eye[1] + a[2] * eye[2]; };
    const float rows[16] = {x[0], y[0], z[0], 0.0f, x[1], y[1], z[1], 0.0f,
                            x[2], y[2], z[2], 0.0f, -dot(x), -dot(y), -dot(z), 1.0f};
    std::memcpy(matrix, rows, sizeof rows);
    return true;
}

void NoteView(const float eye[3], const float fwd[3], const float matrix[16]) {
    View& v = s_view;
    for (int i = 0; i < 3; ++i) {
        v.eye[i] = eye[i];
        v.fwd[i] = fwd[i];
        v.down[i] = -matrix[4 * i + 1];
        v.head[i] = eye[i];
    }
    const float horizontal = std::sqrt(fwd[0] * fwd[0] + fwd[2] * fwd[2]);
    if (horizontal > 1e-4f) {
        v.head[0] -= fwd[0] / horizontal * g_forward_offset;
        v.head[2] -= fwd[2] / horizontal * g_forward_offset;
    }
    v.have = true;
}

void UpdateFacing(uint32_t player, float degrees) {
    uint8_t* base = mem::Base();
    if (!Readable(player + kSpeed, 8)) return;
    if (!(std::fabs(GetFloat(base, player + kSpeed)) <= 0.01f)) return;
    float facing = std::fmod(degrees, 360.0f);
    if (facing < 0.0f) facing += 360.0f;
    if (facing >= 360.0f) facing = 0.0f;
    PutFloat(base, player + kFacing, facing);
}

}  // namespace povcam

void sub_0003CE30(X86Context& ctx, uint8_t* base) {
    using namespace povcam;
    if (!Gameplay(true)) {
        g_active.store(false, std::memory_order_relaxed);
    } else {
        if (Forced()) g_active.store(true, std::memory_order_relaxed);
        if (!Paused() && Readable(ctx.esi, kRecordBytes)) {
            for (uint32_t at : {ctx.esi + kFlags2, ctx.esi + kFlags1})
                kernel::Put32(base, at, kernel::Get32(base, at) & ~1u);
        }
    }
    __imp__sub_0003CE30(ctx, base);
}

void sub_00046490(X86Context& ctx, uint8_t* base) {
    using namespace povcam;
    const uint32_t cam = kernel::Get32(base, ctx.esp + 4);
    __imp__sub_00046490(ctx, base);
    if (!Readable(cam, kRecordBytes) || base[cam + kViewport] == 0) s_view.drawn = false;
    ReplaceView(base, cam);
}
