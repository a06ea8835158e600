// The push-buffer walker: from g_walk to the put pointer, through jumps, calls and returns.
//
// Each step reads one command header. Jumps leave the main region for buffers elsewhere (the
// game's prepared push buffers) and come back; the walker remembers the word after the last jump
// it took from the main region and resumes there when a target makes no sense (a jump over
// commands the game has not finished, a wild address, a bad header outside the main region).
// Whatever happens, the walk ends with g_walk at the put pointer: commands that do not decode
// are skipped, never retried. The step limit bounds every walk.
#include <cstdio>

#include "core/gpu/interp/interp.h"
#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/kernel/threads/thread.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/diag/diag.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/gfxhle/walker/walker_methods.h"

namespace d3d {

std::atomic<uint32_t> g_walk{0};
uint32_t g_scratch_push = 0;
uint32_t g_scratch_size = 0;
gpu::Backend* g_backend = nullptr;
uint32_t g_lod_source = 0;
uint32_t g_lod_caller = 0;
uint32_t g_walked = 0;

namespace {

constexpr uint32_t kStackDepth = 8;
constexpr uint32_t kMaxResumes = 64;
constexpr uint32_t kMaxSteps = 0x400000;
constexpr uint32_t kAddressTop = 0x84000000;  // sub-buffers lie below this
constexpr uint32_t kBadHeader = 0xA0030003;
constexpr uint32_t kReturn = 0x00020000;

// The last 8 jumps taken, for the trace lines.
struct JumpRing {
    uint32_t from[8] = {};
    uint32_t to[8] = {};
    uint32_t count = 0;
    void Add(uint32_t a, uint32_t b) {
        from[count % 8] = a;
        to[count % 8] = b;
        ++count;
    }
    void Print() const {
        const uint32_t n = count < 8 ? count : 8;
        for (uint32_t i = count - n; i != count; ++i)
            std::fprintf(stderr, " %08X->%08X", from[i % 8], to[i % 8]);
    }
};
JumpRing g_jumps;

// Trace counters (plain: they only cap lines, under the lock).
uint32_t g_bails = 0;
uint32_t g_stops = 0;
uint32_t g_resyncs = 0;
uint32_t g_returns = 0;
uint32_t g_guards = 0;
uint32_t g_jumps_total = 0;

// Reads guest words, each page checked once against committed memory: a jump may point
// anywhere below 0x84000000, and a page that is not committed would fault.
class GuestWords {
public:
    explicit GuestWords(const uint8_t* base) : base_(base) {}
    bool Readable(uint32_t address, uint32_t bytes) {
        const uint64_t end = uint64_t(address) + bytes;
        if (address >= lo_ && end <= hi_) return true;
        if (!mem::IsCommitted(address, bytes)) return false;
        lo_ = address & ~(mem::kPageSize - 1);
        hi_ = (end + mem::kPageSize - 1) & ~uint64_t(mem::kPageSize - 1);
        return true;
    }
    uint32_t operator[](uint32_t address) const { return kernel::Get32(base_, address); }

private:
    const uint8_t* base_;
    uint64_t lo_ = 1, hi_ = 0;  // the last range found committed
};

// Prints the committed words of [from, to) as " %08X", with an address label before every
// eighth word when labelled.
void PrintWords(GuestWords& words, uint32_t from, uint32_t to, bool labelled) {
    for (uint32_t i = 0, a = from; a != to; a += 4, ++i) {
        if (labelled && i % 8 == 0) std::fprintf(stderr, "\n  %08X:", a);
        if (words.Readable(a, 4)) std::fprintf(stderr, " %08X", words[a]);
    }
}

// The return address of the guest code that asked for the walk.
uint32_t GuestCaller() {
    const X86Context* context = kernel::CurrentContext();
    if (!context || !mem::IsCommitted(context->esp, 4)) return 0;
    return kernel::Get32(kernel::gm::Base(), context->esp);
}

bool Recording() {
    static const bool recording = gpu::interp::Recording();
    return recording;
}

class Walker {
public:
    Walker(uint32_t start, uint32_t end)
        : words_(kernel::gm::Base()), start_(start), e_(end),
          b_(start), t_(end) {}

