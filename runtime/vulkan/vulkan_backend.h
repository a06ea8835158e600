#pragma once
// The Vulkan implementation of gpu::Backend. It owns its parts, each a class of its own (the swap
// chain, the overlay, the occlusion queries, the texture cache, the pipeline cache, the frame
// capture, the frame ring, the render settings); its other operations are spread over the files
// of this folder, one job each (device, frames, settings, resources, upload ring, teardown). Only
// the render thread calls it once Init has run.
// Everything but the interface is private: the tests reach inside through VulkanBackendProbe
// (tests/runtime/vulkan/vulkan_backend_probe.h).

#include "core/gpu/programs/keys.h"
#include "core/gpu/records/records.h"
#include "core/gpu/backend.h"
#include "runtime/d3d/shaderlog/shaderlog.h"
#include "runtime/vulkan/capture/vulkan_frame_capture.h"
#include "runtime/vulkan/device/vulkan_render_settings.h"
#include "runtime/vulkan/device/vulkan_resources.h"
#include "runtime/vulkan/draw/vulkan_draw_textures.h"
#include "runtime/vulkan/frames/vulkan_frame_ring.h"
#include "runtime/vulkan/frames/vulkan_present_plan.h"
#include "runtime/vulkan/pipelines/vulkan_pipeline_cache.h"
#include "runtime/vulkan/overlay/vulkan_overlay.h"
#include "runtime/vulkan/queries/vulkan_occlusion_queries.h"
#include "runtime/vulkan/swapchain/vulkan_swap_chain.h"
#include "runtime/vulkan/targets/vulkan_late_ring.h"
#include "runtime/vulkan/targets/vulkan_target.h"
#include "runtime/vulkan/textures/vulkan_tex.h"
#include "runtime/vulkan/textures/vulkan_texture_cache.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace gpu {

constexpr uint32_t kBindings = 14;  // 0-1 uniform buffers, 2-7 sampled images, 8-13 samplers

class VulkanBackend final : public Backend {
public:
    VulkanBackend() = default;
    ~VulkanBackend() override;

    // gpu::Backend slots.
    bool Init(uint32_t width, uint32_t height) override;
    void Clear(const State& state, uint32_t count, const uint8_t* rects, uint32_t flags,
               uint32_t colour, float z, uint32_t stencil) override;
    void Draw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
              const uint8_t* indices) override;
    void Copy(const Surface& source, const Surface& destination, uint32_t count, uint32_t rects,
              uint32_t points) override;
    void Present(const Surface& surface) override;
    void Redisplay() override;
    bool Due(std::chrono::steady_clock::time_point& when) override;
    void Show() override;
    uint32_t Pictures() override;
    void Keep(const Surface& front) override;
    void Between(const Surface& front, uint32_t k) override;
    void Replaying(bool on) override;
    void Sync(uint32_t address, uint32_t bytes) override;
    void SyncLate(uint32_t address, uint32_t width, uint32_t height) override;
    void Flush() override;
    void SetGamma(const uint8_t* ramp) override;
    void ClearReport() override;
    void GetReport(uint32_t address) override;
    void Note(const char* text) override;
    void Changed(bool changed) override;
    // The late read-back (vulkan_late.cpp): the rings of surfaces locked without overwrite.
    bool DeliverLate(uint32_t address, uint32_t width, uint32_t height) override;
    void RecordLate(uint32_t address) override;

    // The debug messenger's callback, and the messages it has passed on in this process.
    static VkBool32 VKAPI_PTR DebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                           VkDebugUtilsMessageTypeFlagsEXT types,
                                           const VkDebugUtilsMessengerCallbackDataEXT* data,
                                           void* user);
    static uint32_t DebugMessages();

