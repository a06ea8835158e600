// The caches: HLSL compiled once per source hash (a failure is remembered as null and never
// compiled again), the vertex and pixel shaders with their two-entry memos, and the draw
// pipelines by the key's hash. What the warm-up made ahead is taken from its caches instead of
// made again.
#include "runtime/vulkan/pipelines/vulkan_pipeline_cache.h"

#include "core/gpu/hlsl/hlsl_extra.h"
#include "core/gpu/hlsl/hlsl_pixel.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/programs/pipeline_keys.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/records/perf.h"
#include "core/gpu/records/perf_switch.h"
#include "core/logx/logx.h"
#include "runtime/vulkan/pipelines/vulkan_spirv.h"

#include <chrono>
#include <cstring>
#include <utility>

namespace gpu {

void VulkanPipelineCache::Attach(VkPhysicalDevice physical_device,
                                 const VkPhysicalDeviceProperties& properties, VkDevice on_device,
                                 VkPipelineLayout layout, VkFormat depth, uint8_t tessellation,
                                 uint8_t non_solid_fill) {
    // Stores the handles and copies the device limits. LoadKeyLimits reads those limits and
    // physical, so Attach must come first.
    physical = physical_device;
    device_limits = properties.limits;
    device = on_device;
    pipeline_layout = layout;
    depth_format = depth;
    tessellation_shader = tessellation;
    fill_mode_non_solid = non_solid_fill;
}

const std::vector<uint32_t>* VulkanPipelineCache::Compile(const std::string& text,
                                                          const char* entry, const char* profile,
                                                          uint64_t& source_hash) {
    // The hash covers text, entry and profile, so the same source compiled for two stages is two
    // entries. The lookup goes first to this cache, then to the warm-up's results, and only then
    // to a new compile.
    source_hash = SourceHash(text, entry, profile);
    if (auto found = spirv_cache.find(source_hash); found != spirv_cache.end())
        return found->second.get();
    {
        std::unique_lock<std::mutex> lock(warm_lock);
        // A warm-up result is moved out and erased under warm_lock, so it is adopted once. The
        // lock is released before spirv_cache is written, which this lock does not guard here.
        if (auto warm = warm_spirv.find(source_hash); warm != warm_spirv.end()) {
            SpirvWords words = std::move(warm->second);
            warm_spirv.erase(warm);
            lock.unlock();
            SpirvWords& slot = spirv_cache[source_hash];
            slot = std::move(words);
            return slot.get();
        }
    }
    g_perf.compiles += 1;
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint32_t> words;
    std::string error;
    const bool ok = CompileSpirv(text, entry, profile, words, error);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Compiles slower than 20 ms are logged at level 4 with the profile and source size.
    if (ms > 20)
        logx::Write(4, "vulkan: %s compile took %.0f ms (%zu bytes of source)", profile, ms,
                    text.size());
    // A failure is stored as a null entry, so the same source returns null from the cache from
    // then on without compiling or logging again. The full source is logged with the error.
    SpirvWords& slot = spirv_cache[source_hash];
    if (ok) {
        slot = std::make_shared<const std::vector<uint32_t>>(std::move(words));
    } else {
        logx::Write(3, "vulkan: %s compile failed: %s", profile, error.c_str());
        logx::Write(3, "%s", text.c_str());
        slot = nullptr;
    }
    // compile_ms is timed up to after the result is stored, so it includes the caching and any
    // failure logging.
    if (diag::Perf()) {
        g_perf.compile_ms += std::chrono::duration<double, std::milli>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
    }
    return slot.get();
}

namespace {

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}


// A shader already looked up: from the memo or the one before it (draws often take turns
// between two shaders), else from the cache (which then becomes the memo, the old memo the one
// before). Its SPIR-V is null when its compile failed. ShaderMemo and ShaderSource: the cache's
// records of a looked-up shader (private to it). Cached shaders never change, so a memo stays
// true for its key.
template <class ShaderMemo, class ShaderSource>
bool Known(ShaderMemo& memo, ShaderMemo& before,
           const std::unordered_map<uint64_t, ShaderSource>& cache,
           const std::unordered_map<uint64_t, SpirvWords>& spirv, uint64_t key,
           ShaderSource& source, const std::vector<uint32_t>*& words) {
    // For example, when draws alternate between shaders A and B, after A then B the memo holds B
    // and before holds A; the next A only swaps them, with no map lookup. A key missing from the
    // cache returns false and leaves both memos as they were. words is null when the source has no
    // spirv_cache entry.
    if (!(memo.valid && memo.key == key)) {
        if (before.valid && before.key == key) {
            std::swap(memo, before);
        } else {
            auto found = cache.find(key);
            if (found == cache.end()) return false;
            auto compiled = spirv.find(found->second.source_hash);
            before = memo;
            memo = {true, key, found->second,
                    compiled != spirv.end() ? compiled->second.get() : nullptr};
        }
    }
    source = memo.source;
    words = memo.words;
    return true;
}

}  // namespace

