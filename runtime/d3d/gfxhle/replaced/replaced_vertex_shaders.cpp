// The game's vertex shaders: made from its declaration and program words and kept by handle,
// set as the current shader with the constants their declaration loads, read back, and loaded
// into the chip's program store. Also the vertex constant setters and the constant mode.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/gpu/programs/declaration.h"
#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/replaced/replaced_shaders.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/gfxhle/walker/walker_methods.h"

namespace d3d {

namespace {

// Reading a declaration stops after this many tokens even without the 0xFFFFFFFF terminator.
constexpr uint32_t kMaxDeclarationWords = 1024;
// Registers 0-191. Their dirty bits cover four registers each, 48 bits in all.
constexpr uint32_t kConstants = 192;
constexpr uint32_t kTooSmall = 0x88760867;  // D3DERR_MOREDATA
// Bits OR-ed into the game's dirty flags each time SetVertexShader runs.
constexpr uint32_t kShaderDirty = 0x70;

// Maps handle to shader. A handle is a 16-byte guest allocation with bit 0 set, and access is
// guarded by the layer's lock.
std::unordered_map<uint32_t, std::shared_ptr<gpu::VertexShader>> g_vs;

bool Logged(std::atomic<uint32_t>& counter, uint32_t times) { return counter.fetch_add(1) < times; }

std::shared_ptr<gpu::VertexShader> Find(uint32_t handle) {
    auto it = g_vs.find(handle);
    return it == g_vs.end() ? nullptr : it->second;
}

// An unchanged value leaves the dirty bits alone. Otherwise the bit for its group of four is set:
// register 9 sets bit 2.
void SetConstant(gpu::State& s, uint32_t reg, const float (&value)[4]) {
    if (std::memcmp(s.vertex_constants[reg], value, 16) == 0) return;
    std::memcpy(s.vertex_constants[reg], value, 16);
    s.vertex_dirty |= uint64_t(1) << (reg / 4);
}

// The shader becomes the current one, with the constants its declaration loads.
void Use(gpu::State& s, uint32_t handle, std::shared_ptr<gpu::VertexShader> shader) {
    s.vertex_shader_handle = handle;
    // Only registers below 192 are loaded.
    for (const gpu::VertexConstant& constant : shader->constants)
        if (constant.reg < kConstants) SetConstant(s, constant.reg, constant.value);
    s.vertex_shader = std::move(shader);
}

// Returns 0 or kOutOfMemory, and writes the handle to out only on success. The shader is kept even
// when its declaration or program could not be read in full.
uint32_t Create(uint32_t declaration, uint32_t program, uint32_t out, uint32_t caller) {
    uint8_t* base = kernel::gm::Base();
    auto shader = std::make_shared<gpu::VertexShader>();
    if (declaration != 0) {
        for (uint32_t i = 0; i < kMaxDeclarationWords; ++i) {
            if (!mem::IsCommitted(declaration + 4 * i, 4)) break;
            const uint32_t token = kernel::Get32(base, declaration + 4 * i);
            shader->declaration.push_back(token);
            // The terminator is kept as the last token.
            if (token == 0xFFFFFFFF) break;
        }
    }
    if (program != 0 && mem::IsCommitted(program, 4)) {
        const uint32_t header = kernel::Get32(base, program);
        // Low 16 bits are the type and high 16 bits the instruction count, at four words each.
        // Example: 0x00050002 is type 2 with 5 instructions, so 20 words (80 bytes) are read from
        // program+4.
        const uint32_t words = (header >> 16) * 4;
        shader->type = header & 0xFFFF;
        if (mem::IsCommitted(program + 4, words * 4)) {
            shader->program.resize(words);
            std::memcpy(shader->program.data(), base + program + 4, words * 4);
        } else {
            logx::Write(2, "d3d: vertex shader program at %08X passes guest memory", program);
        }
    }
    gpu::ParseDeclaration(*shader);
    const uint32_t block = mem::AllocSystem(16, 16);
    if (block == 0) {
        logx::Write(3, "d3d: no guest memory for a vertex shader handle");
        return kOutOfMemory;
    }
    // The allocation is 16-aligned, so bit 0 is free to mark a handle, and deletion clears it
    // again.
    const uint32_t handle = block | 1;
    shader->handle = handle;
    g_vs[handle] = shader;
    if (out != 0) kernel::Put32(base, out, handle);
    static std::atomic<uint32_t> lines{0};
    if (Logged(lines, 64))
        logx::Write(1, "d3d: vertex shader %08X, %zu decl tokens, %zu instructions, type %X (from %08X)",
                    handle, shader->declaration.size(), shader->program.size() / 4, shader->type,
                    caller);
    return 0;
}

// Stores the size needed in the size word, header word included. If the caller's old size was
// smaller, it returns kTooSmall when a buffer is given, and 0 for a size query. Example: 20
// program words need 84 bytes.
uint32_t ReadBack(uint32_t buffer, uint32_t size_word, uint32_t handle) {
    uint8_t* base = kernel::gm::Base();
    const std::shared_ptr<gpu::VertexShader> shader = Find(handle);
    if (!shader || shader->program.empty()) {
        if (size_word != 0) kernel::Put32(base, size_word, 0);
        return 0;
    }
    const uint32_t n = uint32_t(shader->program.size());
    const uint32_t needed = n * 4 + 4;
    const uint32_t old = size_word ? kernel::Get32(base, size_word) : 0;
    if (size_word != 0) kernel::Put32(base, size_word, needed);
    // With no size word, old is 0, so nothing is copied.
    if (old < needed) return buffer != 0 ? kTooSmall : 0;
    if (buffer != 0 && !mem::IsCommitted(buffer, needed)) {
        logx::Write(2, "d3d: vertex shader read-back into %08X passes guest memory", buffer);
        return kTooSmall;
    }
    if (buffer != 0) {
        // The header is rebuilt as the instruction count (words/4) shifted up 16 bits, ORed with
        // the type.
        kernel::Put32(base, buffer, (n / 4) << 16 | shader->type);
        std::memcpy(base + buffer + 4, shader->program.data(), n * 4);
    }
    return 0;
}

// Always clears the current shader and the chip-program mode and marks the shader dirty bits. A
// handle with bit 0 clear records only the handle, with no shader object.
void SetVertexShader(uint32_t handle) {
    gpu::State& s = State();
    s.vertex_shader_handle = handle;
    s.vertex_shader.reset();
    g_chip_program = false;
    uint8_t* base = kernel::gm::Base();
    kernel::Put32(base, kDirtyFlags, kernel::Get32(base, kDirtyFlags) | kShaderDirty);
    if (!(handle & 1)) return;
    if (std::shared_ptr<gpu::VertexShader> shader = Find(handle)) {
        Use(s, handle, std::move(shader));
    } else {
        static std::atomic<uint32_t> lines{0};
        if (Logged(lines, 8)) logx::Write(1, "d3d: SetVertexShader with unknown handle %08X", handle);
    }
}

// Copies whole 16-byte instructions into g_prog from slot onward, stopping at kProgramSlots. It
// does not change the current shader; an unknown handle changes nothing.
void LoadVertexShader(uint32_t handle, uint32_t slot) {
    const std::shared_ptr<gpu::VertexShader> shader = Find(handle);
    if (!shader) {
        static std::atomic<uint32_t> lines{0};
        if (Logged(lines, 4)) logx::Write(1, "d3d: LoadVertexShader with unknown handle %08X", handle);
        return;
    }
    for (size_t i = 0; i + 4 <= shader->program.size() && slot < kProgramSlots; i += 4, ++slot)
        std::memcpy(g_prog[slot], &shader->program[i], 16);
    g_chip_dirty = false;
}

// A known handle becomes current. An unknown handle with bit 0 set is logged; one without it is
// ignored. The start slot is taken only when in range, and chip-program mode is switched on either
// way.
void SelectVertexShader(uint32_t handle, uint32_t start) {
    if (std::shared_ptr<gpu::VertexShader> shader = Find(handle)) {
        Use(State(), handle, std::move(shader));
    } else if (handle & 1) {
        static std::atomic<uint32_t> lines{0};
        if (Logged(lines, 4))
            logx::Write(1, "d3d: SelectVertexShader with unknown handle %08X at %u", handle, start);
    }
    if (start < kProgramSlots) g_prog_start = start;
    g_chip_dirty = false;
    g_chip_program = true;
}

}  // namespace

void LoadConstants(uint32_t reg, uint32_t data, uint32_t count) {
    if (reg >= kConstants || count == 0) return;
    // Clamped to the registers left: register 190 with count 4 copies 2. If the whole clamped
    // range is not committed, nothing is copied and the pointer does not move.
    const uint32_t n = std::min(count, kConstants - reg);
    if (!mem::IsCommitted(data, n * 16)) {
        logx::Write(2, "d3d: vertex constants at %08X pass guest memory", data);
        return;
    }
    gpu::State& s = State();
    const uint8_t* from = kernel::gm::Base() + data;
    for (uint32_t i = 0; i < n; ++i) {
        float value[4];
        std::memcpy(value, from + 16 * i, 16);
        SetConstant(s, reg + i, value);
    }
    // Set from count, not the clamped n: in the same example it becomes 194.
    g_vs_const_reg = reg + count;
}

}  // namespace d3d

