// Shaders of the draws: HLSL compiled once per source hash (a failure is remembered as null and
// never compiled again), and the vertex and pixel shader caches with their one-entry memos.
// What the warm-up compiled ahead is taken from its cache instead of compiled again.
#include "core/gpu/hlsl/hlsl_pixel.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/records/perf.h"
#include "core/logx/logx.h"
#include "core/gpu/records/perf_switch.h"
#include "runtime/vulkan/pipelines/vulkan_spirv.h"
#include "runtime/vulkan/vulkan_backend.h"

#include <chrono>

namespace gpu {

// Returns the SPIR-V for text compiled at entry under profile, and sets source_hash to the hash of
// those three, which is the key of both spirv_cache and warm_spirv. A null result means the
// compile failed, now or on an earlier call.
const std::vector<uint32_t>* VulkanBackend::Compile(const std::string& text, const char* entry,
                                                    const char* profile, uint64_t& source_hash) {
    source_hash = SourceHash(text, entry, profile);
    // A hit returns at once, even a null one, so a source that failed is never compiled a second
    // time.
    if (auto found = spirv_cache.find(source_hash); found != spirv_cache.end())
        return found->second.get();
    {
        // warm_spirv is filled by the warm-up workers, so it is only touched under warm_lock. The
        // entry is moved out and erased so that its words live on in spirv_cache alone, and the
        // lock is released before spirv_cache is written.
        std::unique_lock<std::mutex> lock(warm_lock);
        if (auto warm = warm_spirv.find(source_hash); warm != warm_spirv.end()) {
            SpirvWords words = std::move(warm->second);
            warm_spirv.erase(warm);
            lock.unlock();
            SpirvWords& slot = spirv_cache[source_hash];
            slot = std::move(words);
            return slot.get();
        }
    }
    // The count goes up before the compile, so failed compiles are counted too.
    g_perf.compiles += 1;
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint32_t> words;
    std::string error;
    const bool ok = CompileSpirv(text, entry, profile, words, error);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Only compiles slower than 20 ms are logged, at level 4, together with the size of their
    // source.
    if (ms > 20)
        logx::Write(4, "vulkan: %s compile took %.0f ms (%zu bytes of source)", profile, ms,
                    text.size());
    // The slot is made whether or not the compile worked. A failure stores null, which the lookup
    // at the top then returns for every later request with the same hash.
    SpirvWords& slot = spirv_cache[source_hash];
    if (ok) {
        slot = std::make_shared<const std::vector<uint32_t>>(std::move(words));
    } else {
        logx::Write(3, "vulkan: %s compile failed: %s", profile, error.c_str());
        // The whole HLSL text is logged after glslang's message, at the same level, so the failing
        // source can be read beside its error.
        logx::Write(3, "%s", text.c_str());
        slot = nullptr;
    }
    // compile_ms is only summed when perf diagnostics are on, and because the end time is taken
    // here it also includes the logging above.
    if (diag::Perf()) {
        g_perf.compile_ms += std::chrono::duration<double, std::milli>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
    }
    return slot.get();
}

namespace {

// A shader already looked up: from the memo, else from the cache (which then becomes the memo).
// Its SPIR-V is null when its compile failed. ShaderMemo and ShaderSource: the backend's records
// of a looked-up shader (private to it).
template <class ShaderMemo, class ShaderSource>
bool Known(ShaderMemo& memo, const std::unordered_map<uint64_t, ShaderSource>& cache,
           const std::unordered_map<uint64_t, SpirvWords>& spirv, uint64_t key,
           ShaderSource& source, const std::vector<uint32_t>*& words) {
    // The memo holds the last shader found, so a draw repeating the key skips both map lookups.
    if (memo.valid && memo.key == key) {
        source = memo.source;
        words = memo.words;
        return true;
    }
    auto found = cache.find(key);
    if (found == cache.end()) return false;
    source = found->second;
    auto compiled = spirv.find(source.source_hash);
    // A cached source whose hash has no compiled entry gives null words, the same as a failed
    // compile.
    words = compiled != spirv.end() ? compiled->second.get() : nullptr;
    // The shader just found replaces the previous memo.
    memo = {true, key, source, words};
    return true;
}

}  // namespace

void VulkanBackend::EnsureVertexShader(const shaderlog::VertexEntry& entry,
                                       const std::vector<uint32_t>& program,
                                       DrawShaders& shaders) {
    ShaderSource source;
    const std::vector<uint32_t>* words = nullptr;
    // On a miss the HLSL is made and compiled. The source is cached under vertex_key even when the
    // compile fails, so the next lookup finds it with null words and does not compile again.
    if (!Known(vertex_memo, vertex_shaders, spirv_cache, shaders.vertex_key, source, words)) {
        const std::string text = VertexHlsl(entry, program);
        words = Compile(text, "main", "vs_5_0", source.source_hash);
        source.record_id = shaderlog::Id(shaderlog::Kind::kVertex, &entry, sizeof entry);
        source.reads = ReadsOf(text);
        vertex_shaders[shaders.vertex_key] = source;
        // Only shaders that compiled go into the shader record. The vertex program itself is
        // recorded only when choice.program is 1.
        if (words != nullptr) {
            recorder.Add(shaderlog::Kind::kVertex, &entry, sizeof entry);
            if (shaders.choice.program == 1) recorder.AddProgram(entry.program, program);
        }
    }
    shaders.vertex_source = source.source_hash;
    shaders.vertex_id = source.record_id;
    shaders.vertex_words = words;
    // reads is OR-ed, not assigned, so after both Ensure calls it holds what either stage reads.
    shaders.reads |= source.reads;
}

void VulkanBackend::EnsurePixelShader(const PixelKey& key, DrawShaders& shaders) {
    ShaderSource source;
    const std::vector<uint32_t>* words = nullptr;
    if (!Known(pixel_memo, pixel_shaders, spirv_cache, shaders.pixel_key, source, words)) {
        const std::string text = PixelHlsl(key);
        words = Compile(text, "main", "ps_5_0", source.source_hash);
        source.record_id = shaderlog::Id(shaderlog::Kind::kPixel, &key, sizeof key);
        source.reads = ReadsOf(text);
        pixel_shaders[shaders.pixel_key] = source;
        // As for vertex shaders, a failed pixel compile is cached but never recorded.
        if (words != nullptr) recorder.Add(shaderlog::Kind::kPixel, &key, sizeof key);
    }
    shaders.pixel_source = source.source_hash;
    shaders.pixel_id = source.record_id;
    shaders.pixel_words = words;
    shaders.reads |= source.reads;
}

}  // namespace gpu