void VulkanPipelineCache::EnsureVertexShader(const shaderlog::VertexEntry& entry,
                                             const std::vector<uint32_t>& program,
                                             DrawShaders& shaders) {
    ShaderSource source;
    const std::vector<uint32_t>* words = nullptr;
    // On a miss the HLSL is generated and compiled, and its record is stored even when the compile
    // fails. The memos are not updated here, so the next call finds the entry through the cache.
    // Only a successful compile is added to the recorder, with the program words too when
    // choice.program is 1.
    if (!Known(vertex_memo, vertex_before, vertex_shaders, spirv_cache, shaders.vertex_key, source, words)) {
        const std::string text = VertexHlsl(entry, program);
        words = Compile(text, "main", "vs_5_0", source.source_hash);
        source.record_id = shaderlog::Id(shaderlog::Kind::kVertex, &entry, sizeof entry);
        source.reads = ReadsOf(text);
        vertex_shaders[shaders.vertex_key] = source;
        if (words != nullptr) {
            recorder.Add(shaderlog::Kind::kVertex, &entry, sizeof entry);
            if (shaders.choice.program == 1) recorder.AddProgram(entry.program, program);
        }
    }
    shaders.vertex_source = source.source_hash;
    shaders.vertex_id = source.record_id;
    shaders.vertex_words = words;
    // reads is OR-ed, so it builds up across the vertex and pixel shaders of one draw.
    shaders.reads |= source.reads;
}

void VulkanPipelineCache::EnsurePixelShader(const PixelKey& key, DrawShaders& shaders) {
    ShaderSource source;
    const std::vector<uint32_t>* words = nullptr;
    // Works as the vertex path does, without the program record.
    if (!Known(pixel_memo, pixel_before, pixel_shaders, spirv_cache, shaders.pixel_key, source, words)) {
        const std::string text = PixelHlsl(key);
        words = Compile(text, "main", "ps_5_0", source.source_hash);
        source.record_id = shaderlog::Id(shaderlog::Kind::kPixel, &key, sizeof key);
        source.reads = ReadsOf(text);
        pixel_shaders[shaders.pixel_key] = source;
        if (words != nullptr) recorder.Add(shaderlog::Kind::kPixel, &key, sizeof key);
    }
    shaders.pixel_source = source.source_hash;
    shaders.pixel_id = source.record_id;
    shaders.pixel_words = words;
    shaders.reads |= source.reads;
}