    void Run() {
        const bool follow = FollowJumps();
        while (uint64_t(b_) + 4 <= t_ && steps_ < kMaxSteps) {
            ++steps_;
            if (!words_.Readable(b_, 4)) {
                h_ = 0;
                if (!BadHeader()) break;
                continue;
            }
            h_ = words_[b_];
            bool go = true;
            if (follow && (h_ & 0xE0000003) == 0x20000000)
                go = Jump((h_ & 0x1FFFFFFC) | 0x80000000, false);
            else if (follow && (h_ & 3) == 1)
                go = Jump((h_ & 0x7FFFFFFC) | 0x80000000, false);
            else if (follow && h_ == kReturn)
                go = Return();
            else if (follow && (h_ & 3) == 2)
                go = Call((h_ & 0x7FFFFFFC) | 0x80000000);
            else
                go = Methods();
            if (!go) break;
        }
        if (steps_ == kMaxSteps) Guard();
    }

private:
    bool InMain(uint32_t a) const {
        return a >= g_scratch_push && uint64_t(a) < uint64_t(g_scratch_push) + g_scratch_size;
    }
    // The header lies in the main region, among the commands the game has finished.
    bool InMainBelowEnd(uint32_t a) const { return InMain(a) && a < e_; }

    bool Methods() {
        const uint32_t count = (h_ >> 18) & 0x7FF;
        const uint32_t first = h_ & 0x1FFC;
        const bool same = h_ & 0x40000000;
        if ((h_ & kBadHeader) != 0 || uint64_t(count) * 4 > t_ - (uint64_t(b_) + 4))
            return BadHeader();
        const uint32_t data = b_ + 4;
        if (count != 0 && !words_.Readable(data, count * 4)) return BadHeader();
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t at = data + 4 * i;
            Method(same ? first : first + 4 * i, words_[at], first, at);
        }
        b_ = data + 4 * count;
        return true;
    }

    // A header that does not decode (or lies in memory that cannot be read): in the main region
    // the rest up to the put pointer is given up; elsewhere the walk resumes in the main region.
    bool BadHeader() {
        if (InMainBelowEnd(b_)) return Stop();
        return Resume() || Stop();
    }

    bool Jump(uint32_t target, bool call) {
        ++jumps_;
        ++g_jumps_total;
        if (!call) {
            g_jumps.Add(b_, target);
            if (InMainBelowEnd(b_)) r_ = b_ + 4;
        }
        if (target == e_) {
            b_ = e_;
            t_ = e_;
            return true;
        }
        if (InMain(target)) {
            if (target > e_) return Resume() || Stop();
            b_ = target;
            t_ = e_;
            g_lod_source = 0;
            return true;
        }
        if (target > kAddressTop - 1) return Resume() || Stop();
        const bool from_main = InMainBelowEnd(b_);
        b_ = target;
        t_ = kAddressTop;
        if (from_main || e_ == kAddressTop) g_lod_source = e_ == kAddressTop ? 0 : target;
        return true;
    }

    bool Call(uint32_t target) {
        if (depth_ == kStackDepth) return Stop();
        stack_[depth_++] = {b_ + 4, t_};
        return Jump(target, true);
    }

    bool Return() {
        if (TraceWalk() && g_returns < 20) {
            ++g_returns;
            std::fprintf(stderr, "RET       %08X -> %08X\n", b_,
                         depth_ ? uint32_t(stack_[depth_ - 1].limit) : 0u);
        }
        if (depth_ == 0) return Stop();
        const Frame frame = stack_[--depth_];
        if (InMainBelowEnd(frame.back)) g_lod_source = 0;
        b_ = frame.back;
        t_ = frame.limit;
        return true;
    }

