#pragma once
// The Vulkan implementation of gpu::Backend. Its state lives in its parts, each a class of its
// own with private state (the device, the render settings, the frame ring, the swap chain, the
// overlay, the occlusion queries, the texture cache, the pipeline cache, the frame capture, the
// target cache, the pass state, the post-processing, the presenter, the draw recorder), declared
// here in the order they are made; the backend keeps the interface and the steps that work
// across parts (drawing, copies, read-back, passes, presenting), spread over the files of this
// folder, one job each. Only the render thread calls it once Init has run.
// Everything but the interface is private: the tests reach inside through VulkanBackendProbe
// (tests/runtime/vulkan/vulkan_backend_probe.h).

#include "core/gpu/programs/constant_groups.h"
#include "core/gpu/programs/keys.h"
#include "core/gpu/records/records.h"
#include "core/gpu/backend.h"
#include "runtime/d3d/shaderlog/shaderlog.h"
#include "runtime/vulkan/capture/vulkan_frame_capture.h"
#include "runtime/vulkan/device/vulkan_device.h"
#include "runtime/vulkan/device/vulkan_layout_record.h"
#include "runtime/vulkan/device/vulkan_render_settings.h"
#include "runtime/vulkan/device/vulkan_resources.h"
#include "runtime/vulkan/draw/vulkan_draw_bindings.h"
#include "runtime/vulkan/draw/vulkan_draw_recorder.h"
#include "runtime/vulkan/draw/vulkan_draw_textures.h"
#include "runtime/vulkan/draw/kept/vulkan_kept_state_memo.h"
#include "runtime/vulkan/draw/vulkan_pass_state.h"
#include "runtime/vulkan/frames/vulkan_filled_once.h"
#include "runtime/vulkan/frames/vulkan_frame_ring.h"
#include "runtime/vulkan/frames/vulkan_present_plan.h"
#include "runtime/vulkan/frames/vulkan_presenter.h"
#include "runtime/vulkan/pipelines/vulkan_pipeline_cache.h"
#include "runtime/vulkan/pipelines/vulkan_vertex_key_memo.h"
#include "runtime/vulkan/post/vulkan_post_processing.h"
#include "runtime/vulkan/overlay/vulkan_overlay.h"
#include "runtime/vulkan/queries/vulkan_occlusion_queries.h"
#include "runtime/vulkan/swapchain/vulkan_swap_chain.h"
#include "runtime/vulkan/targets/vulkan_target.h"
#include "runtime/vulkan/targets/vulkan_bound_target_memo.h"
#include "runtime/vulkan/targets/vulkan_depth_copy_memo.h"
#include "runtime/vulkan/targets/vulkan_target_cache.h"
#include "runtime/vulkan/textures/vulkan_tex.h"
#include "runtime/vulkan/textures/vulkan_stage_texture_memo.h"
#include "runtime/vulkan/textures/vulkan_texture_cache.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace gpu {

struct PlacedRect;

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
    void Sync(uint32_t address, uint32_t width, uint32_t height) override;
    void SyncLate(uint32_t address, uint32_t width, uint32_t height) override;
    void Flush() override;
    void SetGamma(const uint8_t* ramp) override;
    void ClearReport() override;
    void GetReport(uint32_t address) override;
    void Note(const char* text) override;
    void Changed(bool changed) override;
    void ChangedWords(const StateChanges& changes) override;
    void LeaveOut() override;
    void LeavingOut(const uint32_t* draws, uint32_t count) override;
    // The late read-back (vulkan_late.cpp): the rings of surfaces locked without overwrite.
    bool DeliverLate(uint32_t address, uint32_t width, uint32_t height) override;
    void RecordLate(uint32_t address) override;

    // The messages the device's debug messenger has passed on in this process.
    static uint32_t DebugMessages();