void VulkanPipelineCache::LoadKeyLimits() {
    KeyLimits limits;
    limits.max_bindings = device_limits.maxVertexInputBindings;
    limits.max_attribute_offset = device_limits.maxVertexInputAttributeOffset;
    limits.colour_samples = device_limits.framebufferColorSampleCounts;
    limits.depth_samples = device_limits.framebufferDepthSampleCounts;
    limits.tessellation = tessellation_shader != 0;
    limits.depth_format = depth_format;
    // Vertex formats fill a 96-bit mask in three 32-bit words: format n sets bit n % 32 of word n
    // / 32, so n = 40 sets bit 8 of word 1. Indices that VkFormatOf maps to UNDEFINED stay clear.
    for (uint32_t n = 0; n < 96; ++n) {
        const VkFormat format = VkFormatOf(n);
        if (format == VK_FORMAT_UNDEFINED) continue;
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(physical, format, &props);
        if (props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT)
            limits.vertex_formats[n / 32] |= 1u << (n % 32);
    }
    key_limits = limits;
}

void VulkanPipelineCache::BuildPipelineKey(const State& state, const Assembled& assembled,
                                           uint64_t vertex_source_hash, uint64_t pixel_source_hash,
                                           const KeyTargets& targets, uint32_t samples,
                                           PsoKey& key) const {
    // Zeroing first matters because keys are hashed and compared byte by byte with memcmp: padding
    // and unused attribute slots must match for equal keys.
    ZeroKey(key);
    key.vertex_source = vertex_source_hash;
    key.pixel_source = pixel_source_hash;
    key.attribute_mask = assembled.attribute_mask;
    for (uint32_t i = 0; i < 16; ++i) {
        if (assembled.attribute_mask & (1u << i)) key.attributes[i] = assembled.attributes[i];
    }
    key.primitive_class = assembled.primitive_class;
    key.colour_bound = targets.colour ? 1 : 0;
    key.depth_bound = targets.depth ? 1 : 0;
    // Colour formats fall into just two key values: 87 for a B8G8R8A8_UNORM colour target, 0 for
    // any other format or for no colour target.
    key.colour_format =
        targets.colour && targets.colour_format == VK_FORMAT_B8G8R8A8_UNORM ? 87 : 0;
    key.samples = targets.multisampled ? samples : 1;
    KeyBlend(state, key);
    // Depth and stencil state enter the key only when a depth target is bound, so draws without
    // one share pipelines whatever that state holds.
    if (targets.depth) KeyDepthStencil(state, assembled, key);
    KeyRasterizer(state, assembled, key);
}

uint64_t VulkanPipelineCache::PixelKeyHash(const PixelKey& key) {
    // Uses the same two-entry memo as Known, compared over the whole key with memcmp. On a miss,
    // the old memo becomes the one before.
    if (pixel_key_memo.valid && std::memcmp(&pixel_key_memo.key, &key, sizeof key) == 0)
        return pixel_key_memo.hash;
    if (pixel_key_before.valid && std::memcmp(&pixel_key_before.key, &key, sizeof key) == 0) {
        std::swap(pixel_key_memo, pixel_key_before);
        return pixel_key_memo.hash;
    }
    pixel_key_before = pixel_key_memo;
    pixel_key_memo.valid = true;
    pixel_key_memo.key = key;
    pixel_key_memo.hash = Hash(&key, sizeof key, kHashSeed);
    return pixel_key_memo.hash;
}

