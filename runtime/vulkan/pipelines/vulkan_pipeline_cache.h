#pragma once
// The pipeline cache: HLSL compiled to SPIR-V once per source hash, the vertex and pixel shaders
// of the draws with their one-entry memos, the draw pipelines made from keys and cached by the
// key's hash, the full-screen passes' pipelines, and the warm-up that makes what the shader
// record holds from earlier runs on background workers at start. The caches and memos belong
// to the render thread; the warm caches are shared with the warm-up's workers under warm_lock.
// Nothing is evicted during a run. The cache (vulkan_pipeline_cache.cpp), the making of
// pipelines (vulkan_pipelines.cpp) and the warm-up (vulkan_warmup.cpp) are its three files.
#include "core/gpu/programs/keys.h"
#include "core/gpu/records/records.h"
#include "runtime/d3d/shaderlog/shaderlog.h"
#include "runtime/vulkan/pipelines/vulkan_pipeline_keys.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace gpu {

struct State;

// Compiled SPIR-V, never changed once made; null stands for a shader that did not compile.
using SpirvWords = std::shared_ptr<const std::vector<uint32_t>>;

// The shaders of one draw, filled by the vertex and pixel shader lookups.
struct DrawShaders {
    ShaderChoice choice;           // choice.program == 1: a guest vertex program runs the draw
    uint64_t vertex_key = 0;
    uint64_t vertex_source = 0;
    uint64_t pixel_key = 0;        // Hash of the pixel key; set by the caller
    uint64_t pixel_source = 0;
    uint64_t vertex_id = 0;        // record ids of the shader record
    uint64_t pixel_id = 0;
    uint32_t shading_row = 0;      // 0 = none, else a row of g_program_shading
    const std::vector<uint32_t>* vertex_words = nullptr;  // null = missing
    const std::vector<uint32_t>* pixel_words = nullptr;
    ConstReads reads;              // both shaders' reads
};

// What the bound render targets put into a pipeline key.
struct KeyTargets {
    bool colour = false;           // a colour target is bound
    VkFormat colour_format = VK_FORMAT_UNDEFINED;
    bool depth = false;            // a depth target is bound
    bool multisampled = false;     // the targets are drawn with the backend's sample count
};

class VulkanPipelineCache {
public:
    // The device the pipelines are made on, with its one pipeline layout, depth format and the
    // features a key may ask for; before any pipeline is made or the warm-up starts.
    void Attach(VkPhysicalDevice physical_device, const VkPhysicalDeviceProperties& properties,
                VkDevice on_device, VkPipelineLayout layout, VkFormat depth,
                uint8_t tessellation, uint8_t non_solid_fill);

    // The hash of a pixel key (as Hash gives it); the last two keys' hashes are kept, as draws
    // often take turns between two.
    uint64_t PixelKeyHash(const PixelKey& key);

    // The SPIR-V of an HLSL text (null when it does not compile, which is remembered);
    // source_hash: the hash it is cached by.
    const std::vector<uint32_t>* Compile(const std::string& text, const char* entry,
                                         const char* profile, uint64_t& source_hash);
    // The vertex shader of an entry (the draw's vertex key, its hash, already in shaders) and
    // the guest program it translates (empty for the fixed-function stage).
    void EnsureVertexShader(const shaderlog::VertexEntry& entry,
                            const std::vector<uint32_t>& program, DrawShaders& shaders);
    // shaders.pixel_key must already be the hash of key.
    void EnsurePixelShader(const PixelKey& key, DrawShaders& shaders);
    // The key of a draw; samples: the backend's sample count, which multisampled targets use.
    void BuildPipelineKey(const State& state, const Assembled& assembled,
                          uint64_t vertex_source_hash, uint64_t pixel_source_hash,
                          const KeyTargets& targets, uint32_t samples, PsoKey& key) const;
    // The pipeline of a key: the memo, the cache, the warm-up's cache, else made now (null when
    // it cannot be made, which is cached too).
    VkPipeline EnsurePipeline(const PsoKey& key, const DrawShaders& shaders);
    // A new draw pipeline (not cached); safe on the warm-up's workers.
    VkPipeline CreateDrawPipeline(const PsoKey& key, const std::vector<uint32_t>& vertex,
                                  const std::vector<uint32_t>& pixel,
                                  const std::vector<uint32_t>* geometry,
                                  const std::vector<uint32_t>* hull,
                                  const std::vector<uint32_t>* domain) const;
    // A new pipeline of a full-screen pass (not cached).
    VkPipeline CreateFullScreenPipeline(const std::vector<uint32_t>& vertex,
                                        const std::vector<uint32_t>& pixel,
                                        const FullScreenDesc& desc) const;