private:
    friend class VulkanBackendProbe;

    // Start-up (vulkan_init.cpp, vulkan_frames.cpp).
    void BeginCommands(VkCommandBuffer cmd);
    void Begin();
    bool CreateDummies();
    bool CreateGammaLut();
    // The images filled once (placeholders, the gamma look-up's clear, SMAA's tables): which
    // one's image (null when there is none), its fill recorded (false when it could not be:
    // no image, or no room in the ring), and the fills the queue refused recorded again.
    std::shared_ptr<Image> FilledOnceImage(FilledOnce which) const;
    bool Fill(FilledOnce which);
    void FillOwed();
    FilledOnceImages filled_once;
    void CreateBlitSamplers();
    void ApplySettings();

    // Frame slots and submission (the timeline protocol).
    // False when the queue refused the work (its timeline value is then signalled from the
    // host, so no wait hangs on it).
    bool Submit(bool wait, VkSemaphore wait_semaphore, VkSemaphore signal_semaphore);
    void ResetFrame();

    // Resources (vulkan_resources.cpp, vulkan_upload.cpp, vulkan_sampler.cpp).
    void Transition(Image& image, VkImageLayout layout);
    void Barrier();
    // Layout changes of several images in one barrier call (a null image is passed over); with
    // `memory` the call also makes every earlier write visible to every later command, as
    // Barrier does. One call in place of several back to back: a GPU that shades on the CPU
    // drains its threads at each.
    struct LayoutChange {
        Image* image;
        VkImageLayout layout;
    };
    void ChangeLayouts(std::initializer_list<LayoutChange> changes, bool memory);
    // The images whose layouts the command buffer being recorded changes.
    VulkanLayoutRecord layout_record;
    void ClearWhole(Image& image);
    void EndRendering();
    std::shared_ptr<Image> CreatePixelTexture(const std::vector<uint8_t>& pixels, uint32_t pitch,
                                              uint32_t width, uint32_t height);
    // pixels (B8G8R8A8, pitch bytes a row) over the whole of a sampled image of that format,
    // which is left shader-readable; false when the ring had no room.
    bool UploadPixels(Image& image, const std::vector<uint8_t>& pixels, uint32_t pitch);
    // tex_image: the cached texture's image, which the caller has put in the transfer-
    // destination layout. False when the level could not go (no image, or no room for it).
    bool UploadTextureLevel(const std::shared_ptr<Image>& tex_image, uint32_t layer,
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

    // The instance, the GPU and its queue, the allocator, the layouts and the placeholders.
    VulkanDevice device;

    VulkanSwapChain swap_chain;

    // Timeline, frames in flight and the command buffer being recorded.
    VulkanFrameRing frames;

    VulkanOverlay overlay;



    // Shaders and pipelines, with the warm-up.
    VulkanPipelineCache pipeline_cache;
    // ---- Frame loop and presentation (vulkan_present.cpp, vulkan_redisplay.cpp), render
    // targets (vulkan_targets.cpp), dynamic rendering of the passes (vulkan_rendering.cpp),
    // full-screen passes (vulkan_fullscreen.cpp) and blocking read-back (vulkan_readback.cpp).
    using Clock = std::chrono::steady_clock;
    void ShowHeld();
    bool PresentImage(uint32_t image);
    void ResizeSwap();
    // own: the picture when it is a target's image, which can be copied as it is; composed:
    // that picture with the overlay already over it.
    void DrawFrame(VkImageView view, uint32_t image, Image* own = nullptr,
                   Image* composed = nullptr);
    // picture shows as it is on a width x height image of format: a copy draws it.
    bool ShowsByCopy(const Image& picture, uint32_t width, uint32_t height, VkFormat format);
    // Copies the whole of from into to (of the same size and format).
    void CopyPicture(Image& from, Image& to);
    // own with the overlay drawn over it, in an image of the presenter's; null when the overlay
    // draws nothing or the picture is not shown by a copy.
    Image* ComposeOverlay(Image& own);
    void KeepPicture(const Surface& front, uint32_t slot);
    void FillGammaLut();
    // Acquires a swap-chain image with acquire semaphore k; false when none can be drawn into.
    bool Acquire(uint32_t k, uint32_t& image);
    VulkanPresenter presenter;

    // Dynamic rendering of the passes: the pass opened on the wanted attachments once they are
    // in their attachment layouts, and viewport and scissor set for a pass of its own after the
    // open draw run is recorded; the attachments and what is bound are the pass state's.
    void EnsureRendering();
    void SetViewportScissor(float x, float y, float width, float height, uint32_t scissor_w,
                            uint32_t scissor_h);


    // Targets and textures of a full-path draw: the colour and depth targets the state names
    // (false when there is none), what each stage samples, and the views and samplers written
    // into bindings 2-5 and 8-11.
    using ViewsAndSamplers = gpu::ViewsAndSamplers;
    // output: the output size (app::Output()) the draw's targets are made for, read once a draw.
    bool BindTargets(const State& state, uint64_t output);
    bool BindTargets(const State& state);  // with the output size read now
    // A second bind in the same draw: the first's targets when nothing it read changed since.
    bool BindTargetsAgain(const State& state);
    BoundTargetMemo::Bind TargetBind(const State& state, uint64_t output);
    bool BindStageTexturesAndTargets(const State& state, DrawTextures& textures, bool screen_copy);
    // The stage textures of a draw whose targets are bound and named by the state as they were:
    // kept textures without binding the targets again, else as BindStageTexturesAndTargets.
    bool BindStageTexturesOnBoundTargets(const State& state, DrawTextures& textures);
    // The memo's textures for inputs read from state, when it holds them.
    bool KeptStageTextures(const State& state, const StageTextureMemo::Inputs& inputs,
                           DrawTextures& textures);
    // Resolves the stages' textures and binds the targets; read: the memo inputs read for this
    // bind (null when unreadable), under which the result is kept.
    bool ResolveStageTextures(const State& state, DrawTextures& textures, bool screen_copy,
                              const StageTextureMemo::Inputs* read);
    // The change counts of the caches the stage textures are resolved from, and the frame:
    // kept stage textures and kept draws stand while they are the same.
    StageTextureMemo::Caches CacheCounts() {
        return {presenter.Presents(), texture_cache.ImageChanges(), target_cache.Changes(),
                target_cache.Count()};
    }
    SamplerDesc StageSampler(const State& state, int stage, const DrawTextures& textures,
                             bool unit_texcoords, uint32_t anisotropy);
    // True when the views and samplers were cache's, not made from the state's stages.
    bool SetTextureViewsAndSamplers(const State& state, const Assembled& assembled,
                                    const DrawTextures& textures, Bindings& bindings,
                                    const ViewsAndSamplers* cache);
    VulkanPassState pass;

    // Render targets.
    Target* EnsureTarget(const Surface& surface, bool depth);
    void ReleaseTarget(uint64_t key);
    bool CreateTargetResource(Target& t);
    void CreateSampledTarget(Target& t);
    template <class T>
    bool LatchCpuWrite(T& t);
    void UploadTarget(Target& t, const Surface& surface);
    // The rectangles a memory copy wrote into the surface's memory, written from there over
    // the picture of a target the GPU drew into (the drawing around them stays); the target's
    // record of its memory is then taken anew.
    void WriteCopiedRects(Target& t, const Surface& surface,
                          const std::vector<PlacedRect>& placed);
    void SpreadSamples(Target& t);
    void ResolveSamples(Target& t);
    Image* Feedback(Target& t);
    void EvictIdleTargets();
    // Reads a drawn target back into guest memory whatever its last use (Sync's steps 4 on).
    bool WriteBack(Target& t);
    VulkanTargetCache target_cache;
    // Tests only: runs on the render thread between a memory copy's write into guest memory
    // and the late ring's update, to hold it there while a guest thread delivers.
    std::function<void()> memory_copy_written;
    BoundTargetMemo bound_target_memo;  // the previous draw's targets
    KeptStateMemo kept_state_memo;      // the dynamic state the last kept draw set
    DepthCopyMemo depth_copy_memo;      // the last draws that were not depth copies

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
    // signed_mask: the channels decoded as signed. False when a level could not be uploaded:
    // the image does not hold the texels.
    bool UploadTex(Tex& tex, const uint8_t* texels, uint32_t total, const uint32_t* palette,
                   uint8_t signed_mask);
    VulkanTextureCache texture_cache;
    StageTextureMemo stage_texture_memo;  // the previous bind's textures
    ConstantGroupMemo constant_groups;    // the last combiner and transform constants


    void CopyDepthStencil(Image& source, bool multisampled, Image& destination, uint32_t count);
    VkPipeline EnsureDepthStencilCopyPipeline(bool multisampled, uint32_t count, int bit);
    VkPipeline EnsureDepthCopyPipeline();
    void DrawDepthCopy(Target& source, Target& destination, VkPipeline pipeline);
    // A draw that samples one depth buffer's memory through a colour format into a colour
    // surface lying on another depth buffer's memory is the game copying depth: the copy is
    // made between the two depth targets instead (true; the draw is then skipped).
    bool DepthCopyInstead(const State& state, uint64_t output);
    // The depth targets such a draw copies between; none (null) for a draw that is no copy.
    struct DepthCopy {
        Target* source = nullptr;
        Target* destination = nullptr;
    };
    DepthCopy FindDepthCopy(const State& state, uint64_t output);
    // ---- Late read-back (vulkan_late.cpp).
    // Records the copy of image's first width x height pixels into buffer, made visible to the
    // host once the submission finishes; nothing is submitted.
    void RecordCopyToBuffer(Image& image, Buffer& buffer, uint32_t width, uint32_t height);
    // ---- Post-processing of the 3D picture (vulkan_post_ao.cpp, vulkan_smaa.cpp,
    // vulkan_finish.cpp). The draw path records the scene in post and calls ApplyOcclusion and
    // ApplyPost; the present path calls FinishFront.
    void ApplyOcclusion();
    void ApplyPost(Target& target);
    // The four occlusion passes over the colour target with this depth picture (its depth
    // view when it has one; its guest address for the capture's note); constants as the
    // occlusion program takes them (20 floats).
    void OcclusionPasses(Target& colour, Image& depth, uint32_t depth_address,
                         const float* constants);
    void CopyWholeImage(Image& from, Image& to);
    void ToSampled(Image& image);
    // The renderer drew into the target's single-sample image.
    void MarkWrittenByRenderer(Target& t);
    VulkanPostProcessing post;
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
    void PushBindings(const Bindings& bindings);  // pushed unless equal to the last push
    bool AssembleDraw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                      const uint8_t* indices, bool tessellated);
    bool ScreenSpaceDraw(const State& state, const Assembled& assembled);
    bool SlowDraw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                  const uint8_t* indices, bool own_state, bool tessellated);
    // The kept draw repeated; with join false it is drawn on its own, never joined to a run.
    bool FastDraw(const State& state, uint32_t count, bool join = true);
    // The kept draw again with the pipeline of this draw's key, when only key words changed
    // (vulkan_rekey_draw.cpp); false when the draw needs the slow path.
    bool RekeyDraw(const State& state, uint32_t first, uint32_t count, const uint8_t* indices);
    // The kept draw again with this draw's stage views and samplers, when only texture-stage
    // words changed and nothing else they feed differs (vulkan_retexture_draw.cpp); false when
    // the draw needs the slow path.
    bool RetextureDraw(const State& state, uint32_t first, uint32_t count,
                       const uint8_t* indices);
    // A changed draw whose state is the other kept draw's takes that one as the kept draw
    // (vulkan_other_kept_draw.cpp); false when it cannot.
    bool TakeOtherKept(const State& state);
    bool ReplayKeptRun(const State& state);
    void WatchForPost(const State& state, bool screen);
    bool ReadsTarget(const State& state);
    // constants arrive zeroed (value-initialised): the groups a draw does not fill stay zero.
    void UploadConstants(const State& state, const DrawShaders& shaders, const PsoKey& key,
                         const DrawTextures& textures, uint32_t width, uint32_t height,
                         DrawConstants& constants, Bindings& bindings);
    void UploadField(uint32_t row, Bindings& bindings);
    VertexKeyMemo vertex_key_memo;  // the last two vertex entries' rows and keys
    void SetViewportScissor(const State& state, uint32_t guest_width);
    void SetBlendFactorStencilRef(const State& state);
    bool DrawBetweenShells(const State& state, const Assembled& assembled, uint32_t row,
                           const Bindings& bindings, VkPipeline pipeline, VkPipeline depth_pass);
    // A stream's bytes in a fresh ring allocation with 8 spare zero bytes and at least 16 of
    // data, placed a whole number of spacing bytes into its buffer; size: the allocation's size.
    Alloc UploadStream(const uint8_t* data, uint64_t length, uint64_t spacing, uint64_t& size);
    void BindGeometry(const Assembled& assembled);
    void IssueGeometry(const Assembled& assembled);
    void DrawGeometry(const Assembled& assembled);
    // Joins a draw of this many vertices (JoinableVertices) to the open run, or to a new one;
    // false: an index is past the draw's vertices.
    bool JoinRun(const Assembled& assembled, uint32_t vertices);
    bool GrowRun(const AssembledStream& stream);
    // One draw of a run's geometry as issued or kept.
    void IssueRun(const VulkanDrawRecorder::KeptRun& run);

    // Occlusion reports (vulkan_reports.cpp): a draw with pixel counting on is counted by a
    // query of occlusion_queries.
    int32_t BeginCountedDraw(const State& state);
    void EndCountedDraw(int32_t slot);
    void DeliverReports();
    // The end of a presented frame: kept runs and scene tracking start over.
    void EndDrawFrame();

    using KeptRun = VulkanDrawRecorder::KeptRun;
    using DrawCounts = VulkanDrawRecorder::DrawCounts;
    VulkanDrawRecorder recorder;
    VulkanOcclusionQueries occlusion_queries;
};

}  // namespace gpu