    bool Resume() {
        if (r_ == 0 || resumes_ == kMaxResumes) return false;
        ++resumes_;
        ++g_resyncs;
        if (TraceWalk() && (g_resyncs <= 4 || g_resyncs % 2000 == 0))
            std::fprintf(stderr, "RESYNC %u at %08X head=%08X -> %08X\n", g_resyncs, b_, h_, r_);
        b_ = r_;
        t_ = e_;
        r_ = 0;
        g_lod_source = 0;
        return true;
    }

    bool Stop() {
        ++g_stops;
        if (!TraceWalk()) return false;
        if (g_stops <= 8) {
            std::fprintf(stderr, "WALKSTOP head=%08X at %08X n=%u reason=%s end=%08X walk=%08X inmain=%u\n",
                         h_, b_, g_stops, (h_ & kBadHeader) ? "header" : "count", e_, start_,
                         unsigned(InMain(b_)));
            std::fprintf(stderr, "  last jumps:");
            g_jumps.Print();
            std::fprintf(stderr, "\n");
            const uint32_t back = b_ - start_ < 128 ? b_ - start_ : 128;
            PrintWords(words_, b_ - back, b_ + 32, true);
            std::fprintf(stderr, "\n");
        } else if (g_stops % 100 == 0) {
            std::fprintf(stderr, "WALKTOT stops=%u jumps=%u lasthead=%08X\n", g_stops,
                         g_jumps_total, h_);
        }
        return false;
    }

    void Guard() {
        if (g_guards >= 8) return;
        ++g_guards;
        std::fprintf(stderr, "WALKGUARD at %08X end=%08X walk=%08X jumps=%u sp=%u last jumps:", b_,
                     e_, start_, jumps_, depth_);
        g_jumps.Print();
        std::fprintf(stderr, "\n  at:");
        PrintWords(words_, b_ - 32, b_ + 32, false);
        std::fprintf(stderr, "\n");
    }

    struct Frame {
        uint32_t back;
        uint64_t limit;
    };

    GuestWords words_;
    const uint32_t start_;  // g_walk when the walk began
    const uint32_t e_;      // the put pointer
    uint32_t b_;            // the next header
    uint64_t t_;            // the limit of the current segment
    uint32_t h_ = 0;        // the current header
    Frame stack_[kStackDepth] = {};
    uint32_t depth_ = 0;
    uint32_t r_ = 0;  // where to resume in the main region (0: nowhere)
    uint32_t resumes_ = 0;
    uint32_t steps_ = 0;
    uint32_t jumps_ = 0;
};

[[gnu::noinline]] void TraceBail(uint32_t start, uint32_t end, uint64_t top) {
    if (g_bails >= 40) return;
    ++g_bails;
    std::fprintf(stderr, "WALKBAIL end=%08X walk=%08X base=%08X top=%08X reason=%s\n", end, start,
                 g_scratch_push, uint32_t(top),
                 start == 0 ? "no-base" : start > end ? "backwards" : "past-end");
}

// Out of line: most walks find nothing new, and the walker's frame would make every one of
// them save and restore registers for it.
[[gnu::noinline]] void WalkRange(uint32_t start, uint32_t end) { Walker(start, end).Run(); }

}  // namespace

uint32_t PutPointer() { return kernel::gm::Load32(kPutPointer); }

void Walk(uint32_t end) {
    const uint32_t start = g_walk.load();
    const uint64_t top = uint64_t(g_scratch_push) + g_scratch_size;
    if (start == 0 || start > end || end > top) {
        if (TraceWalk()) TraceBail(start, end, top);
        return;
    }
    g_lod_caller = 0;
    g_lod_source = 0;
    if (Recording()) g_walked = GuestCaller();
    if (uint64_t(start) + 4 <= end) WalkRange(start, end);
    // Most calls find nothing new to walk. The store is a locked exchange, a large share of a
    // setter's cost, and g_walk already holds end then (it changes only under the lock).
    if (end != start) g_walk.store(end);
}

}  // namespace d3d