    // Opens the shader record and starts the warm-up on what it holds (when switched on).
    void StartWarmUp();
    // Stops and joins the warm-up; the backend's first step at its end.
    void StopWarmUp();
    // Every pipeline of the draw and warm caches (the backend's teardown).
    void DestroyPipelines();

private:
    friend class VulkanBackendProbe;

    struct ShaderSource {
        uint64_t source_hash = 0;
        uint64_t record_id = 0;
        ConstReads reads;
    };
    struct WarmShader {
        uint64_t source_hash = 0;
        SpirvWords words;
    };
    struct ShaderMemo {
        bool valid = false;
        uint64_t key = 0;
        ShaderSource source;
        const std::vector<uint32_t>* words = nullptr;
    };

    VkPipeline MakeDrawPipeline(const PsoKey& key, const DrawShaders& shaders);
    VkPipeline CreatePipeline(VkGraphicsPipelineCreateInfo& info,
                              const std::vector<uint32_t>* const* modules,
                              const VkShaderStageFlagBits* stages, uint32_t count) const;
    void LoadKeyLimits();
    void WarmUp(std::vector<shaderlog::Entry> entries,
                std::unordered_map<uint64_t, std::vector<uint32_t>> programs);

    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkPhysicalDeviceLimits device_limits{};
    VkDevice device = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkFormat depth_format = VK_FORMAT_UNDEFINED;
    uint8_t tessellation_shader = 0;
    uint8_t fill_mode_non_solid = 0;

    std::unordered_map<uint64_t, SpirvWords> spirv_cache;
    std::unordered_map<uint64_t, ShaderSource> vertex_shaders;
    // The last vertex and pixel shaders looked up, and the ones before them.
    ShaderMemo vertex_memo;
    ShaderMemo vertex_before;
    std::unordered_map<uint64_t, ShaderSource> pixel_shaders;
    ShaderMemo pixel_memo;
    ShaderMemo pixel_before;
    std::unordered_map<uint64_t, VkPipeline> pipelines;
    struct PixelKeyMemo {
        bool valid = false;
        PixelKey key{};
        uint64_t hash = 0;
    };
    // The last pixel key hashed, and the one before it.
    PixelKeyMemo pixel_key_memo;
    PixelKeyMemo pixel_key_before;
    struct PipelineMemo {
        bool valid = false;
        PsoKey key{};
        VkPipeline pipeline = VK_NULL_HANDLE;
    };
    // The last pipeline asked for, and the one before it: draws often take turns between two.
    PipelineMemo pipeline_memo;
    PipelineMemo pipeline_before;
    std::mutex warm_lock;
    std::unordered_map<uint64_t, SpirvWords> warm_spirv;
    std::unordered_map<uint64_t, VkPipeline> warm_pipelines;
    shaderlog::Recorder recorder;
    std::thread warm_thread;
    std::atomic<bool> warm_stop{false};
    uint32_t warm_workers = 0;  // workers of the warm-up; 0 = chosen from the hardware
    KeyLimits key_limits;       // read by StartWarmUp, before any pipeline is made
};

}  // namespace gpu
