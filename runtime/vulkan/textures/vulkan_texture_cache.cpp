/*
 * Keeps guest textures decoded into images in a map by TexKey, and samplers in a map by hash
 * behind a four-slot ring of recent requests. A texture use tries CheckedThisFrame first; on a
 * miss the caller takes EntryFor, makes the image if the entry started over, asks Refresh whether
 * guest memory changed, and records a decode. The entry's signature and content are written only
 * in WorkAccepted, while WorkRefused zeroes its stamp instead. image_changes is bumped by every
 * step that may change the image a key names or what it holds. Evict and SamplerFor hand old
 * objects to the caller's Retired list, but Release destroys samplers at once.
 */
#include "runtime/vulkan/textures/vulkan_texture_cache.h"

#include "runtime/vulkan/textures/vulkan_texture_plan.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/records/hash.h"
#include "core/kernel/guest.h"

#include <cstring>

namespace gpu {

namespace {
// Evict does anything only when presents is a multiple of this. Example: at presents 1200 with
// 2,049 entries, an entry stamped 599 goes (599 + 600 < 1200) and one stamped 600 stays.
constexpr uint64_t kEvictEvery = 60;  // presents between looks at the cache
constexpr uint64_t kIdlePresents = 600;
constexpr size_t kSamplerLimit = 2048;
constexpr size_t kTextureLimit = 2048;
}  // namespace

void VulkanTextureCache::Attach(VkDevice on_device, const vksampler::Limits& sampler_limits) {
    device = on_device;
    limits = sampler_limits;
}

Tex* VulkanTextureCache::CheckedThisFrame(const vktex::TexKey& key, const TextureDesc& desc,
                                          VkFormat format, uint64_t now, uint32_t palette_key) {
    const auto cached = textures.find(key);
    if (cached == textures.end()) return nullptr;
    Tex& tex = cached->second;
    // stamp == now holds only after Refresh ran in this frame (it stores presents + 1), so a
    // second use in the same frame skips the memory check. A stamp zeroed by WorkRefused never
    // matches, since now is at least 1.
    const bool fresh = tex.image != nullptr && vktex::SameShape(tex.desc, desc) &&
                       tex.image->format == format && tex.stamp == now &&
                       tex.palette_key == palette_key;
    return fresh ? &tex : nullptr;
}

Tex& VulkanTextureCache::EntryFor(const vktex::TexKey& key, const TextureDesc& desc,
                                  VkFormat format, Retired& retired, bool& existed) {
    // An absent key gets a default Tex with no image, so existed is false for it as well as for an
    // entry whose shape or format differs.
    auto [at, inserted] = textures.try_emplace(key);
    Tex& tex = at->second;
    existed = !inserted && tex.image != nullptr && vktex::SameShape(tex.desc, desc) &&
              tex.image->format == format;
    if (!existed) {
        ++image_changes;
        if (tex.image) retired.push_back(std::move(tex.image));
        // The reset clears signature, content and stamp, so the next Refresh cannot find the entry
        // current.
        tex = Tex{};
        tex.desc = desc;
        tex.levels = desc.levels;
        tex.signed_mask = key.signed_mask;
    }
    return tex;
}

void VulkanTextureCache::Forget(const vktex::TexKey& key) {
    ++image_changes;
    textures.erase(key);
}

bool VulkanTextureCache::Refresh(Tex& tex, const TextureDesc& desc, uint32_t total,
                                 uint32_t palette_key, bool existed, uint64_t presents,
                                 TexContents& fresh) {
    // A stamp equal to presents means the last check was in the previous frame. presents != 0
    // keeps a zeroed or new stamp from counting at presents 0.
    const bool seen_last_frame = tex.stamp == presents && presents != 0;
    tex.stamp = presents + 1;
    tex.palette_key = palette_key;
    // The palette key is mixed in, so the same texels under another palette give another
    // signature.
    const uint64_t epoch = DirtyEpoch(desc.data) ^ palette_key;
    const uint8_t* texels = kernel::g_base + desc.data;
    const uint64_t signature = MemSig(desc.data, total) ^ epoch;
    uint64_t content = 0;
    const bool large = total > vktex::kHashAbove;
    // A large image checked last frame is judged by its signature alone; the content hash is
    // skipped then.
    if (large && existed && !seen_last_frame) content = Hash(texels, total, kHashSeed) ^ epoch;
    const bool current = existed && signature == tex.signature &&
                         (content == 0 || content == tex.content);
    if (current) return false;
    // Draws that found the image before (kept stage textures, kept draws) must not take what
    // it holds from now on for what it held.
    if (existed) ++image_changes;
    // Any large texture about to be decoded gets its content hash, even when the check above
    // skipped it.
    if (large && content == 0) content = Hash(texels, total, kHashSeed) ^ epoch;
    fresh.signature = signature;
    // Small textures record content 0, which the comparison above always treats as matching.
    fresh.content = large ? content : 0;
    return true;
}

void VulkanTextureCache::Recorded(const vktex::TexKey& key, const Tex& tex,
                                  const TexContents& fresh) {
    decodes.Recorded(key, tex.image, fresh);
}

const Image* VulkanTextureCache::ImageOf(const vktex::TexKey& key) const {
    const auto at = textures.find(key);
    return at != textures.end() ? at->second.image.get() : nullptr;
}

void VulkanTextureCache::WorkAccepted() {
    decodes.Accepted([this](const vktex::TexKey& key) { return ImageOf(key); },
                     [this](const vktex::TexKey& key, const TexContents& fresh) {
                         Tex& tex = textures.find(key)->second;
                         tex.signature = fresh.signature;
                         tex.content = fresh.content;
                     });
}

void VulkanTextureCache::WorkRefused() {
    // Each image holds what it held before (a new one nothing, in the layout the device has):
    // its next use checks it again, even in this frame.
    const bool any = decodes.Refused([this](const vktex::TexKey& key) { return ImageOf(key); },
                                     [this](const vktex::TexKey& key) {
                                         // Stamp 0 makes CheckedThisFrame miss and seen_last_frame
                                         // false, so the next use runs a full Refresh.
                                         textures.find(key)->second.stamp = 0;
                                     });
    // Kept stage textures and kept draws resolved in the refused work name images that do not
    // hold what those draws took them to hold.
    if (any) ++image_changes;
}

void VulkanTextureCache::Evict(uint64_t presents, Retired& retired) {
    if (presents % kEvictEvery != 0 || textures.size() <= kTextureLimit) return;
    for (auto it = textures.begin(); it != textures.end();) {
        if (it->second.stamp + kIdlePresents < presents) {
            ++image_changes;
            // Images are moved to retired rather than destroyed, so work still in flight can use
            // them.
            if (it->second.image) retired.push_back(std::move(it->second.image));
            it = textures.erase(it);
        } else {
            ++it;
        }
    }
}

VkSampler VulkanTextureCache::MakeSampler(const SamplerDesc& desc) {
    // PlanSampler is given the count of custom-border samplers made so far.
    vksampler::Plan plan = vksampler::PlanSampler(desc, limits, custom_border_made);
    // pNext points into this local plan, which outlives the vkCreateSampler call below.
    if (plan.uses_custom) plan.info.pNext = &plan.custom;
    VkSampler sampler = VK_NULL_HANDLE;
    if (vkCreateSampler(device, &plan.info, nullptr, &sampler) != VK_SUCCESS) return VK_NULL_HANDLE;
    // Counted only after the sampler was made.
    if (plan.uses_custom) ++custom_border_made;
    return sampler;
}

VkSampler VulkanTextureCache::SamplerFor(const SamplerDesc& desc, bool& generation_advanced,
                                         Retired& retired) {
    // The ring is matched on desc's raw bytes and is searched before any hash is computed.
    for (const RecentSampler& recent : recent_samplers) {
        if (recent.sampler != VK_NULL_HANDLE && std::memcmp(&recent.desc, &desc, sizeof desc) == 0)
            return recent.sampler;
    }
    const uint64_t hash = Hash(&desc, sizeof desc, kHashSeed);
    const auto found = samplers.find(hash);
    if (found != samplers.end()) return found->second;
    if (samplers.size() >= kSamplerLimit) {
        // Every sampler goes at once, when the frame that may still use them is finished.
        std::vector<VkSampler> old;
        old.reserve(samplers.size());
        for (const auto& [key, sampler] : samplers) {
            if (sampler != VK_NULL_HANDLE) old.push_back(sampler);
        }
        // The closure holds copies of the handles and the device; they are destroyed when the last
        // reference to the Deferred is dropped.
        retired.push_back(std::make_shared<Deferred>([old, dev = device] {
            for (VkSampler sampler : old) vkDestroySampler(dev, sampler, nullptr);
        }));
        samplers.clear();
        recent_samplers = {};
        // The custom-border count restarts since every sampler it counted is retired.
        custom_border_made = 0;
        ++sampler_generation;
        generation_advanced = true;
    }
    const VkSampler made = MakeSampler(desc);
    samplers[hash] = made;
    recent_samplers[recent_next] = {desc, made};
    // The ring index wraps over 0 to 3, so the oldest recent slot is overwritten.
    recent_next = (recent_next + 1) % recent_samplers.size();
    return made;
}

void VulkanTextureCache::Release() {
    // Clearing textures drops the map's references to their images; samplers are destroyed
    // directly below, not deferred.
    ++image_changes;
    decodes.Clear();
    textures.clear();
    for (const auto& [hash, sampler] : samplers) {
        if (sampler != VK_NULL_HANDLE) vkDestroySampler(device, sampler, nullptr);
    }
    samplers.clear();
    recent_samplers = {};
}

}  // namespace gpu
