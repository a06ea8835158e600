#pragma once
// What the draw path keeps from one draw to the next: the assembled draw, the sprite state, the
// last uploaded vertex and draw constants, the open run of joined draws, the runs kept for the
// frame's replay passes, the kept draw the fast path repeats, the draw counters and counts, the
// shading rows and their field images. The backend's draw steps record the commands; this class
// answers what they may reuse and keeps the books. Render thread only; its hot operations are
// inline here, since every draw calls them.

#include "core/gpu/draws/assemble.h"
#include "core/gpu/draws/draw_assembler.h"
#include "core/gpu/gpu_state.h"
#include "core/gpu/programs/kept_draw_constants.h"
#include "core/gpu/records/records.h"
#include "runtime/d3d/shaderlog/shaderlog.h"
#include "runtime/vulkan/device/vulkan_resources.h"
#include "runtime/vulkan/draw/vulkan_draw_bindings.h"
#include "runtime/vulkan/draw/vulkan_draw_textures.h"
#include "runtime/vulkan/draw/kept/vulkan_kept_pair.h"
#include "runtime/vulkan/draw/kept/vulkan_key_words.h"
#include "runtime/vulkan/draw/kept/vulkan_texture_words.h"
#include "runtime/vulkan/frames/vulkan_frame_ring.h"
#include "runtime/vulkan/frames/vulkan_recorded_uploads.h"
#include "runtime/vulkan/pipelines/vulkan_pipeline_cache.h"
#include "runtime/vulkan/pipelines/vulkan_pipeline_keys.h"
#include "runtime/vulkan/targets/vulkan_target.h"
#include "runtime/vulkan/textures/vulkan_stage_texture_memo.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace gpu {

class VulkanDrawRecorder {
public:
    VulkanDrawRecorder() = default;
    // Its kept draw pointers point into itself.
    VulkanDrawRecorder(const VulkanDrawRecorder&) = delete;
    VulkanDrawRecorder& operator=(const VulkanDrawRecorder&) = delete;

    static constexpr uint64_t kRingSoftLimit = 56ull << 20;  // a slow draw submits above it
    static constexpr uint64_t kRunRingLimit = 64ull << 20;   // a direct run grows within it
    static constexpr uint32_t kRunVertices = 0x40000;        // a run's most vertices

    // A run as issued: its geometry in the upload ring and the textures it was drawn with,
    // replayed with one draw while the frame is drawn again.
    struct KeptRun {
        uint32_t first_draw = 0, last_draw = 0, streams = 0, index_count = 0;
        uint32_t topology = 0;
        std::array<VkBuffer, 16> buffers{};
        std::array<VkDeviceSize, 16> offsets{}, sizes{}, strides{};
        VkBuffer index_buffer = VK_NULL_HANDLE;
        VkDeviceSize index_offset = 0;
        VkImageView views[6]{};
        VkSampler samplers[6]{};
    };
    // The last slow draw, repeated by the fast path while the state stays unchanged.
    struct KeptDraw {
        bool valid = false;
        uint64_t serial = 0;  // a new one for every draw kept
        // What its pipeline was made from, for another key of it; its reads are of both
        // shaders' constants: pixel code may read vertex constants too.
        DrawShaders shaders;
        uint8_t small_flat = 0;
        DrawTextures textures;
        VkPipeline pipeline = VK_NULL_HANDLE;
        Bindings bindings;
        ViewsAndSamplers cache;
        uint32_t guest_width = 0, guest_height = 0;
        Target* colour = nullptr;
        Target* depth = nullptr;
        bool multisampled = false;
        uint16_t stream_mask = 0;
        uint8_t primitive_class = 0, variant = 0, variant_flags = 0;
        uint64_t layout = 0;
        StreamInput inputs[16]{};
        bool surface_candidate = false;
        bool not_screen = false;
        // It samples a copy of the target it draws into, which each such draw takes anew.
        bool reads_own_target = false;
        // The texture and target caches' counts of changes when it was made: its textures
        // and targets stand while they are the same.
        StageTextureMemo::Caches caches;
    };
    // Consecutive like list draws joined into one 32-bit indexed draw, not yet issued.
    struct OpenRun {
        uint32_t draws = 0;  // 0 = no open run
        uint32_t first_draw = 0, last_draw = 0, vertices = 0, streams = 0, topology = 0;
        uint32_t strides[16]{};
        std::vector<uint8_t> bytes[16];
        bool direct = false;  // one stream written straight into the upload ring
        VkBuffer direct_buffer = VK_NULL_HANDLE;
        uint64_t direct_offset = 0, direct_used = 0;
        uint8_t* direct_host = nullptr;
        std::vector<uint32_t> indices;
    };
    // What the draw path did, for statistics and tests.
    struct DrawCounts {
        uint64_t draws = 0, opaque = 0, counted = 0;
        uint64_t slow = 0, fast = 0, joined = 0, runs = 0, replayed = 0;
        uint64_t rekeyed = 0;  // fast draws with a pipeline of their own key
        uint64_t retextured = 0;  // fast draws with views and samplers of their own stages
        uint64_t other = 0;       // changed draws that took the other kept draw of a pair
    };
    // The field image of a shading row and the field version it holds.
    struct FieldImage {
        std::shared_ptr<Image> image;
        uint32_t version = 0;  // what the device's image holds, once the queue accepted its upload
        // An upload recorded in the command buffer being recorded, of recorded_version: the
        // draws recorded after it in that buffer read it. Cleared when the buffer is settled.
        bool recorded = false;
        uint32_t recorded_version = 0;
        // The draws being recorded read version of the field from the image.
        bool Holds(uint32_t wanted) const {
            return (recorded ? recorded_version : version) == wanted;
        }
    };

