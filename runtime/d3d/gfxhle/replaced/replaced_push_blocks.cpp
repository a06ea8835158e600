// Push blocks and immediate vertices. A push block is room the game writes chip commands into
// itself: at its end the commands are decoded here (registers, reports and the draws of
// begin/end pairs) and the main push buffer starts again from its region's start. Immediate
// vertices are a begin/end pair opened and closed by function calls.
#include <atomic>
#include <mutex>
#include <vector>

#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/diag/diag.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_device.h"
#include "runtime/d3d/gfxhle/layer/layer_state_writes.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/layer/layer_up_ring.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/gfxhle/walker/walker_methods.h"
#include "runtime/d3d/gfxhle/walker/walker_pairs.h"

namespace d3d {
namespace {

// A header with any of these bits set makes DecodeBlock stop, so a block is read only as plain
// runs of methods with their data words.
constexpr uint32_t kStopBits = 0xA0030003;  // jumps, calls, returns and subchannels
constexpr uint32_t kImmediateOpen = 0x800;
// The end of an immediate pair clears both bits of this mask, so it also clears the kImmediateOpen
// bit that the begin set.
constexpr uint32_t kImmediateBits = 0x1800;

// EndPush decodes only while this is nonzero, and it clears it before decoding.
uint32_t g_block = 0;  // start of the open push block, 0 when none

// True for the first `times` calls on one counter, so each message is logged at most that many
// times; the counter keeps counting after that.
bool Logged(std::atomic<uint32_t>& counter, uint32_t times) { return counter.fetch_add(1) < times; }

// The block's start, or 0 when no region of its size can be had: the game must not write past
// the smaller region it has, so the push buffer is left as it was and no block is opened.
uint32_t BeginPush(uint32_t size) {
    // Commands already written up to the put pointer are walked before the stores below point the
    // game at the block, so they are not skipped.
    Walk(PutPointer());
    // In 64 bits so that a huge word count cannot wrap. The result is size*4 plus 8191, rounded
    // down to a page, which is always at least one page more than size*4. Example: 1000 words
    // gives 4000 + 8191 = 12191, rounded down to 8192.
    const uint64_t bytes = ((uint64_t(size) * 4 + 8191) & ~uint64_t(4095));
    // Requests under 0x11000 bytes take 0x10000; larger ones are capped at 0x80000000. Example:
    // 20000 words gives 88191, rounded down to 0x15000, so the region needed is 0x15000.
    const uint32_t need = bytes < 0x11000 ? 0x10000 : uint32_t(std::min<uint64_t>(bytes, 0x80000000));
    // The region only grows, and a smaller request reuses it. The old region is freed only once
    // the new one is held, so a failed allocation keeps it.
    if (g_scratch_size < need) {
        const uint32_t region = mem::AllocContiguous(need, 0, 0xFFFFFFFF, 4096);
        if (region == 0) {
            logx::Write(3, "d3d: no guest memory for a push block of %u words", size);
            return 0;
        }
        if (g_scratch_push != 0) mem::FreeContiguous(g_scratch_push);
        g_scratch_push = region;
        g_scratch_size = need;
    }
    const uint32_t start = g_scratch_push;
    kernel::gm::Store32(kDevice, start);
    // The limit is one page before the region's end. Because need is at least size*4 + 4096, the
    // limit still leaves room for all size words.
    kernel::gm::Store32(kPutLimit, start + g_scratch_size - 4096);
    g_walk = start;
    g_block = start;
    return start;
}

// The collections of a begin/end pair inside a push block.
struct Pair {
    // 0 while no begin/end pair is open; 0x17FC with a nonzero value sets it.
    uint32_t prim = 0;
    std::vector<uint32_t> words;
    std::vector<uint16_t> indices;
    // Set by Fits when any collection would pass kUpBlockMax bytes. It stays set until ClosePair,
    // which then drops the whole pair.
    bool overflow = false;
};

template <class T>
bool Fits(Pair& pair, const std::vector<T>& items, size_t more) {
    if ((items.size() + more) * sizeof(T) <= kUpBlockMax) return true;
    pair.overflow = true;
    return false;
}

// prim is cleared first. An overflowed pair is dropped, a pair without indices draws its words as
// an inline array, and a pair with indices draws only those indices, and only with a backend. The
// collections are emptied at the end so the Pair can be reused.
void ClosePair(Pair& pair) {
    const uint32_t prim = pair.prim;
    pair.prim = 0;
    if (pair.overflow) {
        static std::atomic<uint32_t> lines{0};
        if (Logged(lines, 8))
            logx::Write(2, "d3d: EndPush primitive %u dropped: its vertex data passes %u bytes", prim,
                        kUpBlockMax);
    } else if (pair.indices.empty()) {
        const uint32_t bytes = uint32_t(pair.words.size() * 4);
        if (!DrawInlineArray(prim, pair.words.data(), bytes)) {
            static std::atomic<uint32_t> lines{0};
            if (Logged(lines, 8))
                logx::Write(1, "d3d: EndPush primitive %u dropped, %u bytes of vertices of %u", prim,
                            bytes, VertexBytes());
        }
    } else if (g_backend) {
        static std::atomic<uint32_t> lines{0};
        if (Logged(lines, 4))
            logx::Write(1, "d3d: EndPush indexed draw, prim %u, %zu indices", prim, pair.indices.size());
        BackendDraw(prim, 0, uint32_t(pair.indices.size()), pair.indices.data());
    }
    pair.words.clear();
    pair.indices.clear();
    pair.overflow = false;
}

// Every method is noted and the two report methods reach the backend first. `first` is the run's
// starting method, so every word of an incrementing run that begins at 0x1800 or 0x1808 counts as
// an index even as m moves on.
void BlockMethod(Pair& pair, uint32_t m, uint32_t v, uint32_t first) {
    NoteMethod(m, v);
    gpu::State& s = State();
    if (m == 0x17C8 && g_backend) g_backend->ClearReport();
    // The report's address is taken as the low 24 bits of a physical address.
    if (m == 0x17D0 && g_backend) g_backend->GetReport(mem::VirtualFromPhysical(v & 0xFFFFFF));
    if (pair.prim != 0) {
        // Inline vertex words are only collected while a pair is open; they never reach the state.
        if (m == 0x1818) {
            if (Fits(pair, pair.words, 1)) pair.words.push_back(v);
            return;
        }
        const bool wide = m == 0x1808 || first == 0x1808;
        if (wide || m == 0x1800 || first == 0x1800) {
            if (wide) {
                // One index per word. Values above 0xFFFF are dropped, because indices are kept as
                // 16 bits.
                if (v <= 0xFFFF && Fits(pair, pair.indices, 1)) pair.indices.push_back(uint16_t(v));
            } else if (Fits(pair, pair.indices, 2)) {
                pair.indices.push_back(uint16_t(v));
                pair.indices.push_back(uint16_t(v >> 16));
            }
            return;
        }
    }
    if (m == 0x17FC) {
        // A nonzero value opens a new pair and discards any unclosed one without drawing it. A
        // zero closes only an open pair, so a stray end is ignored.
        if (v != 0) {
            pair = Pair{};
            pair.prim = v;
        } else if (pair.prim != 0) {
            ClosePair(pair);
        }
        return;
    }
    // Methods at or above kMethodSpace set no state.
    if (m < kMethodSpace) SetMethod(s, m, v);
}

// Decodes the block's commands as method headers and their data words.
void DecodeBlock(uint32_t start, uint32_t end) {
    // The pair lives for one block only: a pair still open at the block's end is never drawn.
    Pair pair;
    uint32_t at = start;
    while (at < end) {
        const uint32_t header = kernel::gm::Load32(at);
        // Count is bits 18-28 and the method is bits 2-12. Example: header 0x000417FC is one word
        // for method 0x17FC. The end is computed in 64 bits so it cannot wrap past end.
        const uint32_t count = (header >> 18) & 0x7FF;
        const uint64_t after = uint64_t(at) + 4 + 4ull * count;
        // The rest of the block is skipped once a header has stop bits or its data runs past end.
        if ((header & kStopBits) || after > end) {
            static std::atomic<uint32_t> lines{0};
            if (Logged(lines, 8))
                logx::Write(1, "d3d: EndPush stops at command %08X, %u bytes before the end", header,
                            end - at);
            break;
        }
        const uint32_t method = header & 0x1FFC;
        // With this bit set, every data word goes to the same method; otherwise word i goes to
        // method + 4*i.
        const bool same = (header & 0x40000000) != 0;
        for (uint32_t i = 0; i < count; ++i)
            BlockMethod(pair, same ? method : method + 4 * i, kernel::gm::Load32(at + 4 + 4 * i), method);
        at = uint32_t(after);
    }
}

// Decodes only an open block whose end lies past its start in committed memory. An end equal to
// the start closes an empty block without a log. The walk and rewind happen even when no block is
// open, and end is returned unchanged.
uint32_t EndPush(uint32_t end) {
    if (g_block != 0) {
        const uint32_t start = g_block;
        // Cleared before decoding, so a second EndPush for the same block does nothing to it.
        g_block = 0;
        if (end > start && mem::IsCommitted(start, end - start))
            DecodeBlock(start, end);
        else if (end != start)
            logx::Write(2, "d3d: EndPush at %08X does not close the block at %08X", end, start);
    }
    Walk(PutPointer());
    // The game starts again at the region's start, so its next commands do not follow on from the
    // block.
    RewindPushBuffer();
    return end;
}

}  // namespace
}  // namespace d3d

