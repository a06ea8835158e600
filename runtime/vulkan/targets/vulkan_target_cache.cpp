/*
 * Holds the renderer's targets by key and keeps the account of queue work for them and for the
 * late read-back rings. Targets are found, added, put back, taken out or released here, and
 * IdleKeys picks which to evict. ForgetRefusedWork and WorkAccepted settle the unaccepted state
 * after each submission. A late copy goes BeginLateCopy, then KeepLateImage when a new shrink
 * image was made, then EndLateCopy with the submission's serial. Only the ring functions take
 * late.mutex; the target map is touched without it. A colour target's key is its address times
 * two, as RecentColourTarget and RetireIdleLate look it up.
 */
#include "runtime/vulkan/targets/vulkan_target_cache.h"

#include "runtime/vulkan/targets/vulkan_target_plan.h"

#include "core/app/settings.h"
#include "core/gpu/records/perf_switch.h"
#include "core/gpu/textures/surfaces.h"
#include "core/logx/logx.h"

#include <atomic>
#include <mutex>

namespace gpu {

namespace {
std::atomic<uint32_t> g_reset_lines{0};
}  // namespace

TargetSlot VulkanTargetCache::FindTargetSlot(const Surface& surface, bool depth) {
    TargetSlot slot;
    slot.address = vktarget::DataAddress(surface.data);
    SurfaceSize(surface, slot.width, slot.height);
    // The output value is split into its low and high 32 bits for the key.
    const uint64_t output = app::Output();
    slot.key = vktarget::Key(slot.address, depth, slot.width, slot.height, uint32_t(output),
                             uint32_t(output >> 32));
    const auto found = targets.find(slot.key);
    // entry stays null when no target has this key; same_size then stays at its default.
    if (found != targets.end()) {
        slot.entry = &found->second;
        slot.same_size = found->second.guest_width == slot.width &&
                         found->second.guest_height == slot.height;
    }
    return slot;
}

Target* VulkanTargetCache::Find(uint64_t key) {
    const auto found = targets.find(key);
    return found == targets.end() ? nullptr : &found->second;
}

Target& VulkanTargetCache::At(uint64_t key) { return targets.at(key); }

bool VulkanTargetCache::Holds(const Target* target) const {
    bool held = false;
    // Only pointers are compared, so a dangling or foreign pointer is answered false without being
    // read.
    for (const auto& [key, t] : targets) held = held || &t == target;
    return held;
}

Target* VulkanTargetCache::FindDepthAt(uint32_t address) {
    // With several depth targets at one address, which one comes first depends on the map's order.
    for (auto& [key, t] : targets) {
        if (t.depth && t.address == address) return &t;
    }
    return nullptr;
}

Target& VulkanTargetCache::AddMade(uint64_t key, Target&& target) {
    ++targets_made;
    ++changes;
    // Assignment replaces any target already under key, and its images go with it.
    return targets[key] = std::move(target);
}

void VulkanTargetCache::PutBack(uint64_t key, Target&& target) {
    ++changes;
    // emplace leaves an existing target under key in place.
    targets.emplace(key, std::move(target));
}

std::unordered_map<uint64_t, Target> VulkanTargetCache::TakeAll() {
    ++changes;
    std::unordered_map<uint64_t, Target> all;
    // The cache is left empty; changes counts this like any other change to the map.
    all.swap(targets);
    return all;
}

bool VulkanTargetCache::Release(uint64_t key, Retired& retired) {
    const auto found = targets.find(key);
    if (found == targets.end()) return false;
    ++changes;
    Target& t = found->second;
    // The four images move into retired before the entry is erased, so the caller decides when
    // they are destroyed.
    for (std::shared_ptr<Image>* image : {&t.image, &t.feedback, &t.depth_bytes, &t.multisample}) {
        if (*image) retired.push_back(std::move(*image));
    }
    targets.erase(found);
    return true;
}

std::optional<uint64_t> VulkanTargetCache::LastUse(uint32_t address) const {
    const auto use = last_use.find(address);
    if (use == last_use.end()) return std::nullopt;
    return use->second;
}

Target* VulkanTargetCache::RecentColourTarget(uint32_t address, uint64_t serial) {
    const auto found = targets.find(uint64_t(address) * 2);
    if (found == targets.end()) return nullptr;
    const auto use = last_use.find(address);
    const uint64_t used = use == last_use.end() ? 0 : use->second;
    // Unsigned: a last use after serial wraps to a huge gap and counts as idle. With no recorded
    // use, used is 0, so only a serial within kIdleFrames of 0 passes.
    if (serial - used > vktarget::kIdleFrames) return nullptr;
    return &found->second;
}

std::vector<uint64_t> VulkanTargetCache::IdleKeys(uint64_t serial) const {
    // Below the limit nothing is evicted. Otherwise Evict is asked to bring the count down to one
    // under the limit, given each target's last use (0 if none) and whether it holds drawing.
    if (targets.size() < vktarget::kTargetLimit) return {};
    std::vector<vktarget::Use> uses;
    uses.reserve(targets.size());
    for (const auto& [key, t] : targets) {
        const auto use = last_use.find(t.address);
        uses.push_back({key, use == last_use.end() ? 0 : use->second, t.drawn});
    }
    return vktarget::Evict(uses, serial, vktarget::kTargetLimit - 1);
}

void VulkanTargetCache::ForgetRefusedWork(uint64_t refused) {
    for (auto& [key, t] : targets) {
        // Only drawn colour targets are marked; depth targets are never read back.
        if (!t.depth && t.drawn) t.refused = true;
        if (t.unaccepted_upload || !t.unaccepted_rects.empty() ||
            !t.unaccepted_pixels.empty()) {
            t.retake = true;
            t.retake_rects.insert(t.retake_rects.end(), t.unaccepted_rects.begin(),
                                  t.unaccepted_rects.end());
            // Lost CPU pixels are laid over those already waiting to be taken again, so two
            // refusals add up.
            vktarget::Overlay(t.retake_pixels, t.unaccepted_pixels);
        }
        // A whole upload leaves no pixels to take again: the record equals memory, so only
        // another whole upload finds what the image lacks.
        if (t.unaccepted_whole) t.fresh = true;
        t.unaccepted_rects.clear();
        t.unaccepted_pixels.clear();
        t.unaccepted_upload = false;
        t.unaccepted_whole = false;
    }
    // Slots whose copy completes at the refused serial get serial 0, which ChooseLate never picks.
    // Their lists are cleared with them.
    std::lock_guard<std::mutex> hold(late.mutex);
    for (auto& [address, e] : late.copies)
        for (uint32_t s = 0; s < kLateSlots; ++s)
            if (e.serials[s] == refused) {
                e.serials[s] = 0;
                e.written[s].clear();
                e.unlisted[s] = false;
            }
}

void VulkanTargetCache::WorkAccepted() {
    for (auto& [key, t] : targets) {
        // The queue took everything, so nothing is left to take again after a refusal.
        t.unaccepted_rects.clear();
        t.unaccepted_pixels.clear();
        t.unaccepted_upload = false;
        t.unaccepted_whole = false;
    }
}

bool VulkanTargetCache::BeginLateCopy(uint32_t address, uint32_t width, uint32_t height,
                                      uint64_t presents, uint64_t done, Retired& retired,
                                      std::vector<uint8_t>& known, uint64_t epoch,
                                      LateSlot& slot) {
    std::lock_guard<std::mutex> hold(late.mutex);
    // operator[] makes a ring of size 0 x 0 for a new address, so any real size takes the reset
    // path. epoch and writing are not reset there.
    Late& e = late.copies[address];
    if (e.width != width || e.height != height) {
        if (diag::Perf() && g_reset_lines.fetch_add(1) < 16)
            logx::Write(1, "perf: late %08X ring reset, %ux%u -> %ux%u", address, e.width,
                        e.height, width, height);
        for (std::shared_ptr<Buffer>& b : e.buffers)
            if (b) retired.push_back(std::move(b));
        if (e.image) retired.push_back(std::move(e.image));
        e.serials = {};
        e.frames = {};
        for (std::vector<PlacedRect>& w : e.written) w.clear();
        e.unlisted = {};
        e.memory.clear();
        e.delivered = 0;
        e.width = width;
        e.height = height;
        e.next = 0;
    }
    // A new ring starts from the target's record of its memory: deliveries keep it from here.
    if (e.memory.empty() && known.size() == size_t(width) * height * 4) {
        e.memory = std::move(known);
        e.epoch = epoch;
    }
    // known is emptied either way: moved into the ring, or dropped because the ring already keeps
    // a record.
    known.clear();
    // Set before the in-flight check, so a refused start still keeps the ring from idling out.
    e.last_record = presents;
    const uint32_t s = e.next;
    // A serial of 0 (no copy) is never above done, so an empty slot is always usable.
    if (e.serials[s] > done) return false;  // the slot's earlier copy is still in flight
    slot.slot = s;
    // image and buffer may be null after a reset.
    slot.image = e.image;
    slot.buffer = e.buffers[s];
    return true;
}

void VulkanTargetCache::KeepLateImage(uint32_t address, std::shared_ptr<Image> image) {
    std::lock_guard<std::mutex> hold(late.mutex);
    late.copies[address].image = std::move(image);
}

void VulkanTargetCache::EndLateCopy(uint32_t address, const LateSlot& slot, uint64_t serial,
                                    uint64_t presents) {
    std::lock_guard<std::mutex> hold(late.mutex);
    Late& e = late.copies[address];
    // The slot's buffer is stored back here, so one made by the caller stays with the ring.
    e.buffers[slot.slot] = slot.buffer;
    e.serials[slot.slot] = serial;
    e.frames[slot.slot] = presents;
    e.written[slot.slot].clear();  // the new copy holds what guest memory took so far
    e.unlisted[slot.slot] = false;
    // The ring turns 0, 1, 2, 0: from slot 2 the next copy goes into slot 0.
    e.next = (slot.slot + 1) % kLateSlots;
}

bool VulkanTargetCache::DeliverLate(uint32_t address, uint64_t done, uint64_t presents,
                                    uint32_t width, uint32_t height, VmaAllocator allocator) {
    return late.Deliver(address, done, presents, width, height, allocator);
}

void VulkanTargetCache::RetireIdleLate(uint64_t presents, Retired& retired) {
    std::lock_guard<std::mutex> hold(late.mutex);
    for (auto it = late.copies.begin(); it != late.copies.end();) {
        Late& e = it->second;
        // With last_record 100, presents 699 gives 599 and the ring stays; presents 700 retires
        // it.
        if (presents - e.last_record < kLateIdle) {
            ++it;
            continue;
        }
        for (std::shared_ptr<Buffer>& b : e.buffers)
            if (b) retired.push_back(std::move(b));
        if (e.image) retired.push_back(std::move(e.image));
        // The record of guest memory goes back to the target: it is the target's own again.
        const auto target = targets.find(uint64_t(it->first) * 2);
        // The record goes back only to a colour target of the ring's size with no record of its
        // own; otherwise it is dropped with the ring.
        if (target != targets.end() && target->second.guest_width == e.width &&
            target->second.guest_height == e.height && target->second.snapshot.empty())
            target->second.snapshot = std::move(e.memory);
        it = late.copies.erase(it);
    }
}

void VulkanTargetCache::ReleaseLate() {
    std::lock_guard<std::mutex> hold(late.mutex);
    // Every ring is dropped at once, with its buffers, images and record.
    late.copies.clear();
}

VkPipeline VulkanTargetCache::CopyPipeline(uint64_t key) const {
    const auto found = copy_pipelines.find(key);
    return found == copy_pipelines.end() ? VK_NULL_HANDLE : found->second;
}

void VulkanTargetCache::DestroyCopyPipelines(VkDevice device) {
    for (const auto& [key, pipeline] : copy_pipelines) {
        // Null entries are skipped; the map is then emptied, so each pipeline is destroyed once.
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
    }
    copy_pipelines.clear();
}

}  // namespace gpu