    // ---- The device.
    // Whether the device counts occlusion samples exactly, found when the device is chosen.

    // ---- Draw counters.
    // A guest draw starts: numbered in the frame and in the whole run.
    void NextDraw() {
        ++draw_counter;
        ++draw_count;
    }
    // The running draw count, never reset: a feedback copy belongs to one draw of the whole run.
    uint64_t DrawCount() const { return draw_count; }
    // The draw was already drawn by a replayed kept run.
    bool Covered() const { return draw_counter <= covered_draw; }
    // The guest says whether the state changed since the previous draw; which words changed
    // is unknown until ChangedWords tells.
    void Changed(bool changed) {
        told = changed ? Told::kChanged : Told::kUnchanged;
        changes.Unknown();
    }
    // The words that changed since the previous draw.
    void ChangedWords(const StateChanges& words) {
        if (told != Told::kChanged) return;
        changes = words;
        if (keywords::OnlyKeyWords(words)) told = Told::kKeyOnly;
        else if (texturewords::OnlyTextureWords(words)) told = Told::kTextureOnly;
    }
    // What the guest told of this draw's state: unchanged, changed in pipeline key words alone,
    // in texture-stage words alone, or changed otherwise; the next draw must be told again.
    enum class Told : uint8_t { kChanged, kUnchanged, kKeyOnly, kTextureOnly };
    // A changed draw also starts from a state other than the kept draw's: the kept pair is
    // made again by the draw's KeepDraw, or taken by TakeOther, or let go.
    Told TakeTold() {
        const Told was = told;
        told = Told::kChanged;
        pair_from = 0;
        if (was != Told::kUnchanged) {
            if (kept_clean && Kept().valid && changes.known) pair_from = Kept().serial;
            kept_clean = false;
        }
        return was;
    }
    // A replay pass starts or ends: the draws are numbered from the frame's start again.
    void RewindKeptRuns() {
        DropPair();
        next_kept_run = 0;
        draw_counter = 0;
        covered_draw = 0;
        left_out.clear();
    }
    // The end of a presented frame: its kept runs go and the draws are numbered anew.
    void EndFrame() {
        kept_runs.clear();
        RewindKeptRuns();
    }
    // The upload ring starts over: the constants and runs uploaded before are gone.
    void ForgetUploads() {
        DropPair();
        vertex_cache.valid = false;
        draw_cache.kept.Forget();
        kept_runs.clear();
        next_kept_run = 0;
    }

    // ---- Counts.
    const DrawCounts& Counts() const { return counts; }
    void CountDraw(bool opaque) {
        counts.draws += 1;
        if (opaque) counts.opaque += 1;
    }
    void CountSlow() { counts.slow += 1; }
    void CountFast() { counts.fast += 1; }
    void CountRekeyed() { counts.rekeyed += 1; }
    void CountRetextured() { counts.retextured += 1; }
    void CountOther() { counts.other += 1; }
    void CountCounted() { counts.counted += 1; }
    // The frame log's counts start over with the next frame.
    void EndFrameCounts() { counts.draws = counts.opaque = counts.counted = 0; }

