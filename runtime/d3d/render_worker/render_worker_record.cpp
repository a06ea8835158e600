// The recording side: state differences as patch records, and one command per call.
#include <emmintrin.h>
#include <x86intrin.h>

#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/gpu/draws/vertex_input.h"
#include "core/gpu/records/differ_bytes.h"
#include "core/gpu/records/perf.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/d3d/render_worker/render_worker.h"
#include "runtime/d3d/render_worker/render_worker_threaded.h"

namespace gpu::worker {
namespace {

// Regions compared at every draw, sent whenever they differ: each has writers that mark
// nothing, and they are short.
struct Range {
    size_t offset;
    size_t size;
};
constexpr size_t kTransformAt = offsetof(State, transforms);
constexpr size_t kMatrix = sizeof(float) * 16;
constexpr Range kStateRanges[] = {
    {offsetof(State, index_buffer), 16},
    {offsetof(State, viewport), sizeof(Viewport)},
    {offsetof(State, scissors), sizeof(Scissors)},
    {offsetof(State, light_enable), offsetof(State, region_dirty) - offsetof(State, light_enable)},
};

// Regions compared only once a writer marked them, by their bit of State::region_dirty.
struct MarkedRange {
    uint64_t bit;
    Range range;
};
constexpr MarkedRange kMarkedRanges[] = {
    {kRegionViewProjection, {kTransformAt + kTransformView * kMatrix, 2 * kMatrix}},
    {kRegionTextureMatrices, {kTransformAt + kTransformTexture0 * kMatrix, 4 * kMatrix}},
    {kRegionWorld, {kTransformAt + kTransformWorld0 * kMatrix, kMatrix}},
    {kRegionMaterialLights,
     {offsetof(State, material), offsetof(State, light_enable) - offsetof(State, material)}},
};
static_assert(kTransformView + 1 == kTransformProjection);
static_assert(offsetof(State, lights) == offsetof(State, material) + sizeof(Material));

constexpr size_t kPiece = 64;  // compared as 16 words at once; a record never passes one

// Bit i set when always-compared region i differs.
template <size_t... I>
uint32_t DifferingRanges(const uint8_t* now, const uint8_t* sent, std::index_sequence<I...>) {
    return ((uint32_t(DifferBytes<kStateRanges[I].size>(now + kStateRanges[I].offset,
                                                   sent + kStateRanges[I].offset))
             << I) |
            ...);
}

const uint8_t* Bytes(const State& state) { return reinterpret_cast<const uint8_t*>(&state); }

// Bit i set when 32-bit word i differs, for the first `words` (at most 16) words at a and b.
// Four words at a time in vector registers: a call per piece to memcmp costs more than the
// compare, and its answer would not say which words differ.
uint32_t DifferingWords(const uint8_t* a, const uint8_t* b, size_t words) {
    uint32_t same = 0;
    size_t w = 0;
    for (; w + 4 <= words; w += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * w));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * w));
        same |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y)))) << w;
    }
    for (; w < words; ++w) {
        uint32_t x, y;
        std::memcpy(&x, a + 4 * w, 4);
        std::memcpy(&y, b + 4 * w, 4);
        same |= uint32_t(x == y) << w;
    }
    return ~same & ((1u << words) - 1);
}

// Copies a patch record's bytes (a multiple of 4, at most kPatchMax) between places that do
// not overlap: 16 bytes at a time, the last move ending at the end, and words below 16 bytes.
// Most records are a word or a few, for which a call to memcpy costs more than the copy.
void CopyPatch(uint8_t* to, const uint8_t* from, size_t length) {
    if (length < 16) {
        for (size_t at = 0; at < length; at += 4) std::memcpy(to + at, from + at, 4);
        return;
    }
    const auto move = [&](size_t at) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
    };
    for (size_t at = 0; at + 16 < length; at += 16) move(at);
    move(length - 16);
}

// Bit i set when word i of the four is not zero.
uint32_t NonZeroWords(const uint32_t (&words)[4]) {
    const __m128i given = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    const __m128i zero = _mm_cmpeq_epi32(given, _mm_setzero_si128());
    return ~uint32_t(_mm_movemask_ps(_mm_castsi128_ps(zero))) & 0xF;
}