using d3d::Lock;

void sub_FFFF000B(X86Context& ctx, uint8_t* base) {
    // The stack argument is the block size in words. The game gets the block's start, or 0, and
    // one argument is popped.
    const uint32_t size = kernel::Args(ctx, base)[1];
    uint32_t start;
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        start = d3d::BeginPush(size);
    }
    kernel::ReturnStdcall(ctx, start, 1);
}

void sub_FFFF0013(X86Context& ctx, uint8_t* base) {
    const uint32_t end = kernel::Args(ctx, base)[1];
    uint32_t result;
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        result = d3d::EndPush(end);
    }
    kernel::ReturnStdcall(ctx, result, 1);
}

void sub_FFFF000A(X86Context& ctx, uint8_t* base) {
    const uint32_t prim = kernel::Args(ctx, base)[1];
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        // Walked first so that commands written before the begin keep their order ahead of the
        // pair.
        d3d::Walk(d3d::PutPointer());
        d3d::BeginPair(prim);
        kernel::gm::Store32(d3d::kDeviceFlags, kernel::gm::Load32(d3d::kDeviceFlags) | d3d::kImmediateOpen);
    }
    kernel::ReturnStdcall(ctx, 0, 1);
}

void sub_FFFF0012(X86Context& ctx, uint8_t*) {
    {
        std::lock_guard<d3d::RecursiveLock> hold(Lock());
        d3d::Walk(d3d::PutPointer());
        // Pushed commands are walked before the pair ends, so those written inside it belong to
        // it.
        d3d::EndPrimitive();
        kernel::gm::Store32(d3d::kDeviceFlags, kernel::gm::Load32(d3d::kDeviceFlags) & ~d3d::kImmediateBits);
    }
    kernel::ReturnStdcall(ctx, 0, 0);
}