    // ---- The assembled draw and the sprite state.
    // Reads the draw's vertices and indices, or keeps the previous draw's assembly when it
    // read the same; false when they cannot be read.
    bool Assemble(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                  const uint8_t* indices, bool tessellated) {
        return assembler.Assemble(state, primitive, first, count, indices, tessellated);
    }
    const Assembled& Assembly() const { return assembler.Result(); }
    // The caller's state with its point sprites staged, kept for this draw.
    const State& SpriteState(const State& caller);
    bool IsSpriteState(const State& state) const { return &state == sprite_state.get(); }

    // ---- Constants in the upload ring.
    // The vertex constants uploaded last hold what reads reads of constants.
    bool VertexConstantsCurrent(const ConstReads& reads, const float (*constants)[4]) const {
        return vertex_cache.valid && ConstReads::Same(reads, constants, vertex_cache.copy);
    }
    void KeepVertexConstants(const float (*constants)[4], const Bindings::Range& range) {
        std::memcpy(vertex_cache.copy, constants, sizeof vertex_cache.copy);
        vertex_cache.range = range;
        vertex_cache.valid = true;
    }
    // lights_zero: the light registers of constants are all zero (the draw lights nothing);
    // combiner: the generation its combiner registers were filled with (KeptDrawConstants).
    bool DrawConstantsCurrent(const DrawConstants& constants, bool lights_zero,
                              uint64_t combiner) const {
        return draw_cache.kept.Same(constants, lights_zero, combiner);
    }
    void KeepDrawConstants(const DrawConstants& constants, bool lights_zero, uint64_t combiner,
                           const Bindings::Range& range) {
        draw_cache.kept.Keep(constants, lights_zero, combiner);
        draw_cache.range = range;
    }
    const Bindings::Range& VertexConstantsRange() const { return vertex_cache.range; }
    const Bindings::Range& DrawConstantsRange() const { return draw_cache.range; }

    // ---- The kept draw.
    const KeptDraw& Kept() const { return *kept_now; }
    void DropKept() { kept_now->valid = false; }
    // This changed draw's state is that of the other kept draw, whose textures and targets
    // still stand (caches: the caches' counts now) and whose stage headers still hold the words
    // its textures were resolved from: that one is the kept draw again, with a number of its
    // own. False, and nothing changes, when it is not.
    bool TakeOther(const State& state, const StageTextureMemo::Caches& caches);
    // The draw taken by TakeOther could not be drawn as kept: the pair goes.
    void DropPair() {
        pair.Drop();
        pair_from = 0;
        kept_clean = false;
    }
    // The kept draw goes on with the pipeline of another key of its shaders and targets, and
    // what that key makes of it.
    void Rekey(VkPipeline pipeline, bool surface_candidate) {
        kept_now->pipeline = pipeline;
        kept_now->surface_candidate = surface_candidate;
    }
    // The kept draw goes on with other stage textures, their views and samplers (the current
    // ones) pushed in bindings: a new kept draw for what was set from the old ones.
    void Retexture(const DrawTextures& textures, const Bindings& bindings) {
        kept_now->serial = ++kept_serial;
        kept_now->textures = textures;
        kept_now->bindings = bindings;
        kept_now->cache = views_and_samplers;
    }
    // Whether a draw with these textures into colour samples a copy of its own target: a draw
    // that reads what it draws into must see the previous draw's pixels, and the slow path
    // copies the target again for each such draw.
    static bool ReadsOwnTarget(const DrawTextures& textures, const Target* colour) {
        const Image* own_copy = colour != nullptr ? colour->feedback.get() : nullptr;
        bool reads = textures.screen_copy != VK_NULL_HANDLE;
        for (const Image* image : textures.images)
            reads = reads || (own_copy != nullptr && image == own_copy);
        return reads;
    }
    // The slow draw just issued is kept for the fast path, with the bound targets it drew into
    // and the caches' counts (caches). When the draw before was the kept draw and this one's
    // changes are known, that one stays as the other kept draw of a pair.
    void KeepDraw(const State& state, const DrawShaders& shaders, const DrawTextures& textures,
                  VkPipeline pipeline, const Bindings& bindings, uint32_t width, uint32_t height,
                  Target* colour, Target* depth, bool multisampled, bool surface_candidate,
                  bool not_screen, const StageTextureMemo::Caches& caches);
    // The kept draw may be repeated: its constants are still in the ring as it bound them, the
    // ring is below its soft limit (upload_used) and the same targets are bound.
    bool KeptStillCurrent(const State& state, uint64_t upload_used, const Target* colour,
                          const Target* depth, bool multisampled) const {
        const KeptDraw& k = *kept_now;
        auto same = [](const Bindings::Range& a, const Bindings::Range& b) {
            return a.buffer == b.buffer && a.offset == b.offset && a.range == b.range;
        };
        return vertex_cache.valid && draw_cache.kept.Valid() &&
               same(k.bindings.uniforms[0], vertex_cache.range) &&
               same(k.bindings.uniforms[1], draw_cache.range) &&
               ConstReads::Same(k.shaders.reads, state.vertex_constants, vertex_cache.copy) &&
               upload_used <= kRingSoftLimit && colour == k.colour && depth == k.depth &&
               multisampled == k.multisampled && (k.colour != nullptr || k.depth != nullptr);
    }
    // The stage views and samplers as last resolved, which a kept draw copies.
    const ViewsAndSamplers& ViewsAndSamplersNow() const { return views_and_samplers; }
    const ViewsAndSamplers& KeepViewsAndSamplers(const ViewsAndSamplers& resolved) {
        views_and_samplers = resolved;
        return views_and_samplers;
    }