uint64_t Nanoseconds() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Adds the time since it was made to the recording counter, which only the performance
// report reads: without it no call pays for reading the clock.
struct CaptureTime {
    const bool on = diag::Perf();
    const uint64_t start = on ? Nanoseconds() : 0;
    ~CaptureTime() {
        if (on) g_perf_capture_ns.fetch_add(Nanoseconds() - start, std::memory_order_relaxed);
    }
};

}  // namespace

uint32_t Threaded::Put(const void* data, size_t length) {
    std::vector<uint8_t>& bytes = current_->bytes;
    bytes.resize((bytes.size() + 3) & ~size_t(3), 0);
    const uint32_t offset = uint32_t(bytes.size());
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + length);
    return offset;
}

Cmd& Threaded::AppendGrowing(uint8_t kind) {
    Cmd& cmd = current_->commands.emplace_back();
    cmd.kind = kind;
    return cmd;
}

void Threaded::Record(size_t offset, const void* now, size_t length) {
    if (TouchesPointers(offset, length)) {
        // The shader pointers travel as shared pointers beside the patch, never as bytes.
        assert(!"a state patch touches the shader pointers");
        static int logged = 0;
        if (logged++ < 4)
            logx::Write(3,
                        "render thread: state patch at %zu (%zu bytes) skipped: it touches "
                        "the shader pointers",
                        offset, length);
        return;
    }
    assert(length % 4 == 0 && length <= kPatchMax);
    const auto* from = static_cast<const uint8_t*>(now);
    CopyPatch(reinterpret_cast<uint8_t*>(&sent_) + offset, from, length);
    std::vector<uint8_t>& bytes = current_->bytes;
    const size_t at = bytes.size();
    bytes.resize(at + kPatchHeader + length);
    const uint32_t header[2] = {uint32_t(offset), uint32_t(length)};
    std::memcpy(bytes.data() + at, header, kPatchHeader);
    CopyPatch(bytes.data() + at + kPatchHeader, from, length);
}

void Threaded::Delta(size_t offset, const void* now, size_t length) {
    if (std::memcmp(reinterpret_cast<const uint8_t*>(&sent_) + offset, now, length) != 0)
        Record(offset, now, length);
}

void Threaded::DeltaWords(const State& state, size_t offset, size_t length) {
    // One record per differing piece, from its first differing word to its last: the words
    // between are sent too, which costs less than a record header each.
    const uint8_t* now = Bytes(state) + offset;
    const uint8_t* sent = Bytes(sent_) + offset;
    for (size_t at = 0; at < length; at += kPiece) {
        const size_t words = std::min(kPiece, length - at) / 4;
        // A whole piece is folded into one test first: most pieces of a marked chunk are
        // unchanged, and the fold costs a third of finding which words differ.
        if (words == kPiece / 4 && !DifferBytes<kPiece>(now + at, sent + at)) continue;
        const uint32_t differ = DifferingWords(now + at, sent + at, words);
        if (differ == 0) continue;
        const size_t first = size_t(__builtin_ctz(differ));
        const size_t last = size_t(31 - __builtin_clz(differ));
        Record(offset + at + 4 * first, now + at + 4 * first, 4 * (last - first + 1));
    }
}

