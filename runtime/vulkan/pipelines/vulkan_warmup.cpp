// The shader warm-up: at start, everything the shader record holds from earlier runs is
// compiled and made into pipelines on background workers, so that the render thread finds it
// ready instead of stalling for a compile in the middle of play. Failures are skipped quietly;
// one summary line tells how much was made.
#include "runtime/vulkan/pipelines/vulkan_pipeline_cache.h"

#include "core/app/settings.h"
#include "core/gpu/hlsl/hlsl_extra.h"
#include "core/gpu/hlsl/hlsl_pixel.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/hlsl/shading.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/records/system.h"
#include "core/logx/logx.h"
#include "core/threads/thread_name.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/vulkan/device/vulkan_parallel.h"
#include "runtime/vulkan/pipelines/vulkan_spirv.h"

#include <chrono>
#include <cstring>

namespace gpu {

namespace {

using Programs = std::unordered_map<uint64_t, std::vector<uint32_t>>;

// The HLSL text and profile of a recorded shader; false when the record cannot be one in this
// run (wrong length, a shading row not registered, a vertex program not on disk).
bool ShaderText(const shaderlog::Entry& e, const Programs& programs, std::string& text,
                const char*& profile) {
    // A shading row is 0 for none, or 1 up to rows. With 3 rows registered, for example, a record
    // with row 4 is refused.
    const size_t rows = g_program_shading.size();
    if (e.kind == uint8_t(shaderlog::Kind::kPixel)) {
        // The bytes are copied into a key only when their length is exactly the key's size, so a
        // record of another size is dropped.
        if (e.bytes.size() != sizeof(PixelKey)) return false;
        PixelKey key;
        std::memcpy(&key, e.bytes.data(), sizeof key);
        if (key.shading_row > rows) return false;
        text = PixelHlsl(key);
        profile = "ps_5_0";
        return true;
    }
    if (e.kind == uint8_t(shaderlog::Kind::kVertex)) {
        if (e.bytes.size() != sizeof(shaderlog::VertexEntry)) return false;
        shaderlog::VertexEntry entry;
        std::memcpy(&entry, e.bytes.data(), sizeof entry);
        if (entry.shading_row > rows) return false;
        static const std::vector<uint32_t> kNoProgram;
        const std::vector<uint32_t>* program = &kNoProgram;
        // Program 0 means the entry has no vertex program, and an empty program is passed instead.
        // Any other program must have been recorded along with the entries.
        if (entry.program != 0) {
            auto found = programs.find(entry.program);
            if (found == programs.end()) return false;
            program = &found->second;
        }
        text = VertexHlsl(entry, *program);
        profile = "vs_5_0";
        return true;
    }
    return false;
}

}  // namespace

void VulkanPipelineCache::StartWarmUp() {
    LoadKeyLimits();
    recorder.Open(app::CacheDir(), RecordLayout(), app::Instance() < 2);
    // The entries and programs are moved out of the recorder and then cleared, so the recorder
    // starts empty whatever a moved-from container holds. The worker thread owns what was taken.
    std::vector<shaderlog::Entry> entries = std::move(recorder.entries);
    Programs programs = std::move(recorder.programs);
    recorder.entries.clear();
    recorder.programs.clear();
    // Nothing starts when the setting is off or the record is empty. If the thread cannot be
    // created, the warm-up is skipped with a level-2 line, and the render thread compiles each
    // shader when it is first needed.
    if (!app::Get().shader_warmup || entries.empty()) return;
    try {
        warm_thread = std::thread(&VulkanPipelineCache::WarmUp, this, std::move(entries),
                                  std::move(programs));
    } catch (const std::system_error&) {
        logx::Write(2, "vulkan: the shader warm-up could not start");
    }
}

// Shaders are made first and pipelines second, because each pipeline record names its two shaders
// by record id and can only be built from shaders made in this run. The lists hold pointers into
// entries, which lives until this function returns.
void VulkanPipelineCache::WarmUp(std::vector<shaderlog::Entry> entries, Programs programs) {
    threads::Name("shader warm-up");
    LowerThreadPriority();
    const auto start = std::chrono::steady_clock::now();
    std::vector<const shaderlog::Entry*> shader_list, pipeline_list;
    for (const shaderlog::Entry& e : entries) {
        (e.kind == uint8_t(shaderlog::Kind::kPipeline) ? pipeline_list : shader_list).push_back(&e);
    }

    // Shaders, by record id.
    std::mutex made_lock;
    std::unordered_map<uint64_t, WarmShader> made;
    ParallelFor(
        shader_list.size(), warm_stop,
        [&](size_t i) {
            const shaderlog::Entry& e = *shader_list[i];
            std::string text;
            const char* profile = nullptr;
            // A record that cannot be a shader in this run, or whose compile fails, is skipped
            // without a log line.
            if (!ShaderText(e, programs, text, profile)) return;
            std::vector<uint32_t> words;
            std::string error;
            if (!CompileSpirv(text, "main", profile, words, error)) return;
            // The hash is taken from the same text, entry "main" and profile that Compile uses on
            // the render thread. Compile then finds these words in warm_spirv and moves them into
            // its own cache instead of compiling.
            const uint64_t source_hash = SourceHash(text, "main", profile);
            auto shared = std::make_shared<const std::vector<uint32_t>>(std::move(words));
            {
                std::lock_guard<std::mutex> lock(warm_lock);
                // try_emplace keeps the first words when two records give the same source. made is
                // filled by record id so the pipeline pass can find the shaders.
                warm_spirv.try_emplace(source_hash, shared);
            }
            std::lock_guard<std::mutex> lock(made_lock);
            made[e.id] = {source_hash, std::move(shared)};
        },
        warm_workers);

    // One geometry shader serves every point pipeline; it goes into no cache.
    std::vector<uint32_t> point_words;
    {
        std::string error;
        // A failed point shader leaves point_words empty, so every point pipeline is skipped
        // below.
        if (!CompileSpirv(PointHlsl(), "main", "gs_5_0", point_words, error)) point_words.clear();
    }

    std::atomic<size_t> pipelines_made{0};
    ParallelFor(
        pipeline_list.size(), warm_stop,
        [&](size_t i) {
            const shaderlog::Entry& e = *pipeline_list[i];
            if (e.bytes.size() != sizeof(shaderlog::PipelineEntry)) return;
            shaderlog::PipelineEntry entry;
            std::memcpy(&entry, e.bytes.data(), sizeof entry);
            auto vertex = made.find(entry.vertex_id);
            auto pixel = made.find(entry.pixel_id);
            // A pipeline is built only when both of its shaders were made above.
            if (vertex == made.end() || pixel == made.end()) return;
            PsoKey key = entry.key;
            // The recorded key held the source hashes of the earlier run. They are replaced here
            // with the hashes of the shaders this pipeline is built from.
            key.vertex_source = vertex->second.source_hash;
            key.pixel_source = pixel->second.source_hash;
            // Keys of class 3 are never made ahead. Keys of class 0 need the shared point geometry
            // shader.
            if (key.primitive_class == 3) return;
            const std::vector<uint32_t>* geometry = nullptr;
            if (key.primitive_class == 0) {
                if (point_words.empty()) return;
                geometry = &point_words;
            }
            const VkPipeline pipeline = CreateDrawPipeline(key, *vertex->second.words,
                                                           *pixel->second.words, geometry,
                                                           nullptr, nullptr);
            if (pipeline == VK_NULL_HANDLE) return;
            const uint64_t h = Hash(&key, sizeof key, kHashSeed);
            std::lock_guard<std::mutex> lock(warm_lock);
            // The key is hashed whole with kHashSeed. If another worker already stored a pipeline
            // under that hash, this one is destroyed, so warm_pipelines keeps one per hash and the
            // count covers only those kept.
            if (warm_pipelines.try_emplace(h, pipeline).second) {
                pipelines_made += 1;
            } else {
                vkDestroyPipeline(device, pipeline, nullptr);
            }
        },
        warm_workers);

    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The line ends in ", stopped" when StopWarmUp was called during the run.
    logx::Write(4, "shaders: made %zu of %zu recorded shaders and %zu of %zu pipelines ahead in %.0f ms%s",
                made.size(), shader_list.size(), pipelines_made.load(), pipeline_list.size(), ms,
                warm_stop.load() ? ", stopped" : "");
}

void VulkanPipelineCache::StopWarmUp() {
    // Sets the flag that both ParallelFor loops are given, then waits for the thread. The join is
    // skipped when no thread was started.
    warm_stop = true;
    if (warm_thread.joinable()) warm_thread.join();
}

}  // namespace gpu