    // ---- The open run.
    // The vertices of a draw that can join a run: list geometry whose streams all hold the same
    // whole number of them; 0 for a draw that cannot. The joining steps below take this count.
    uint32_t JoinableVertices(const Assembled& a) const;
    const OpenRun& Run() const { return run; }
    bool RunOpen() const { return run.draws != 0; }
    // Every index names one of the draw's own vertices (one past them would read another
    // draw's vertices, or past the run's end).
    static bool InsideOwnVertices(const Assembled& a, uint32_t v) {
        if (a.index_count != 0) {
            for (uint32_t i = 0; i < a.index_count; ++i) {
                if (uint64_t(IndexAt(a, i)) + a.vertex_offset >= v) return false;
            }
            return true;
        }
        return a.vertex_count <= v;
    }
    // The draw continues the open run: same streams, strides and topology, and room left.
    bool Continues(const Assembled& a, uint32_t topology, uint32_t v) const {
        const uint32_t n = a.stream_count;
        bool joins = run.draws != 0 && n == run.streams && topology == run.topology &&
                     run.vertices + v <= kRunVertices;
        for (uint32_t s = 0; joins && s < n; ++s) joins = a.streams[s].stride == run.strides[s];
        return joins;
    }
    // A new run starts with this draw (the open one was issued).
    void StartRun(const Assembled& a, uint32_t topology);
    // The bytes a direct run needs for its stream with this draw's vertices added.
    uint64_t DirectNeed(const AssembledStream& stream) const {
        return std::max<uint64_t>(run.direct_used + stream.length, 16);
    }
    // The direct run's ring block grows in place when it ends the frame's used ring bytes and
    // stays within the ring and kRunRingLimit; the stream's bytes follow.
    bool GrowDirect(const AssembledStream& stream, VulkanFrameRing& frames);
    // The direct run's first block, with the stream's bytes.
    void StartDirect(const AssembledStream& stream, const Alloc& block, uint64_t need);
    // No ring room: the run collects its bytes on the host.
    void CollectOnHost() { run.direct = false; }
    // The draw's v vertices and its indices are added to the run.
    void AppendToRun(const Assembled& a, uint32_t v);
    // The open run is closed for issuing: what it draws, its direct stream when it has one.
    KeptRun CloseRun();
    // The host-collected bytes of the closed run's streams were uploaded.
    void ClearRunBytes() {
        for (uint32_t s = 0; s < run.streams; ++s) run.bytes[s].clear();
    }
    // The closed run was issued; kept for the replay passes unless one is running.
    void RunIssued(const KeptRun& kept, bool keep) {
        counts.runs += 1;
        if (keep) kept_runs.push_back(kept);
    }
    // The closed run's indices and vertices are let go.
    void ClearRun() {
        run.indices.clear();
        run.vertices = 0;
    }

    // ---- Kept runs of the replay passes.
    // The draws the replay pass leaves out, numbered from 0 in the frame's order, ascending:
    // until the pass is rewound, no run that holds one of them is replayed.
    void LeavingOut(const uint32_t* draws, uint32_t count) { left_out.assign(draws, draws + count); }
    // The kept run that starts at this draw and may be replayed whole, null when there is none:
    // its draws are then drawn one by one, as their own numbers come.
    const KeptRun* KeptRunHere() {
        while (next_kept_run < kept_runs.size() &&
               kept_runs[next_kept_run].first_draw < draw_counter)
            ++next_kept_run;
        if (next_kept_run >= kept_runs.size()) return nullptr;
        const KeptRun& r = kept_runs[next_kept_run];
        if (r.first_draw != draw_counter || HoldsLeftOut(r)) return nullptr;
        return &r;
    }
    // Draw counter n numbers the frame's draw n - 1.
    bool HoldsLeftOut(const KeptRun& r) const {
        if (left_out.empty()) return false;
        const auto at = std::lower_bound(left_out.begin(), left_out.end(), r.first_draw - 1);
        return at != left_out.end() && *at <= r.last_draw - 1;
    }
    // The kept run was replayed: the draws it covers are skipped.
    void Replayed(const KeptRun& r) {
        covered_draw = r.last_draw;
        ++next_kept_run;
        counts.replayed += 1;
    }

