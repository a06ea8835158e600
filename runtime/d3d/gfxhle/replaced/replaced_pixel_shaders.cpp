// The game's pixel shaders: kept by handle with a guest copy of their 240-byte definition, set
// by copying the definition into the chip's combiner registers, and their constants.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/gpu/programs/constants.h"
#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/diag/diag.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/layer/layer_state_writes.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/walker/walker.h"

namespace d3d {
namespace {

// Sixty words; CopyToRegisters places words 0 to 56 and never reads words 57 to 59.
constexpr uint32_t kDefinitionBytes = 240;
constexpr uint32_t kDefinitionAt = 8;  // handle + 8: guest address of the definition (0: none)
// Raised when a shader with definition word 8 or 9 non-zero gives way to one with both zero; the
// bit lies inside the draws' flush bits, so the next draw's pending flush applies it.
constexpr uint32_t kFogFlush = 0x2000;

using Shader = std::shared_ptr<gpu::PixelShader>;

// Shaders made by Create, keyed by the guest handle it allocated; only these are freed by Delete,
// and SetPixelShader looks here before the game's own.
std::unordered_map<uint32_t, Shader> g_ps;
// Shaders of handles the game made itself, rebuilt when their definition changes.
std::unordered_map<uint32_t, Shader> g_own_ps;

// The definition a handle points to, or null.
const uint32_t* Definition(uint32_t handle) {
    // Both the pointer word at +8 and the 240 bytes it names must be committed, else null.
    if (handle == 0 || !mem::IsCommitted(handle + kDefinitionAt, 4)) return nullptr;
    const uint32_t at = kernel::gm::Load32(handle + kDefinitionAt);
    if (at == 0 || !mem::IsCommitted(at, kDefinitionBytes)) return nullptr;
    return reinterpret_cast<const uint32_t*>(kernel::gm::Base() + at);
}

// Copies the caller's definition into a new guest block, linked at +8 from a zeroed 16-byte
// handle, and into the host shader; returns 0, or kOutOfMemory for an unreadable definition or a
// failed allocation.
uint32_t Create(uint32_t definition, uint32_t out) {
    if (definition == 0 || !mem::IsCommitted(definition, kDefinitionBytes)) {
        logx::Write(2, "d3d: CreatePixelShader with a definition at %08X outside guest memory",
                    definition);
        return kOutOfMemory;
    }
    const uint32_t handle = mem::AllocSystem(16, 16);
    const uint32_t copy = handle ? mem::AllocSystem(kDefinitionBytes, 16) : 0;
    // A failed second allocation frees the handle, so no guest block is left behind.
    if (copy == 0) {
        if (handle) mem::FreeSystem(handle);
        logx::Write(3, "d3d: no guest memory for a pixel shader");
        return kOutOfMemory;
    }
    uint8_t* base = kernel::gm::Base();
    std::memcpy(base + copy, base + definition, kDefinitionBytes);
    std::memset(base + handle, 0, 16);
    kernel::Put32(base, handle + kDefinitionAt, copy);
    auto shader = std::make_shared<gpu::PixelShader>();
    shader->handle = handle;
    std::memcpy(shader->definition, base + definition, kDefinitionBytes);
    g_ps[handle] = shader;
    if (out != 0) kernel::Put32(base, out, handle);
    return 0;
}

void Delete(uint32_t handle) {
    // Handles not made by Create are ignored; g_own_ps entries are never erased.
    if (g_ps.erase(handle) == 0) return;
    if (mem::IsCommitted(handle + kDefinitionAt, 4)) {
        const uint32_t copy = kernel::gm::Load32(handle + kDefinitionAt);
        if (copy != 0) mem::FreeSystem(copy);
    }
    mem::FreeSystem(handle);
}

// The shader of a handle the game made without us: made again whenever its definition moved.
Shader OwnShader(uint32_t handle) {
    // Compared byte for byte at each call, so an edit to the guest definition, or a handle reused
    // for another one, gives a new shader object at the next set.
    const uint32_t* definition = Definition(handle);
    if (!definition) return nullptr;
    Shader& shader = g_own_ps[handle];
    if (!shader || std::memcmp(shader->definition, definition, kDefinitionBytes) != 0) {
        shader = std::make_shared<gpu::PixelShader>();
        shader->handle = handle;
        std::memcpy(shader->definition, definition, kDefinitionBytes);
    }
    return shader;
}

// Definition word k into method register m.
struct Place {
    uint32_t word, method;
};

// Eight-word runs from words 0, 10, 18, 26, 34 and 45 fill consecutive registers from 0x260,
// 0xA60, 0xA80, 0xAA0, 0xAC0 and 0x1E40; word 12, for example, lands in 0xA68.
void CopyToRegisters(gpu::State& s, const uint32_t* d) {
    for (uint32_t i = 0; i < 8; ++i) {
        SetMethod(s, 0x260 + 4 * i, d[i]);
        SetMethod(s, 0xA60 + 4 * i, d[10 + i]);
        SetMethod(s, 0xA80 + 4 * i, d[18 + i]);
        SetMethod(s, 0xAA0 + 4 * i, d[26 + i]);
        SetMethod(s, 0xAC0 + 4 * i, d[34 + i]);
        SetMethod(s, 0x1E40 + 4 * i, d[45 + i]);
    }
    static constexpr Place kSingles[] = {{8, 0x288},   {9, 0x28C},   {42, 0x17F8}, {43, 0x1E20},
                                         {44, 0x1E24}, {53, 0x1E60}, {55, 0x1E74}, {56, 0x1E78}};
    for (const Place& p : kSingles) SetMethod(s, p.method, d[p.word]);
    SetRender(s, 136, d[54]);
    // Word 54 also goes into the game's render-state table, so the game reads back what the host
    // state holds.
    kernel::gm::Store32(kRenderStates + 4 * 136, d[54]);
}

void SetPixelShader(uint32_t handle) {
    if (DumpMethods()) std::fprintf(stderr, "SETPS %08X\n", handle);
    gpu::State& s = State();
    s.pixel_shader.reset();
    // After a set with handle 0, g_ps_final keeps its old value; requiring a bound handle stops
    // that stale value from raising the fog flush.
    const bool had_final = g_ps_handle != 0 && g_ps_final;
    g_ps_handle = handle;
    const uint32_t* definition = Definition(handle);
    // Words 8 and 9 are the ones CopyToRegisters puts in 0x288 and 0x28C; an unreadable definition
    // counts as not final.
    const bool final = definition && (definition[8] != 0 || definition[9] != 0);
    if (!final && had_final)
        kernel::gm::Store32(kDirtyFlags, kernel::gm::Load32(kDirtyFlags) | kFogFlush);
    if (handle == 0) return;
    g_ps_final = final;
    auto it = g_ps.find(handle);
    // A handle in neither map with an unreadable definition leaves no pixel shader bound, as it
    // was reset above.
    Shader shader = it != g_ps.end() ? it->second : OwnShader(handle);
    if (!shader) return;
    s.pixel_shader = shader;
    s.factor_raw = 0;
    const uint32_t* d = shader->definition;
    CopyToRegisters(s, d);
    if (DumpMethods())
        std::fprintf(stderr,
                     "PSDEF %08X: %08X %08X %08X %08X | %08X %08X %08X %08X | count %u texmode %08X\n",
                     handle, d[0], d[1], d[2], d[3], d[34], d[35], d[36], d[37], d[53], d[54]);
}

void SetPixelConstants(uint32_t first, uint32_t count, uint32_t data) {
    gpu::State& s = State();
    if (count != 0 && first <= 15) {
        // Clamped to the 16 slots: first 14 with count 5 copies only slots 14 and 15.
        const uint32_t n = std::min(count, 16 - first);
        if (mem::IsCommitted(data, 16 * n)) {
            const uint8_t* from = kernel::gm::Base() + data;
            for (uint32_t i = 0; i < n; ++i) {
                float* to = s.pixel_constants[first + i];
                if (std::memcmp(to, from + 16 * i, 16) == 0) continue;
                std::memcpy(to, from + 16 * i, 16);
                // One dirty bit per group of four constants: slot 9 sets bit 2.
                s.pixel_dirty |= uint64_t(1) << ((first + i) / 4);
            }
        } else {
            logx::Write(2, "d3d: pixel constants at %08X pass guest memory", data);
        }
    }
    // Runs even when nothing was copied, with first and count unclamped.
    gpu::ApplyPixelConstants(s, first, count);
}

}  // namespace
}  // namespace d3d

using d3d::Lock;

void sub_FFFF000E(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    uint32_t result;
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        result = d3d::Create(args[1], args[2]);
    }
    kernel::ReturnStdcall(ctx, result, 2);
}

void sub_FFFF000F(X86Context& ctx, uint8_t* base) {
    const uint32_t handle = kernel::Args(ctx, base)[1];
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        d3d::Delete(handle);
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_00538690(X86Context& ctx, uint8_t*) {
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        // The push buffer is walked up to the put pointer first, so commands already queued are
        // processed before the shader changes.
        d3d::Walk(d3d::PutPointer());
        d3d::SetPixelShader(ctx.eax);
    }
    kernel::ReturnStdcall(ctx, 0, 0);
}

void sub_005388A0(X86Context& ctx, uint8_t* base) {
    const uint32_t data = kernel::Args(ctx, base)[1];
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        // The first slot comes in ecx and the count in eax; only the data pointer is on the stack.
        d3d::SetPixelConstants(ctx.ecx, ctx.eax, data);
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}