using d3d::Lock;

// args[0] is the caller logged by Create; then declaration, program and out.
void sub_005366A0(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    uint32_t result;
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        result = d3d::Create(args[1], args[2], args[3], args[0]);
    }
    kernel::ReturnStdcall(ctx, result, 4);
}

void sub_FFFF0010(X86Context& ctx, uint8_t* base) {
    const uint32_t handle = kernel::Args(ctx, base)[1];
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        // The allocation is freed only for a known handle, with bit 0 cleared to recover its
        // address.
        if (d3d::g_vs.erase(handle) != 0) mem::FreeSystem(handle & ~1u);
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_00536CE0(X86Context& ctx, uint8_t*) {
    uint32_t result;
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        // The buffer comes in eax, the size word's address in ecx, and the handle in edx.
        result = d3d::ReadBack(ctx.eax, ctx.ecx, ctx.edx);
    }
    kernel::ReturnStdcall(ctx, result, 0);
}

void sub_00536930(X86Context& ctx, uint8_t* base) {
    const uint32_t handle = kernel::Args(ctx, base)[1];
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        // Walked first so that pushed commands before the switch use the old shader.
        d3d::Walk(d3d::PutPointer());
        d3d::SetVertexShader(handle);
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

namespace {

// The first register comes in ecx and the guest data address in edx.
void SetConstants(X86Context& ctx, uint32_t count) {
    std::lock_guard<d3d::RecursiveLock> hold(Lock());
    d3d::Walk(d3d::PutPointer());
    d3d::LoadConstants(ctx.ecx, ctx.edx, count);
}

}  // namespace

void sub_FFFF0042(X86Context& ctx, uint8_t*) {
    SetConstants(ctx, 1);
    kernel::ReturnStdcall(ctx, 0, 0);
}

void sub_FFFF0041(X86Context& ctx, uint8_t*) {
    SetConstants(ctx, 1);
    kernel::ReturnStdcall(ctx, 0, 0);
}

void sub_FFFF0043(X86Context& ctx, uint8_t*) {
    // Four consecutive registers.
    SetConstants(ctx, 4);
    kernel::ReturnStdcall(ctx, 0, 0);
}

void sub_00536C00(X86Context& ctx, uint8_t* base) {
    // The stack argument divided by 4, rounded down: 10 gives 2 registers.
    SetConstants(ctx, kernel::Args(ctx, base)[1] / 4);
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_FFFF001B(X86Context& ctx, uint8_t* base) {
    const kernel::Args args(ctx, base);
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        d3d::Walk(d3d::PutPointer());
        // The handle's program goes into the program store from the slot in the second argument.
        d3d::LoadVertexShader(args[1], args[2]);
    }
    kernel::ReturnStdcall(ctx, 0, 2);
}

void sub_00536210(X86Context& ctx, uint8_t*) {
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        d3d::Walk(d3d::PutPointer());
        // The handle comes in eax and the program start slot in ebx.
        d3d::SelectVertexShader(ctx.eax, ctx.ebx);
    }
    kernel::ReturnStdcall(ctx, 0, 0);
}

void sub_005362D0(X86Context& ctx, uint8_t*) {
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        // Bit 0x10 of eax sets g_own_constants, then the viewport constants are recomputed with
        // it.
        d3d::g_own_constants = (ctx.eax & 0x10) != 0;
        d3d::UpdateViewportConstants();
    }
    kernel::ReturnStdcall(ctx, 0, 0);
}
