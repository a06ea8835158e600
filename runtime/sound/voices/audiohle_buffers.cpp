// Buffer methods: release, sample data, regions, playing, cursors and Lock.
#include <algorithm>

#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/sound/voices/audiohle_frame.h"
#include "runtime/sound/voices/audiohle_guest.h"
#include "runtime/sound/voices/audiohle_replaced.h"

using namespace audiohle;

namespace {

// Bytes of the play cursor for a frame position.
uint32_t CursorBytes(const Voice& v, uint32_t frame) {
    if (v.tag == kTagXboxAdpcm) return frame / 64 * 36 * v.channels;
    return frame * v.align;
}

// How far the write cursor runs ahead of the play cursor: 256 frames.
uint32_t WriteAhead(const Voice& v) {
    if (v.tag == kTagXboxAdpcm) return 144u * v.channels;
    return 256u * v.align;
}

}  // namespace

void sub_004C3960(X86Context& context, uint8_t*) {
    BufferMethod(context, "Release", 1, [](Voice& v, const kernel::Args&) -> uint32_t {
        const int32_t refs = --v.refs;
        if (refs > 0) return uint32_t(refs);
        const uint32_t object = v.object;
        if (v.owned) mem::FreeContiguous(v.owned);
        g_voices.erase(object);
        mem::FreeSystem(object);
        return 0;
    });
}

void sub_FFFF0056(X86Context& context, uint8_t*) {
    BufferMethod(context, "Unlock", 5, [](Voice&, const kernel::Args&) { return kOk; });
}

void sub_004C6048(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetBufferData", 3, [](Voice& v, const kernel::Args& a) {
        const uint32_t address = a[2], count = a[3];
        if (address == v.data && count == v.bytes) return kOk;
        // The layer's own sample memory handed back: the count must fit inside it, or Lock
        // would give the game memory past the allocation.
        const uint64_t own = v.owned ? mem::AllocationSize(v.owned) : 0;
        const bool inside = v.owned && address >= v.owned && address - v.owned < own;
        if (inside && uint64_t(address - v.owned) + count > own) return kBadRegion;
        if (v.owned && !inside) {
            mem::FreeContiguous(v.owned);
            v.owned = 0;
        }
        v.data = address;
        v.bytes = count;
        if (address == 0 && count != 0) TakeNewSamples(v, count);
        v.loop_start = 0;
        v.loop_length = v.bytes;
        v.play_start = 0;
        v.play_length = v.bytes;
        v.pos = 0;
        v.cached_block = -1;
        return kOk;
    });
}

void sub_004C50E4(X86Context& context, uint8_t*) {
    BufferMethod(context, "Play", 4, [](Voice& v, const kernel::Args& a) {
        const uint32_t flags = a[4];
        v.playing = 1;
        v.looping = flags & 1;
        if (flags & 2) v.pos = 0;
        v.sync = (flags >> 2) & 1;
        return kOk;
    });
}

void sub_004C5108(X86Context& context, uint8_t*) {
    BufferMethod(context, "Stop", 1, [](Voice& v, const kernel::Args&) {
        v.playing = 0;
        return kOk;
    });
}

void sub_004C5120(X86Context& context, uint8_t*) {
    BufferMethod(context, "StopEx", 4, [](Voice& v, const kernel::Args&) {
        v.playing = 0;
        return kOk;
    });
}

void sub_004C59E3(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetPlayRegion", 3, [](Voice& v, const kernel::Args& a) {
        const uint32_t start = a[2], length = a[3];
        if (start > v.bytes || length > v.bytes - start) return kBadRegion;
        v.play_start = start;
        v.play_length = v.loop_length = length ? length : v.bytes - start;
        v.loop_start = 0;
        v.pos = 0;
        v.cached_block = -1;
        return kOk;
    });
}

void sub_004C5144(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetLoopRegion", 3, [](Voice& v, const kernel::Args& a) {
        const uint32_t start = a[2], length = a[3];
        if (start > v.play_length || length > v.play_length - start) return kBadRegion;
        v.loop_start = start;
        v.loop_length = length ? length : v.play_length - start;
        return kOk;
    });
}

void sub_004C5164(X86Context& context, uint8_t*) {
    BufferMethod(context, "GetStatus", 2, [](Voice& v, const kernel::Args& a) {
        guest::Write32(a[2], v.playing ? 1u + 4u * v.looping : 0u);
        return kOk;
    });
}

void sub_FFFF004C(X86Context& context, uint8_t*) {
    BufferMethod(context, "GetCurrentPosition", 3, [](Voice& v, const kernel::Args& a) {
        // Positions count in 64 bits (ADPCM offsets near 4 GiB pass 2^32 frames): truncated
        // through 64 bits, since a double beyond 32 bits has no uint32_t value.
        const uint32_t play = CursorBytes(v, uint32_t(uint64_t(v.pos)));
        const uint32_t write = v.play_length ? (play + WriteAhead(v)) % v.play_length : 0;
        if (a[2]) guest::Write32(a[2], play);
        if (a[3]) guest::Write32(a[3], write);
        return kOk;
    });
}

void sub_004C5180(X86Context& context, uint8_t*) {
    BufferMethod(context, "SetCurrentPosition", 2, [](Voice& v, const kernel::Args& a) {
        v.pos = double(FramesFromBytes(v, a[2]));
        return kOk;
    });
}

// Hands the game the buffer's own guest memory, in one region or, where the range wraps, two.
// The count is limited to the buffer size: a larger one would hand out a second region that
// runs past the buffer into other guest memory.
void sub_FFFF004D(X86Context& context, uint8_t*) {
    BufferMethod(context, "Lock", 8, [](Voice& v, const kernel::Args& a) {
        if (v.bytes == 0) return kFail;
        const uint32_t offset = a[2], pointer1 = a[4], count1 = a[5], pointer2 = a[6],
                       count2 = a[7], flags = a[8];
        const uint32_t n = std::min((flags & 1) ? v.bytes : a[3], v.bytes);
        const uint32_t r = offset % v.bytes;
        const uint32_t first = std::min(v.bytes - r, n);
        guest::Write32(pointer1, v.data + r);
        guest::Write32(count1, first);
        if (pointer2) guest::Write32(pointer2, v.bytes - r < n ? v.data : 0);
        if (count2) guest::Write32(count2, n - first);
        return kOk;
    });
}