void Threaded::SendState(const State& given, uint64_t* stamps) {
    // The masks are consumed: the caller's state is the layer's live one, passed as const.
    State& state = const_cast<State&>(given);
    const uint8_t* now = Bytes(state);
    const size_t start = current_->bytes.size();

    // Inline: most draws find every mask empty, and a call each would cost more than the test.
    const auto chunks = [&](uint64_t& mask_field, uint64_t used, size_t base, size_t chunk,
                            size_t region) __attribute__((always_inline)) {
        uint64_t mask = mask_field & used;
        mask_field = 0;
        while (mask != 0) {
            const unsigned k = unsigned(__builtin_ctzll(mask));
            mask &= mask - 1;
            const size_t at = base + k * chunk;
            const size_t size = std::min(chunk, region - k * chunk);
            DeltaWords(state, at, size);
        }
    };
    chunks(state.method_dirty, kAllMethodChunks, offsetof(State, methods), 4 * kMethodsPerChunk,
           sizeof state.methods);
    chunks(state.render_dirty, kAllRenderChunks, offsetof(State, render_states), 64,
           sizeof state.render_states);
    chunks(state.texture_dirty, kAllTextureStages, offsetof(State, texture_states), 128,
           sizeof state.texture_states);
    chunks(state.vertex_dirty, kAllVertexChunks, offsetof(State, vertex_constants), 64,
           sizeof state.vertex_constants);
    chunks(state.pixel_dirty, kAllPixelChunks, offsetof(State, pixel_constants), 64,
           sizeof state.pixel_constants);

    // A plain load first: most draws find no mark, and the exchange is a locked instruction.
    std::atomic_ref<uint64_t> marks(state.region_dirty);
    if (marks.load(std::memory_order_relaxed) != 0) {
        const uint64_t marked = marks.exchange(0, std::memory_order_acquire);
        for (const MarkedRange& marked_range : kMarkedRanges)
            if (marked & marked_range.bit)
                DeltaWords(state, marked_range.range.offset, marked_range.range.size);
    }
    constexpr size_t kRanges = std::size(kStateRanges);
    for (uint32_t differ = DifferingRanges(now, Bytes(sent_), std::make_index_sequence<kRanges>());
         differ != 0; differ &= differ - 1) {
        const Range& range = kStateRanges[unsigned(__builtin_ctz(differ))];
        DeltaWords(state, range.offset, range.size);
    }
    if (stamps != nullptr) stamps[0] = __rdtsc();

    // The header words are translated and compared one by one: a wide compare of words just
    // stored one at a time waits for the stores to land first. An empty slot is its own
    // translation, so only the bound slots are visited; an empty one differs when what was sent
    // there is not empty.
    const auto send_headers = [&](const uint32_t (&set)[4], const uint32_t (&sent)[4],
                                  size_t at, uint32_t slot) __attribute__((always_inline)) {
        const uint32_t bound = NonZeroWords(set);
        bool differs = (NonZeroWords(sent) & ~bound) != 0;
        uint32_t words[4] = {};
        for (uint32_t left = bound; left != 0; left &= left - 1) {
            const unsigned i = unsigned(__builtin_ctz(left));
            words[i] = Header(set[i], &copy_slot_[slot + i]);
            differs |= words[i] != sent[i];
        }
        // The loop above compared every word with what was sent: no second compare.
        if (differs) Record(at, words, sizeof words);
    };
    send_headers(state.textures, sent_.textures, offsetof(State, textures), kSlotTexture0);
    send_headers(state.palettes, sent_.palettes, offsetof(State, palettes), kSlotPalette0);
    // The streams as the game set them are compared with their last sent form in one block;
    // only the headers of the streams the draw reads are translated, and compared by word.
    const uint32_t read = StreamsRead(state) & 0xFFFF;
    uint32_t headers[16];
    bool differs = read != streams_read_ ||
                   DifferBytes<sizeof streams_given_>(reinterpret_cast<const uint8_t*>(state.streams),
                                                 reinterpret_cast<const uint8_t*>(streams_given_));
    for (uint32_t left = read; left != 0; left &= left - 1) {
        const unsigned s = unsigned(__builtin_ctz(left));
        headers[s] = Header(state.streams[s].header, &copy_slot_[kSlotStream0 + s]);
        differs |= headers[s] != sent_.streams[s].header;
    }
    if (differs) {
        Stream streams[16];
        std::memcpy(streams, state.streams, sizeof streams);
        for (uint32_t left = read; left != 0; left &= left - 1) {
            const unsigned s = unsigned(__builtin_ctz(left));
            streams[s].header = headers[s];
        }
        Delta(offsetof(State, streams), streams, sizeof streams);
        std::memcpy(streams_given_, state.streams, sizeof streams_given_);
        streams_read_ = read;
        ++stream_changes_;
    }
    const auto same = [](const Surface& a, const Surface& b) {
        return a.header == b.header && a.data == b.data && a.format == b.format && a.size == b.size;
    };
    // `same` compares every field of a surface, so a difference it finds is recorded directly.
    const Surface target = Translated(state.render_target, &copy_slot_[kSlotTarget]);
    if (!same(target, sent_.render_target))
        Record(offsetof(State, render_target), &target, sizeof target);
    const Surface depth = Translated(state.depth_target, &copy_slot_[kSlotDepth]);
    if (!same(depth, sent_.depth_target))
        Record(offsetof(State, depth_target), &depth, sizeof depth);
    if (stamps != nullptr) stamps[1] = __rdtsc();

    int32_t vertex = -1;
    int32_t pixel = -1;
    if (state.vertex_shader != sent_.vertex_shader) {
        sent_.vertex_shader = state.vertex_shader;
        vertex = int32_t(current_->vertex_shaders.size());
        current_->vertex_shaders.push_back(state.vertex_shader);
    }
    if (state.pixel_shader != sent_.pixel_shader) {
        sent_.pixel_shader = state.pixel_shader;
        pixel = int32_t(current_->pixel_shaders.size());
        current_->pixel_shaders.push_back(state.pixel_shader);
    }
    const size_t end = current_->bytes.size();
    if (end > start || vertex >= 0 || pixel >= 0) {
        Cmd& cmd = Append(kPatch);
        cmd.data_offset = uint32_t(start);
        cmd.data_size = uint32_t(end - start);
        cmd.vertex_shader = vertex;
        cmd.pixel_shader = pixel;
    }
}