private:
    friend class VulkanBackendProbe;

    // Start-up (vulkan_device.cpp, vulkan_frames.cpp).
    bool LoadLoader();
    bool CreateInstance();
    bool ChoosePhysicalDevice();
    bool CreateDevice();
    bool ChooseDepthFormats();
    bool CreateAllocator();
    bool CreateLayouts();
    void BeginCommands(VkCommandBuffer cmd);
    void Begin();
    bool CreateDummies();
    bool CreateGammaLut();
    void CreateBlitSamplers();
    void ApplySettings();

    // Frame slots and submission (the timeline protocol).
    // False when the queue refused the work (its timeline value is then signalled from the
    // host, so no wait hangs on it).
    bool Submit(bool wait, VkSemaphore wait_semaphore, VkSemaphore signal_semaphore);
    void ResetFrame();

    // Resources (vulkan_resources.cpp, vulkan_upload.cpp, vulkan_sampler.cpp).
    std::shared_ptr<Buffer> NewBuffer(uint64_t size, uint32_t usage, bool readback);
    std::shared_ptr<Image> NewImage(const ImageSpec& spec);
    void Transition(Image& image, VkImageLayout layout);
    void Barrier();
    void ClearWhole(Image& image);
    void EndRendering();
    std::shared_ptr<Image> CreatePixelTexture(const std::vector<uint8_t>& pixels, uint32_t pitch,
                                              uint32_t width, uint32_t height);
    // tex_image: the cached texture's image, which the caller has put in the transfer-
    // destination layout.
    void UploadTextureLevel(const std::shared_ptr<Image>& tex_image, uint32_t layer,
                            uint32_t level, const std::vector<uint8_t>& data, uint32_t pitch);

    // Work of later stages that these steps call: the draw run (vulkan_draw_run.cpp) and the
    // post-processing of the front picture (vulkan_finish.cpp).
    void FlushRun();
    void FinishFront(Target& front);
    // Every cached target made again at the new render scale and sample count, its picture
    // carried over (vulkan_targets.cpp); the number of targets.
    size_t RemakeTargets();

    // Guest size, render scale and sample count.
    VulkanRenderSettings settings;

    // Vulkan objects.
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    uint32_t queue_family = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VmaAllocator allocator = VK_NULL_HANDLE;
    bool validation = false;

    // Device capabilities found at selection.
    uint8_t sampler_anisotropy = 0, fill_mode_non_solid = 0, tessellation_shader = 0,
            vertex_stores = 0;
    bool demote_to_helper = false;
    bool custom_border = false;     // custom border colours are usable
    bool lists_custom_border = false;
    bool lists_dynamic_rendering = false;
    uint32_t custom_border_max = 0;

    VkFormat depth_format = VK_FORMAT_UNDEFINED;
    VkFormat depth_copy_format = VK_FORMAT_UNDEFINED;

    VulkanSwapChain swap_chain;

    // Timeline, frames in flight and the command buffer being recorded.
    VulkanFrameRing frames;
    bool rendering = false;

    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;

    VulkanOverlay overlay;

    // Placeholders for stages and passes without an image of their own.
    std::shared_ptr<Image> dummy_2d, dummy_3d, dummy_cube, dummy_depth;
    std::shared_ptr<Image> gamma_lut;
    std::array<VkSampler, 4> blit_samplers{};

    // Shaders and pipelines, with the warm-up.
    VulkanPipelineCache pipeline_cache;
    // ---- Frame loop and presentation (vulkan_present.cpp, vulkan_redisplay.cpp), render
    // targets (vulkan_targets.cpp), dynamic rendering of the passes (vulkan_rendering.cpp),
    // full-screen passes (vulkan_fullscreen.cpp) and blocking read-back (vulkan_readback.cpp).
    using Clock = std::chrono::steady_clock;
    struct Held {
        uint32_t image = 0;
        Clock::time_point due{};
    };
    void ShowHeld();
    bool PresentImage(uint32_t image);
    void ResizeSwap();
    void DrawFrame(VkImageView view, uint32_t image);
    void KeepPicture(const Surface& front, uint32_t slot);
    void FillGammaLut();
    // Acquires a swap-chain image with acquire semaphore k; false when none can be drawn into.
    bool Acquire(uint32_t k, uint32_t& image);
    void CountPictures(uint32_t shown_now, Clock::time_point now);
    // The GPU device is gone: the game ends with a message (replaceable for tests).
    void DeviceLost(VkResult result);
    static inline void (*on_device_lost)(int result) = nullptr;

    std::deque<Held> held;                        // pictures queued with their due times
    std::vector<std::shared_ptr<Image>> kept;     // picture k of the coming frame
    uint32_t kept_mask = 0;
    std::shared_ptr<Image> shown;                 // the last presented frame's picture
    std::shared_ptr<Image> blur_h, blur_v;
    Clock::time_point redisplay_since{};          // epoch: none since the last Present
    Clock::time_point last_present{};
    double picture_interval = 1.0 / 60;
    double picture_rate = 0;
    // The picture rate's window, in seconds on the steady clock.
    vkpresent::RateWindow rate_window{
        std::chrono::duration<double>(Clock::now().time_since_epoch()).count()};
    uint64_t presents = 0;
    std::atomic<uint64_t> presents_published{0};
    std::array<uint8_t, 768> gamma_ramp{};
    bool gamma_dirty = false, gamma_active = false;
    bool replaying = false;
    bool device_lost = false;

    // Dynamic rendering of the passes: the wanted attachments, the open ones, the bound targets
    // and the record of bound pipeline and descriptors that a pass makes stale.
    void EnsureRendering();
    void WantOnly(const std::shared_ptr<Image>& colour, const std::shared_ptr<Image>& depth);
    void ForgetBoundTargets();
    void ForgetBoundState();
    void SetViewportScissor(float x, float y, float width, float height, uint32_t scissor_w,
                            uint32_t scissor_h);
    struct Bindings {
        struct Range {
            VkBuffer buffer = VK_NULL_HANDLE;
            VkDeviceSize offset = 0, range = 0;
        };
        Range uniforms[2];
        VkImageView views[6]{};
        VkSampler samplers[6]{};
    };
    void PushRaw(const Bindings& bindings);

    // Targets and textures of a full-path draw: the colour and depth targets the state names
    // (false when there is none), what each stage samples, and the views and samplers written
    // into bindings 2-5 and 8-11.
    using ViewsAndSamplers = gpu::ViewsAndSamplers;
    bool BindTargets(const State& state);
    bool BindStageTexturesAndTargets(const State& state, DrawTextures& textures, bool screen_copy);
    SamplerDesc StageSampler(const State& state, int stage, const DrawTextures& textures,
                             bool unit_texcoords, uint32_t anisotropy);
    void SetTextureViewsAndSamplers(const State& state, const Assembled& assembled,
                                    const DrawTextures& textures, Bindings& bindings,
                                    const ViewsAndSamplers* cache);
    std::shared_ptr<Image> want_colour, want_depth, open_colour, open_depth;
    Target* bound_colour = nullptr;
    Target* bound_depth = nullptr;
    VkPipeline bound_pipeline = VK_NULL_HANDLE;
    bool pushed_valid = false;
    bool viewport_valid = false;

    // Render targets.
    struct TargetSlot {
        uint32_t address = 0;
        uint64_t key = 0;
        uint32_t width = 0, height = 0;
        Target* entry = nullptr;
        bool same_size = false;
    };
    TargetSlot FindTargetSlot(const Surface& surface, bool depth);
    Target* EnsureTarget(const Surface& surface, bool depth);
    void ReleaseTarget(uint64_t key);
    bool CreateTargetResource(Target& t);
    void CreateSampledTarget(Target& t);
    template <class T>
    bool LatchCpuWrite(T& t);
    void UploadTarget(Target& t, const Surface& surface);
    void SpreadSamples(Target& t);
    void ResolveSamples(Target& t);
    Image* Feedback(Target& t);
    void EvictIdleTargets();
    // Reads a drawn target back into guest memory whatever its last use (Sync's steps 4 on).
    bool WriteBack(Target& t);
    std::unordered_map<uint64_t, Target> targets;
    std::unordered_map<uint32_t, uint64_t> last_use;  // data address -> frame serial
    uint64_t targets_made = 0;

    // Full-screen passes.
    // nearest: the first view is sampled through the nearest sampler where the program names
    // the linear one (depth formats need not filter linearly).
    // Both return false when nothing was drawn (no pipeline, upload or rendering).
    bool DrawFullScreen(VkPipeline pipeline, const Alloc& block,
                        const std::array<VkImageView, 4>& views, bool nearest = false);
    bool Pass(const std::string& text, const char* entry, VkFormat format, Image& output,
              int width, int height, const std::array<VkImageView, 3>& views,
              const float* constants, uint32_t count);
    void Blit(VkImageView source, const std::array<float, 4>& uv, const BlitOptions& options);
    // The whole of source blitted over the whole of target, upright (row 0 stays row 0), with
    // target as the only attachment.
    void BlitInto(const std::shared_ptr<Image>& target, VkImageView source,
                  const BlitOptions& options);
    std::shared_ptr<Image> Shrink(Image& source, VkImageView view, uint32_t width,
                                  uint32_t height, const ShrinkOptions& options);
    std::unordered_map<uint64_t, VkPipeline> fullscreen_pipelines;

    // Blocking read-back.
    bool ReadBack(Image& image, uint32_t width, uint32_t height, std::vector<uint8_t>& out);
    CopySource PrepareCopySource(Target& t, const ShrinkOptions& options);

    // ---- Texture binding and samplers (vulkan_stage_textures.cpp, vulkan_texture_upload.cpp,
    // vulkan_stage_targets.cpp, vulkan_stage_sampler.cpp, vulkan_texture_views.cpp), the depth
    // and stencil copies between sample counts (vulkan_depth_copy.cpp) and the guest's surface
    // copies (vulkan_copy.cpp).
    // A stage that reads a render target, or depth bytes through a colour format; false when
    // the stage's memory holds no such target (it is then an ordinary texture). output: the
    // output size as app::Output gives it, 0 until the first depth key of the draw reads it.
    bool BindStageTarget(const State& state, int stage, const TextureDesc& desc,
                         const Target* entry_colour, const Target* entry_depth, uint64_t& output,
                         DrawTextures& textures);
    bool BindDepthBytes(int stage, const TextureDesc& desc, uint64_t& output,
                        DrawTextures& textures);
    void BindGuestTexture(const State& state, int stage, const TextureDesc& desc,
                          DrawTextures& textures);
    void UploadTex(Tex& tex, const uint8_t* texels, uint32_t total, const uint32_t* palette);
    VulkanTextureCache texture_cache;
    ViewsAndSamplers views_and_samplers;  // the current one
    Bindings pushed_bindings;             // the bytes last pushed while pushed_valid
    uint64_t draw_count = 0;              // the running draw count feedback copies are made for

    void CopyDepthStencil(Image& source, bool multisampled, Image& destination, uint32_t count);
    VkPipeline EnsureDepthStencilCopyPipeline(bool multisampled, uint32_t count, int bit);
    VkPipeline EnsureDepthCopyPipeline();
    void DrawDepthCopy(Target& source, Target& destination, VkPipeline pipeline);
    // A draw that samples one depth buffer's memory through a colour format into a colour
    // surface lying on another depth buffer's memory is the game copying depth: the copy is
    // made between the two depth targets instead (true; the draw is then skipped).
    bool DepthCopyInstead(const State& state);
    std::unordered_map<uint64_t, VkPipeline> copy_pipelines;
    // ---- Late read-back (vulkan_late.cpp).
    // After the queue refused the work that was to reach timeline value refused: colour targets
    // drawn since their last read-back skip their next one, and late copies in that work are
    // never delivered (vulkan_late.cpp).
    void ForgetRefusedWork(uint64_t refused);
    // The colour target at address when it was used within the last 8 frames, after the open
    // draw run is recorded.
    Target* RecentColourTarget(uint32_t address);
    // Records the copy of image's first width x height pixels into buffer, made visible to the
    // host once the submission finishes; nothing is submitted.
    void RecordCopyToBuffer(Image& image, Buffer& buffer, uint32_t width, uint32_t height);
    // Rings not recorded into for kLateIdle presents are let go (once per present).
    void RetireIdleLate();
    LateRings late;
    // ---- Post-processing of the 3D picture (vulkan_post_ao.cpp, vulkan_smaa.cpp,
    // vulkan_finish.cpp). The draw path records the scene (scene_target, scene_view,
    // view_known, post_counts, post_reason) and calls ApplyOcclusion and ApplyPost; the
    // present path calls FinishFront.
    struct SceneView {
        Surface colour, depth;         // the render and depth surfaces of the 3D draw
        float depth_max = 1;           // the depth buffer's maximum
        float viewport[8] = {};        // c[V] (scale x, y, z, w), then c[V+1] (offset)
        float projection[16] = {};     // c[W] to c[W+3], with c[W+3].z stored as -1
    };
    // The frame's draw counts that the trace prints.
    struct PostCounts {
        uint32_t scene_draws = 0;          // 3D draws on the scene target
        uint32_t other_size_draws = 0;     // 3D draws on targets of other sizes
        uint32_t other_address = 0, other_width = 0, other_height = 0;  // the last of them
        uint32_t flat_other = 0;           // 2D draws on other targets
        uint32_t flat_reading = 0;         // 2D draws reading a target
        uint32_t flat_none = 0;            // 2D draws on no target
    };
    void ApplyOcclusion();
    void ApplyPost(Target& target);
    // The four occlusion passes over the colour target with this depth picture (its depth
    // view when it has one; its guest address for the capture's note); constants as the
    // occlusion program takes them (20 floats).
    void OcclusionPasses(Target& colour, Image& depth, uint32_t depth_address,
                         const float* constants);
    // Keeps image when it has this format and size, else makes it anew (the old one retired).
    bool EnsurePostImage(std::shared_ptr<Image>& image, VkFormat format, uint32_t width,
                         uint32_t height);
    void CopyWholeImage(Image& from, Image& to);
    void ToSampled(Image& image);
    // The renderer drew into the target's single-sample image.
    void MarkWrittenByRenderer(Target& t);
    bool EnsureSmaaTextures();
    uint32_t scene_target = 0;
    bool post_applied = false, occlusion_applied = false, view_known = false;
    SceneView scene_view;
    PostCounts post_counts;
    const char* post_reason = nullptr;  // why post-processing ran this frame
    const char* post_status = nullptr;  // how far it got
    std::shared_ptr<Image> ao_copy, ao_half1, ao_half2;
    std::shared_ptr<Image> post_copy, smaa_output, smaa_edges, smaa_weights;
    std::shared_ptr<Image> smaa_area, smaa_search;
    std::string post_trace_last;
    // ---- Frame capture and the F4 dump (vulkan_capture*.cpp): the pictures the capture takes;
    // its record is frame_capture's. The draw path calls CapStep, CaptureDraw and the capture's
    // line, shader and input steps for every draw while a capture runs.
    struct CapImage {
        Image* image = nullptr;
        VkImageView view = VK_NULL_HANDLE;
        uint32_t width = 0, height = 0;  // of the saved picture
        float scale = 1;
    };
    // Present's diagnostics before anything is shown: the timed capture, finishing the running
    // capture, and a capture asked for by F3.
    void CaptureAtPresent(const Surface& front);
    void FinishCapture(const Surface& front);
    void CapStep(const Surface& target);
    void CapSave(Target& t, const std::string& name);
    void CapSave(const CapImage& image, const std::string& name);
    // The destination's picture once a GPU copy has written it; a depth buffer read as colour
    // bytes: its line, numbered as the draw that follows, and the picture of the bytes
    // (vulkan_capture_copies.cpp).
    void CaptureCopyPicture(uint32_t step, Target& destination);
    void CaptureDepthBytes(Target& t, uint32_t format);
    // Present's diagnostics after the held pictures are shown: the F4 dump, and the frame's
    // pictures kept while frame interpolation records.
    void DumpRecorded();
    void RecordShown(Target& t, const std::vector<std::shared_ptr<Image>>& pictures,
                     const std::vector<std::string>& notes, size_t ring_size);
    // Before each captured draw: the targets it draws into are saved first when it (or the draw
    // before it) is one XBE_CAPTURE_VS / XBE_CAPTURE_RT picks out.
    void CapturePreDraw(const State& state);
    // The draw's line in frame.txt (command number, targets, primitive, count, vertex shader,
    // pipeline) with its texture stages; the sampled textures are saved when the frame ends.
    // The draw path may append its own fields, then ends the line with the capture's
    // EndDrawCapture.
    void CaptureDraw(const State& state, uint32_t primitive, uint32_t count, const PsoKey& key,
                     const DrawTextures& textures);
    // The draw recorder's settings after its pkey field: " | bump%d ..." for each stage with a
    // bump matrix, then continuation lines for fog, each bound stage, point sprites and each
    // bound stage's sampler.
    void CaptureDrawFields(const State& state, const Assembled& assembled, uint32_t primitive,
                           const DrawTextures& textures, const DrawConstants& constants);
    VulkanFrameCapture frame_capture;
    // Everything of the late rings, the post-processing and the capture that holds GPU memory
    // or files, let go at the backend's end (vulkan_teardown.cpp).
    void ReleaseDiagnosticsAndPost();
    // ---- Draw recording and batching (vulkan_draw.cpp, vulkan_draw_run.cpp,
    // vulkan_draw_state.cpp, vulkan_draw_constants.cpp, vulkan_clear.cpp, vulkan_reports.cpp).
    // Render thread only.
    void PushBindings(const Bindings& bindings);  // PushRaw unless equal to the last push
    bool AssembleDraw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                      const uint8_t* indices, bool tessellated);
    bool ScreenSpaceDraw(const State& state, const Assembled& assembled);
    bool SlowDraw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                  const uint8_t* indices, bool own_state, bool tessellated);
    bool FastDraw(const State& state, uint32_t count);
    bool ReplayKeptRun(const State& state);
    bool KeptStillCurrent(const State& state) const;
    void WatchForPost(const State& state, bool screen);
    void TrackView(const State& state);
    bool ReadsTarget(const State& state);
    uint32_t DrawShadingRow(const State& state, const shaderlog::VertexEntry& entry,
                            const std::vector<uint32_t>& program);
    void UploadConstants(const State& state, const DrawShaders& shaders, const PsoKey& key,
                         const DrawTextures& textures, uint32_t width, uint32_t height,
                         DrawConstants& constants, Bindings& bindings);
    void UploadField(uint32_t row, Bindings& bindings);
    void SetViewportScissor(const State& state, uint32_t guest_width);
    void SetBlendFactorStencilRef(const State& state);
    void SetTopology(uint32_t topology);
    bool DrawBetweenShells(const State& state, const Assembled& assembled, uint32_t row,
                           const Bindings& bindings, VkPipeline pipeline, VkPipeline depth_pass);
    // A stream's bytes in a fresh ring allocation with 8 spare zero bytes and at least 16 of
    // data; size: the allocation's size.
    Alloc UploadStream(const uint8_t* data, uint64_t length, uint64_t& size);
    void BindGeometry(const Assembled& assembled);
    void IssueGeometry(const Assembled& assembled);
    void DrawGeometry(const Assembled& assembled);
    bool Mergeable(const Assembled& assembled) const;
    bool JoinRun(const Assembled& assembled);  // false: an index is past the draw's vertices
    bool GrowRun(const AssembledStream& stream);
    void KeepDraw(const DrawShaders& shaders, const DrawTextures& textures, VkPipeline pipeline,
                  const Bindings& bindings, uint32_t width, uint32_t height);
    Target* ScaleTarget() const;
    // The bound targets take the draw: which of their images is ahead, and that guest memory
    // lacks it. Kept draws mark them too, since a resolve may have come between two draws.
    void MarkBoundDrawn();  // the bound colour target, else the bound depth target
    // Occlusion reports (vulkan_reports.cpp): a draw with pixel counting on is counted by a
    // query of occlusion_queries.
    int32_t BeginCountedDraw(const State& state);
    void EndCountedDraw(int32_t slot);
    void DeliverReports();
    // The end of a presented frame: kept runs and scene tracking start over.
    void EndDrawFrame();

    static constexpr uint64_t kRingSoftLimit = 56ull << 20;  // a slow draw submits above it
    static constexpr uint64_t kRunRingLimit = 64ull << 20;   // a direct run grows within it
    static constexpr uint32_t kRunVertices = 0x40000;        // a run's most vertices
    static constexpr uint32_t kNoTopology = ~0u;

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
    struct KeptDraw {
        bool valid = false;
        ConstReads reads;  // of both shaders: pixel code may read vertex constants too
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
    };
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
    };
    struct FieldImage {
        std::shared_ptr<Image> image;
        uint32_t version = 0;
    };

    uint8_t occlusion_precise = 0;  // the device counts occlusion samples exactly
    bool unchanged = false;
    bool geometry_bound = false;  // the last BindGeometry bound everything the draw reads
    Assembled assembled;
    std::unique_ptr<State> sprite_state;
    VkViewport viewport_set{};
    VkRect2D scissor_set{};
    bool blend_valid = false;
    std::array<float, 4> blend_set{};
    uint32_t stencil_set = 0;
    uint32_t topology = kNoTopology;
    bool bound_multisampled = false;
    struct {
        bool valid = false;
        Bindings::Range range;
        float copy[192][4];
    } vertex_cache;
    struct {
        bool valid = false;
        Bindings::Range range;
        DrawConstants copy;
    } draw_cache;
    OpenRun run;
    std::vector<KeptRun> kept_runs;
    size_t next_kept_run = 0;
    uint32_t draw_counter = 0, covered_draw = 0;
    KeptDraw kept_draw;
    std::unordered_map<uint64_t, uint32_t> shading_rows;  // vertex key -> shading row
    std::vector<FieldImage> field_images;
    DrawCounts counts;
    VulkanOcclusionQueries occlusion_queries;
};

}  // namespace gpu