    // ---- Geometry of a single draw.
    // Where the last BindGeometry put the draw in the bound buffers; not bound when it could
    // not bind everything the draw reads.
    struct GeometryPlace {
        bool bound = false;
        uint32_t first_vertex = 0, first_index = 0;
    };
    void PlaceGeometry(const GeometryPlace& place) { geometry = place; }
    const GeometryPlace& Geometry() const { return geometry; }

    // ---- Shading rows.
    // The shading row of a vertex entry (0 = none), memoised with the rows' switches.
    uint32_t ShadingRow(const shaderlog::VertexEntry& entry, const std::vector<uint32_t>& program);
    // The rows' switches as they are now, bit i for row i + 1 (the first 64 rows).
    static uint64_t ShadingSwitches();
    // The field image of row (1-based) with its version; room is made for rows rows.
    const FieldImage& Field(uint32_t row, size_t rows) {
        if (field_images.size() < rows) field_images.resize(rows);
        return field_images[row - 1];
    }
    // The row's old field image, taken out to be retired.
    std::shared_ptr<Image> TakeFieldImage(uint32_t row) {
        return std::move(field_images[row - 1].image);
    }
    // The row's new image, holding no version yet (none: version, which the caller picks as one
    // the field does not have).
    void NewFieldImage(uint32_t row, std::shared_ptr<Image> image, uint32_t none) {
        FieldImage& f = field_images[row - 1];
        f.image = std::move(image);
        f.recorded = false;
        if (f.image) f.version = none;
    }
    // The upload of version into the row's image is recorded: the image holds it once the queue
    // accepts the buffer (FieldsAccepted), and never if it refuses it (FieldsRefused).
    void FieldUploaded(uint32_t row, uint32_t version) {
        FieldImage& f = field_images[row - 1];
        f.recorded = true;
        f.recorded_version = version;
        field_uploads.Recorded(row, f.image, version);
    }
    // The queue accepted the recorded command buffer: each field upload in it is what its image
    // holds, unless the row has another image by now.
    void FieldsAccepted();
    // The queue refused it (or the device is lost): each image holds what it held before and is
    // uploaded again at its row's next draw.
    void FieldsRefused();
    // The field images go (the backend's teardown).
    void ReleaseFields() {
        field_uploads.Clear();
        field_images.clear();
    }

private:
    friend class VulkanBackendProbe;

    // The row's field image; null when it has none.
    const Image* FieldImageOf(uint32_t row) const;

    Told told = Told::kChanged;
    GeometryPlace geometry;
    DrawAssembler assembler;
    std::unique_ptr<State> sprite_state;
    struct {
        bool valid = false;
        Bindings::Range range;
        float copy[192][4];
    } vertex_cache;
    struct {
        KeptDrawConstants kept;
        Bindings::Range range;
    } draw_cache;
    OpenRun run;
    std::vector<KeptRun> kept_runs;
    size_t next_kept_run = 0;
    uint32_t draw_counter = 0, covered_draw = 0;
    std::vector<uint32_t> left_out;
    KeptDraw kept[2];
    // The kept draw and the pair's other, each one of kept (pointers: the fast path reads the
    // kept draw's fields without working out which).
    KeptDraw* kept_now = &kept[0];
    KeptDraw* kept_other = &kept[1];
    KeptPair pair;
    StateChanges changes;  // the words this draw changed, when known
    bool kept_clean = false;  // the draws since the kept draw was made left the state as it was
    uint64_t pair_from = 0;   // the kept draw this changed draw may pair with; 0 = none
    uint64_t kept_serial = 0;
    std::unordered_map<uint64_t, uint32_t> shading_rows;  // vertex key -> shading row
    std::vector<FieldImage> field_images;
    RecordedUploads<uint32_t, uint32_t> field_uploads;  // row, version
    DrawCounts counts;
    uint64_t draw_count = 0;              // the running draw count feedback copies are made for
    ViewsAndSamplers views_and_samplers;  // the current one
};

}  // namespace gpu