VkPipeline VulkanPipelineCache::EnsurePipeline(const PsoKey& key, const DrawShaders& shaders) {
    // After the two memos, pipelines is searched by the key's 64-bit hash alone. A new key is
    // added to the recorder before the pipeline is taken from the warm-up or created.
    if (pipeline_memo.valid && std::memcmp(&pipeline_memo.key, &key, sizeof key) == 0)
        return pipeline_memo.pipeline;
    if (pipeline_before.valid && std::memcmp(&pipeline_before.key, &key, sizeof key) == 0) {
        std::swap(pipeline_memo, pipeline_before);
        return pipeline_memo.pipeline;
    }
    const uint64_t h = Hash(&key, sizeof key, kHashSeed);
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (auto found = pipelines.find(h); found != pipelines.end()) {
        pipeline = found->second;
    } else {
        const shaderlog::PipelineEntry entry{shaders.vertex_id, shaders.pixel_id, key};
        recorder.Add(shaderlog::Kind::kPipeline, &entry, sizeof entry);
        {
            std::lock_guard<std::mutex> lock(warm_lock);
            if (auto warm = warm_pipelines.find(h); warm != warm_pipelines.end()) {
                pipeline = warm->second;
                warm_pipelines.erase(warm);
            }
        }
        // A null result is cached too, so a key whose creation failed returns null from then on
        // without being tried again.
        if (pipeline == VK_NULL_HANDLE) pipeline = MakeDrawPipeline(key, shaders);
        pipelines[h] = pipeline;
    }
    pipeline_before = pipeline_memo;
    pipeline_memo.valid = true;
    pipeline_memo.key = key;
    pipeline_memo.pipeline = pipeline;
    return pipeline;
}

// Steps 5 to 6 of EnsurePipeline: the extra stages, then the pipeline, timed and logged.
VkPipeline VulkanPipelineCache::MakeDrawPipeline(const PsoKey& key,
                                                 const DrawShaders& shaders) {
    uint64_t ignored = 0;
    const std::vector<uint32_t>* geometry = nullptr;
    const std::vector<uint32_t>* hull = nullptr;
    const std::vector<uint32_t>* domain = nullptr;
    // Class 0 adds the point geometry shader and class 3 adds hull and domain stages from TessHlsl
    // for the shading row. Their source hashes are not needed and go to ignored. A failed geometry
    // compile means no pipeline.
    if (key.primitive_class == 0) {
        geometry = Compile(PointHlsl(), "main", "gs_5_0", ignored);
        if (geometry == nullptr) return VK_NULL_HANDLE;
    } else if (key.primitive_class == 3) {
        const std::string text = TessHlsl(shaders.shading_row);
        hull = Compile(text, "hs", "hs_5_0", ignored);
        domain = Compile(text, "ds", "ds_5_0", ignored);
    }
    // A vertex or pixel shader whose compile failed gives no pipeline.
    if (shaders.vertex_words == nullptr || shaders.pixel_words == nullptr) return VK_NULL_HANDLE;
    g_perf.pipelines += 1;
    const auto start = std::chrono::steady_clock::now();
    const VkPipeline pipeline = CreateDrawPipeline(key, *shaders.vertex_words,
                                                   *shaders.pixel_words, geometry, hull, domain);
    const double ms = MillisecondsSince(start);
    if (diag::Perf()) g_perf.pipeline_ms += ms;
    if (pipeline == VK_NULL_HANDLE) {
        logx::Write(3, "vulkan: pipeline creation failed");
        std::vector<VertexInput> inputs;
        // KeyFault checks the key against key_limits. When it finds nothing and the vertex inputs
        // can be read from the SPIR-V, InputFault checks those inputs against the key. Any reason
        // found is logged at level 2.
        const char* fault = KeyFault(key, key_limits);
        if (fault == nullptr && VertexInputsOf(*shaders.vertex_words, inputs))
            fault = InputFault(key, inputs);
        if (fault != nullptr) logx::Write(2, "vulkan: the device cannot draw this key (%s)", fault);
    } else if (ms > 20) {
        logx::Write(4, "vulkan: pipeline creation took %.0f ms", ms);
    }
    return pipeline;
}

void VulkanPipelineCache::DestroyPipelines() {
    // Null entries are skipped. The memos are reset so they cannot return a destroyed handle.
    // Warm-up pipelines never adopted are destroyed under warm_lock.
    for (auto& [hash, pipeline] : pipelines) {
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
    }
    pipelines.clear();
    pipeline_memo = {};
    pipeline_before = {};
    std::lock_guard<std::mutex> lock(warm_lock);
    for (auto& [hash, pipeline] : warm_pipelines) {
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
    }
    warm_pipelines.clear();
}

}  // namespace gpu