bool Threaded::Init(uint32_t width, uint32_t height) { return inner_->Init(width, height); }

void Threaded::Clear(const State& state, uint32_t count, const uint8_t* rects, uint32_t flags,
                     uint32_t colour, float z, uint32_t stencil) {
    CaptureTime time;
    SubmitWhenRingFull();
    SendState(state, nullptr);
    const uint32_t data = count != 0 && rects != nullptr ? Put(rects, size_t(count) * 16) : 0;
    Cmd& cmd = Append(kClear);
    cmd.a = count;
    cmd.b = flags;
    cmd.c = colour;
    cmd.d = stencil;
    cmd.e = z;
    if (count != 0 && rects != nullptr) {
        cmd.data_offset = data;
        cmd.data_size = count * 16;
    }
    Mark(state.render_target.header, nullptr);
    Mark(state.depth_target.header, nullptr);
    if (state.render_target.header != 0 && (flags & 0xF0) != 0) Written(state.render_target.data);
}

// The draw's steps, timed for the performance report or not: the untimed one, which every draw
// takes without the report, reads no clock and keeps no stamps.
template <bool kTimed>
inline void Threaded::RecordDraw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                          const uint8_t* indices) {
    uint64_t stamps[6] = {};
    if constexpr (kTimed) stamps[5] = __rdtsc();
    SubmitWhenRingFull();
    SendState(state, kTimed ? stamps : nullptr);
    const uint32_t data = indices != nullptr ? Put(indices, size_t(count) * 2) : 0;
    Cmd& cmd = Append(kDraw);
    cmd.a = primitive;
    cmd.b = first;
    cmd.c = count;
    cmd.d = indices != nullptr ? 1 : 0;
    cmd.data_offset = data;
    cmd.tag = interp::g_draw_tag;
    if constexpr (kTimed) stamps[2] = __rdtsc();

    const uint32_t changed = marked_.Changed(state, current_->sequence, stream_changes_);
    if (changed == MarksMemo::kEverything) {
        // Most slots are empty: they are passed over here rather than by a call each.
        for (uint32_t i = 0; i < 4; ++i)
            if (state.textures[i] != 0) Mark(state.textures[i], &use_slot_[kSlotTexture0 + i]);
        for (uint32_t i = 0; i < 4; ++i)
            if (state.palettes[i] != 0) Mark(state.palettes[i], &use_slot_[kSlotPalette0 + i]);
        for (uint32_t s = 0; s < 16; ++s)
            if (state.streams[s].header != 0)
                Mark(state.streams[s].header, &use_slot_[kSlotStream0 + s]);
    } else {
        // Texture slots 0-3 and palette slots 4-7, whose headers lie side by side.
        static_assert(kSlotTexture0 == 0 && kSlotPalette0 == 4);
        for (uint32_t left = changed & 0xFF; left != 0; left &= left - 1) {
            const unsigned slot = unsigned(__builtin_ctz(left));
            const uint32_t header = slot < 4 ? state.textures[slot] : state.palettes[slot - 4];
            if (header != 0) Mark(header, &use_slot_[slot]);
        }
    }
    if ((changed & MarksMemo::kTargets) != 0) {
        Mark(state.render_target.header, &use_slot_[kSlotTarget]);
        Mark(state.depth_target.header, &use_slot_[kSlotDepth]);
        // A read-back that drops a written surface submits the batch first, so the memo never
        // skips a surface written since.
        if (state.render_target.header != 0) Written(state.render_target.data);
    }
    if constexpr (kTimed) stamps[3] = __rdtsc();

    if (current_->commands.size() >= kBatchCommands) Submit();
    if constexpr (kTimed) {
        stamps[4] = __rdtsc();
        const uint64_t marks[6] = {stamps[5], stamps[0], stamps[1],
                                   stamps[2], stamps[3], stamps[4]};
        for (int k = 0; k < 5; ++k)
            g_perf_rec_cycles[k].fetch_add(marks[k + 1] - marks[k], std::memory_order_relaxed);
    }
}

