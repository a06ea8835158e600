// The draw recorder's books: the assembled draw, the kept draw, the open run's bytes and
// indices, and the memo of shading rows.
#include "runtime/vulkan/draw/vulkan_draw_recorder.h"

#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/hlsl/shading.h"
#include "core/gpu/records/hash.h"

#include <cstring>
#include <utility>

namespace gpu {

// The caller's state is copied into one recorder-owned State, made on first use, and then changed
// by SpriteStage. The returned reference is overwritten by the next call.
const State& VulkanDrawRecorder::SpriteState(const State& caller) {
    if (!sprite_state) sprite_state = std::make_unique<State>();
    *sprite_state = caller;
    SpriteStage(*sprite_state);
    return *sprite_state;
}

// Pairs are formed only when pair_from names the current kept draw and the caches match. In that
// case the two kept records swap, and the earlier draw becomes the other. Otherwise the pair is
// dropped. The kept record is then filled with a serial one above the last.
void VulkanDrawRecorder::KeepDraw(const State& state, const DrawShaders& shaders,
                                  const DrawTextures& textures, VkPipeline pipeline,
                                  const Bindings& bindings, uint32_t width, uint32_t height,
                                  Target* colour, Target* depth, bool multisampled,
                                  bool surface_candidate, bool not_screen,
                                  const StageTextureMemo::Caches& caches) {
    // The draw before it was drawn as the kept draw (dropped since by the slow path), from
    // whose state this one's changes are known: that one becomes the pair's other.
    const KeptDraw& before = *kept_now;
    if (pair_from != 0 && before.serial == pair_from && before.caches == caches) {
        std::swap(kept_now, kept_other);
        pair.Pair(pair_from, kept_serial + 1, changes, state);
        kept_other->valid = true;
    } else {
        pair.Drop();
    }
    // Cleared on both branches, so one setting of pair_from can form at most one pair.
    pair_from = 0;
    kept_clean = true;
    KeptDraw& k = *kept_now;
    k.valid = true;
    k.serial = ++kept_serial;
    k.caches = caches;
    k.shaders = shaders;
    k.small_flat = shaders.choice.small_flat;
    k.textures = textures;
    k.pipeline = pipeline;
    k.bindings = bindings;
    k.cache = views_and_samplers;
    k.guest_width = width;
    k.guest_height = height;
    k.colour = colour;
    k.depth = depth;
    k.multisampled = multisampled;
    k.reads_own_target = ReadsOwnTarget(textures, colour);
    const Assembled& a = assembler.Result();
    k.stream_mask = a.stream_mask;
    k.primitive_class = a.primitive_class;
    k.variant = a.variant;
    k.variant_flags = a.variant_flags;
    k.layout = a.layout;
    std::memcpy(k.inputs, a.inputs, sizeof k.inputs);
    k.surface_candidate = surface_candidate;
    k.not_screen = not_screen;
}

// It returns false with nothing changed unless pair_from is set, the other record is valid with
// the same caches, the pair can go back to it, and the stage headers still hold its textures. On
// success the records swap back and the kept one gets a fresh serial.
bool VulkanDrawRecorder::TakeOther(const State& state, const StageTextureMemo::Caches& caches) {
    const KeptDraw& other = *kept_other;
    // The state being the other one's proves nothing of guest memory: its stage headers must
    // still hold the words its textures were resolved from (a header re-pointed between the
    // two draws names other texels).
    if (pair_from == 0 || !other.valid || other.caches != caches ||
        !pair.Back(pair_from, other.serial, changes, state) ||
        !StageTextureMemo::HeadersHold(state, other.textures))
        return false;
    // A number of its own: what the fast path set for it before is set again.
    std::swap(kept_now, kept_other);
    kept_now->serial = ++kept_serial;
    pair.Swap(kept_now->serial, pair_from);
    pair_from = 0;
    kept_clean = true;
    return true;
}

// A result of 0 means the draw cannot join a run. That happens with no streams, an empty mask, a
// non-zero variant, primitive class 3, a zero stride, a length that is not a whole number of
// strides, or streams that disagree on vertex count. For example, strides 12 and 8 with lengths 48
// and 32 give 4.
uint32_t VulkanDrawRecorder::JoinableVertices(const Assembled& a) const {
    if (a.stream_count == 0 || a.stream_mask == 0 || a.variant != 0 || a.primitive_class == 3)
        return 0;
    uint32_t vertices = 0;
    for (uint32_t s = 0; s < a.stream_count; ++s) {
        const AssembledStream& stream = a.streams[s];
        if (stream.stride == 0 || stream.length % stream.stride != 0) return 0;
        const uint32_t n = stream.length / stream.stride;
        if (s > 0 && n != vertices) return 0;
        vertices = n;
    }
    return vertices;
}

void VulkanDrawRecorder::StartRun(const Assembled& a, uint32_t topology) {
    const uint32_t n = a.stream_count;
    run.first_draw = draw_counter;
    run.streams = n;
    run.topology = topology;
    for (uint32_t s = 0; s < n; ++s) run.strides[s] = a.streams[s].stride;
    // Only a single-stream run writes straight into its upload block; with more streams,
    // AppendToRun copies bytes into run.bytes instead.
    run.direct = n == 1;
    run.direct_used = 0;
}

bool VulkanDrawRecorder::GrowDirect(const AssembledStream& stream, VulkanFrameRing& frames) {
    const uint64_t need = DirectNeed(stream);
    // The current end is the used bytes, at least 16, plus an 8-byte tail. The block must reach
    // need + 8 from its start without passing kRunRingLimit.
    const uint64_t end = run.direct_offset + std::max<uint64_t>(run.direct_used, 16) + 8;
    if (run.direct_offset + need + 8 > kRunRingLimit ||
        !frames.GrowUpload(run.direct_buffer, end, run.direct_offset + need + 8))
        return false;
    std::memcpy(run.direct_host + run.direct_used, stream.data, stream.length);
    const uint64_t used = run.direct_used + stream.length;
    // The zero fill runs to need + 8 bytes from the block's start, past the bytes written so far.
    std::memset(run.direct_host + used, 0, need + 8 - used);
    run.direct_used = used;
    return true;
}

void VulkanDrawRecorder::StartDirect(const AssembledStream& stream, const Alloc& block,
                                     uint64_t need) {
    run.direct_buffer = block.buffer;
    run.direct_offset = block.offset;
    run.direct_host = block.host;
    run.direct_used = 0;
    // The first stream's bytes go at the start of the block, and the rest up to need + 8 is
    // zeroed, as in GrowDirect.
    std::memcpy(run.direct_host, stream.data, stream.length);
    const uint64_t used = stream.length;
    std::memset(run.direct_host + used, 0, need + 8 - used);
    run.direct_used = used;
}

void VulkanDrawRecorder::AppendToRun(const Assembled& a, uint32_t v) {
    const uint32_t n = a.stream_count;
    if (!run.direct) {
        for (uint32_t s = 0; s < n; ++s)
            run.bytes[s].insert(run.bytes[s].end(), a.streams[s].data,
                                a.streams[s].data + a.streams[s].length);
    }
    // Indices are offset by the vertices already in the run. With 10 vertices in the run, a
    // non-indexed draw of 3 adds 10, 11 and 12. An indexed draw also adds its vertex_offset to
    // each index.
    const uint32_t base = run.vertices;
    if (a.index_count != 0) {
        for (uint32_t i = 0; i < a.index_count; ++i)
            run.indices.push_back(IndexAt(a, i) + base + a.vertex_offset);
    } else {
        for (uint32_t i = 0; i < a.vertex_count; ++i) run.indices.push_back(base + i);
    }
    run.draws += 1;
    run.vertices += v;
    run.last_draw = draw_counter;
    counts.joined += 1;
}

VulkanDrawRecorder::KeptRun VulkanDrawRecorder::CloseRun() {
    // Only the draw count is reset here. Buffer fields are filled only for a direct run, with a
    // size of max(used, 16) + 8, the same end GrowDirect computes.
    run.draws = 0;
    KeptRun kept;
    kept.first_draw = run.first_draw;
    kept.last_draw = run.last_draw;
    kept.streams = run.streams;
    kept.topology = run.topology;
    if (run.direct) {
        kept.buffers[0] = run.direct_buffer;
        kept.offsets[0] = run.direct_offset;
        kept.sizes[0] = std::max<uint64_t>(run.direct_used, 16) + 8;
        kept.strides[0] = run.strides[0];
    }
    return kept;
}

const Image* VulkanDrawRecorder::FieldImageOf(uint32_t row) const {
    // row - 1 is unsigned, so row 0 wraps to a huge value and, like any row past the end, yields
    // nullptr.
    return row - 1 < field_images.size() ? field_images[row - 1].image.get() : nullptr;
}

// field_uploads is given a lookup of a row's image and a callback that stores the version on that
// row's image and clears its recorded flag.
void VulkanDrawRecorder::FieldsAccepted() {
    field_uploads.Accepted([this](uint32_t row) { return FieldImageOf(row); },
                           [this](uint32_t row, uint32_t version) {
                               FieldImage& f = field_images[row - 1];
                               f.version = version;
                               f.recorded = false;
                           });
}

void VulkanDrawRecorder::FieldsRefused() {
    // On refusal only the recorded flag is cleared; the stored version is left as it was.
    field_uploads.Refused([this](uint32_t row) { return FieldImageOf(row); },
                          [this](uint32_t row) { field_images[row - 1].recorded = false; });
}

uint32_t VulkanDrawRecorder::ShadingRow(const shaderlog::VertexEntry& entry,
                                        const std::vector<uint32_t>& program) {
    if (g_program_shading.empty()) return 0;
    // The rows' switches may change while the game runs: they are part of the memo's key.
    const uint64_t switches = ShadingSwitches();
    // The hash of the entry's bytes is combined with the switch mask, so toggling a row gives a
    // new memo key. Entries are never removed.
    const uint64_t key = Hash(&entry, sizeof entry, kHashSeed) ^ (switches * 0x9E3779B97F4A7C15ull);
    if (auto found = shading_rows.find(key); found != shading_rows.end()) return found->second;
    // A result of 0, meaning no row, is memoized like any other row.
    const uint32_t row = DrawShading(VertexHlsl(entry, program));
    shading_rows.emplace(key, row);
    return row;
}

uint64_t VulkanDrawRecorder::ShadingSwitches() {
    uint64_t switches = 0;
    // At most 64 rows fit in the mask. A row with no enabled pointer counts as switched on.
    for (size_t i = 0; i < g_program_shading.size() && i < 64; ++i) {
        const bool* on = g_program_shading[i].enabled;
        if (on == nullptr || *on) switches |= 1ull << i;
    }
    return switches;
}

}  // namespace gpu
