#pragma once
// The texture cache: guest textures decoded into images, keyed by their memory, palette and
// decoded form, checked against guest memory once per frame and let go after a long idle spell
// once the cache is large; and the sampler cache: four recent requests, a map by hash, and a
// generation that advances when the full cache starts over. Render thread only.
//
// What an entry says its image holds is what the device has: a decode recorded in the command
// buffer counts only once the queue accepts that buffer. The submission commits each recorded
// decode (WorkAccepted) or drops it (WorkRefused); nothing else sets an entry's contents.
#include "runtime/vulkan/frames/vulkan_recorded_uploads.h"
#include "runtime/vulkan/textures/vulkan_sampler.h"
#include "runtime/vulkan/textures/vulkan_tex.h"
#include "runtime/vulkan/textures/vulkan_texture_plan.h"

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace gpu {

class VulkanTextureCache {
public:
    // Objects kept alive until the frame slot that may still use them is reused.
    using Retired = std::vector<std::shared_ptr<void>>;

    // The device samplers are made on and what it allows them; before any other call.
    void Attach(VkDevice on_device, const vksampler::Limits& sampler_limits);

    // The texture of key when it was checked already in frame now (a present count + 1) with
    // this shape, format and palette; null otherwise.
    Tex* CheckedThisFrame(const vktex::TexKey& key, const TextureDesc& desc, VkFormat format,
                          uint64_t now, uint32_t palette_key);
    // The entry of key. existed: it holds an image of desc's shape in format, kept as it is;
    // otherwise the entry starts over for desc (its old image retired) and the caller makes its
    // image.
    Tex& EntryFor(const vktex::TexKey& key, const TextureDesc& desc, VkFormat format,
                  Retired& retired, bool& existed);
    // The entry of key goes (its image could not be made).
    void Forget(const vktex::TexKey& key);
    // tex is stamped as checked in frame presents + 1 and compared with the total bytes of guest
    // memory desc names; true when its image must be decoded again, with what it will then
    // hold in fresh. An existing image decoded again counts as a change of the cache.
    bool Refresh(Tex& tex, const TextureDesc& desc, uint32_t total, uint32_t palette_key,
                 bool existed, uint64_t presents, TexContents& fresh);
    // The decode of fresh into the image of key's entry is recorded in the command buffer being
    // recorded (every level of it): the entry holds fresh once the queue accepts that buffer.
    // Until then it counts as holding what it held, and a check in a later frame decodes again.
    void Recorded(const vktex::TexKey& key, const Tex& tex, const TexContents& fresh);
    // The queue accepted the recorded command buffer: each decode recorded in it is what its
    // entry's image holds, unless the entry has another image by now.
    void WorkAccepted();
    // The queue refused the recorded command buffer (or the device is lost): its decodes never
    // happened. Each entry they were for keeps what it held and is checked again at its next
    // use, in this frame too; draws that found those images before find them anew.
    void WorkRefused();
    // Every 60 presents, while the cache holds more than 2,048 textures: those not checked for
    // 600 presents go.
    void Evict(uint64_t presents, Retired& retired);

    // A new sampler as desc asks, within the device's limits (null when it cannot be made).
    VkSampler MakeSampler(const SamplerDesc& desc);
    // The sampler for a request: recent entries, then the map, then a new one (the whole cache
    // retired first when it is full; generation_advanced then set).
    VkSampler SamplerFor(const SamplerDesc& desc, bool& generation_advanced, Retired& retired);
    // Advances each time the sampler cache starts over: a kept sampler of an older generation
    // may be gone.
    uint32_t SamplerGeneration() const { return sampler_generation; }
    // Advances whenever an entry's image may have gone, been replaced or been decoded again in
    // place (a new entry, one started over, forgotten, evicted or released, other texels, a
    // decode the queue refused): an image found before stays the entry's, holding what it held,
    // while it holds.
    uint64_t ImageChanges() const { return image_changes; }

    // The backend's end: every cached texture, then every sampler.
    void Release();

private:
    friend class VulkanBackendProbe;

    struct RecentSampler {
        SamplerDesc desc;
        VkSampler sampler = VK_NULL_HANDLE;
    };

    VkDevice device = VK_NULL_HANDLE;
    vksampler::Limits limits;
    // The entry of key's image; null when there is no entry.
    const Image* ImageOf(const vktex::TexKey& key) const;

    std::unordered_map<vktex::TexKey, Tex, vktex::TexKeyHash> textures;
    // Decodes recorded in the command buffer being recorded, not yet accepted by the queue.
    RecordedUploads<vktex::TexKey, TexContents> decodes;
    std::unordered_map<uint64_t, VkSampler> samplers;
    std::array<RecentSampler, 4> recent_samplers{};
    uint32_t recent_next = 0;
    uint32_t sampler_generation = 0;
    uint64_t image_changes = 0;
    uint32_t custom_border_made = 0;  // samplers made with a custom border colour
};

}  // namespace gpu