void Threaded::Draw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                    const uint8_t* indices) {
    if (diag::Perf()) [[unlikely]] {
        DrawTimed(state, primitive, first, count, indices);
        return;
    }
    RecordDraw<false>(state, primitive, first, count, indices);
}

void Threaded::DrawTimed(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                         const uint8_t* indices) {
    CaptureTime time;
    RecordDraw<true>(state, primitive, first, count, indices);
}

void Threaded::Copy(const Surface& source, const Surface& destination, uint32_t count,
                    uint32_t rects, uint32_t points) {
    CaptureTime time;
    SubmitWhenRingFull();
    const uint32_t rect_copy = count != 0 && rects != 0 ? CopyList(rects, count * 16) : 0;
    const uint32_t point_copy = count != 0 && points != 0 ? CopyList(points, count * 8) : 0;
    Cmd& cmd = Append(kCopy);
    cmd.a = count;
    cmd.b = rect_copy;
    cmd.c = point_copy;
    cmd.first = Translated(source, nullptr);
    cmd.second = Translated(destination, nullptr);
    Mark(source.header, nullptr);
    Mark(destination.header, nullptr);
    if (destination.header != 0) Written(destination.data);
}

void Threaded::Present(const Surface& surface) {
    CaptureTime time;
    Cmd& cmd = Append(kPresent);
    cmd.first = Translated(surface, nullptr);
    Mark(surface.header, nullptr);
    const uint64_t sequence = Submit();
    Wait(last_present_, kFrame, nullptr);
    last_present_ = sequence;
    Prune();
}

void Threaded::Redisplay() {
    Append(kRedisplay);
    Wait(Submit(), kFrame, nullptr);
}

void Threaded::Sync(uint32_t address, uint32_t width, uint32_t height) {
    ReadBack(address, width, height, false);
}

void Threaded::SyncLate(uint32_t address, uint32_t width, uint32_t height) {
    if (!inner_->DeliverLate(address, width, height)) {
        static int logged = 0;
        if (diag::Perf() && logged < 16) {
            ++logged;
            logx::Write(1,
                        "render thread: no finished copy of %08X for a NOOVERWRITE lock, "
                        "reading it back now",
                        address);
        }
        written_.insert(address);
        ReadBack(address, width, height, true);
    }
    Append(kRecordLate).a = address;
}

void Threaded::Flush() {
    Append(kFlush);
    Wait(Submit(), kFlushed, "flush");
}

void Threaded::SetGamma(const uint8_t* ramp) {
    const uint32_t data = Put(ramp, 768);
    Append(kGamma).data_offset = data;
}

void Threaded::ClearReport() { Append(kClearReport); }

void Threaded::GetReport(uint32_t address) { Append(kGetReport).a = address; }

void Threaded::Note(const char* text) {
    const uint32_t data = Put(text, std::strlen(text) + 1);
    Append(kNote).data_offset = data;
}

}  // namespace gpu::worker
