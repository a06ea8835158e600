// Any guest words as a push buffer: the walk never crashes or reads memory that is not there,
// hands the backend only indices it can read, and always ends with g_walk at the put pointer.
//
// Input: two little-endian u16 word positions in the main region (where the walk starts and the
// put pointer), then the words of the 64 KiB main region, then those of a 64 KiB buffer
// elsewhere. The main region is the first contiguous block (guest 0x80010000 when the process
// allocates nothing before), the other buffer the next one (0x80020000); jumps and calls reach
// it through those addresses (walk_make_corpus.py writes seeds that do).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "runtime/d3d/gfxhle/walker/walker_pairs.h"
#include "tests/runtime/d3d/null_backend.h"

namespace {

constexpr uint32_t kRegion = 0x10000;

// Reads every index it is given and every note.
class ReadingBackend : public push_test::NullBackend {
public:
    void Draw(const gpu::State&, uint32_t, uint32_t, uint32_t count, const uint8_t* indices) override {
        for (uint32_t i = 0; indices != nullptr && i < count; ++i) {
            uint16_t v;
            std::memcpy(&v, indices + 2 * i, 2);
            sink += v;
        }
    }
    void Note(const char* text) override { sink += uint32_t(std::strlen(text)); }
    uint32_t sink = 0;
};

struct Guest {
    Guest() {
        if (!mem::Init()) std::abort();
        kernel::g_base = mem::Base();
        main = mem::AllocContiguous(kRegion, 0, 0xFFFFFFFF, 4096);
        side = mem::AllocContiguous(kRegion, 0, 0xFFFFFFFF, 4096);
        if (main == 0 || side == 0) std::abort();
        d3d::g_backend = &backend;
    }
    uint32_t main = 0, side = 0;
    ReadingBackend backend;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Guest guest;
    if (size < 4) return 0;
    uint16_t positions[2];
    std::memcpy(positions, data, 4);
    data += 4;
    size -= 4;
    uint8_t* base = mem::Base();
    std::memset(base + guest.main, 0, kRegion);
    std::memset(base + guest.side, 0, kRegion);
    const size_t to_main = size < kRegion ? size : kRegion;
    std::memcpy(base + guest.main, data, to_main);
    std::memcpy(base + guest.side, data + to_main, size - to_main < kRegion ? size - to_main : kRegion);

    uint32_t start = positions[0] % (kRegion / 4 + 1), end = positions[1] % (kRegion / 4 + 1);
    if (start > end) std::swap(start, end);
    std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
    d3d::State() = gpu::State{};
    d3d::g_im_prim = 0;
    d3d::g_scratch_push = guest.main;
    d3d::g_scratch_size = kRegion;
    d3d::g_walk = guest.main + 4 * start;
    kernel::Put32(base, d3d::kPutPointer, guest.main + 4 * end);
    d3d::FlushPending();
    if (d3d::g_walk.load() != guest.main + 4 * end) std::abort();
    return 0;
}
