#pragma once
// The render-target cache: one Target per guest surface drawn into, keyed by its memory (and,
// for depth, its size), with the frame each surface's memory was last used in; the late
// read-back rings of surfaces locked without overwrite; and the pipelines of the depth and
// stencil copies. The backend's steps record the commands that make, fill and read targets;
// this class keeps the records. Render thread only, except DeliverLate, which guest threads
// call (the rings are reached only under their mutex).
#include "core/gpu/gpu_state.h"
#include "runtime/vulkan/targets/vulkan_late_ring.h"
#include "runtime/vulkan/targets/vulkan_target.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace gpu {

// Where a guest surface's target lives in the cache: its data address, key and guest size, and
// the entry already there (null when none; same_size when it is of that size).
struct TargetSlot {
    uint32_t address = 0;
    uint64_t key = 0;
    uint32_t width = 0, height = 0;
    Target* entry = nullptr;
    bool same_size = false;
};

class VulkanTargetCache {
public:
    // Objects kept alive until the frame slot that may still use them is reused.
    using Retired = std::vector<std::shared_ptr<void>>;

    // ---- Targets.
    // The slot of surface's colour (or depth) target at the current output size.
    TargetSlot FindTargetSlot(const Surface& surface, bool depth);
    // The target of key; null when there is none.
    Target* Find(uint64_t key);
    // The target of key, which must be there.
    Target& At(uint64_t key);
    bool HasKey(uint64_t key) const { return targets.count(key) != 0; }
    // Whether target is still one of the cache's (a step may have let it go).
    bool Holds(const Target* target) const;
    // The first depth target at address (in the cache's order); null when none.
    Target* FindDepthAt(uint32_t address);
    size_t Count() const { return targets.size(); }
    // Advances whenever a target is added, put back, taken or let go: a lookup that found
    // nothing before still finds nothing while it holds (and Count is the same).
    uint64_t Changes() const { return changes; }
    // A target just made for key takes its place (replacing any there) and is counted.
    Target& AddMade(uint64_t key, Target&& target);
    // A target made again (or kept) by RemakeTargets goes back under its key.
    void PutBack(uint64_t key, Target&& target);
    // Every target, handed to the caller, which puts back what it keeps; the cache is then
    // empty.
    std::unordered_map<uint64_t, Target> TakeAll();
    // The target of key goes, its images retired; false when there was none.
    bool Release(uint64_t key, Retired& retired);
    // The backend's end: every target goes at once.
    void ReleaseTargets() {
        ++changes;
        targets.clear();
    }

    // ---- Use of guest memory.
    // The memory at address was used as a target in frame serial.
    void MarkUsed(uint32_t address, uint64_t serial) { last_use[address] = serial; }
    // The frame serial address was last used in; none when it never was.
    std::optional<uint64_t> LastUse(uint32_t address) const;
    // The colour target at address when its memory was used within the last kIdleFrames frames
    // before frame serial; null otherwise.
    Target* RecentColourTarget(uint32_t address, uint64_t serial);
    // The keys of idle targets to let go, least recently used first, so that the cache keeps
    // fewer than its limit; empty while it holds fewer.
    std::vector<uint64_t> IdleKeys(uint64_t serial) const;

    // ---- Refused work.
    // The queue refused the work that was to reach timeline value refused: colour targets drawn
    // since their last read-back skip their next one, and late copies in that work are never
    // delivered, and targets that work wrote guest memory's pixels into take them again at
    // their next check.
    void ForgetRefusedWork(uint64_t refused);
    // The queue took the work recorded so far: what it wrote from guest memory into targets
    // is in their images.
    void WorkAccepted();

    // ---- Late read-back rings.
    // The slot of the ring at address that the next late copy of a width x height picture goes
    // into; a ring of another size starts over first (its buffers and image retired). The
    // ring's last record is stamped with presents. Its image is what a shrink draws into and
    // its buffer what the copy goes into (either may be null: the caller makes them). False
    // when the slot's earlier copy is not finished at timeline value done. known: the target's
    // record of its memory, taken by a ring that has none (and emptied either way), with the
    // target's DirtyEpoch: from here on the ring keeps it.
    struct LateSlot {
        uint32_t slot = 0;
        std::shared_ptr<Image> image;
        std::shared_ptr<Buffer> buffer;
    };
    bool BeginLateCopy(uint32_t address, uint32_t width, uint32_t height, uint64_t presents,
                       uint64_t done, Retired& retired, std::vector<uint8_t>& known,
                       uint64_t epoch, LateSlot& slot);
    // The image a shrink drew into, kept for the ring's next copies.
    void KeepLateImage(uint32_t address, std::shared_ptr<Image> image);
    // The copy into slot.buffer is recorded: it completes at timeline value serial and was
    // recorded at presents; the ring moves on to its next slot.
    void EndLateCopy(uint32_t address, const LateSlot& slot, uint64_t serial, uint64_t presents);
    // The newest finished copy of the surface at address written into guest memory (see
    // LateRings::Deliver). Any thread.
    bool DeliverLate(uint32_t address, uint64_t done, uint64_t presents, uint32_t width,
                     uint32_t height, VmaAllocator allocator);
    // Guest memory of the surface at address took rects after the late copies recorded so far
    // (see LateRings::Written).
    void LateWritten(uint32_t address, const std::vector<PlacedRect>& rects) {
        late.Written(address, rects);
    }
    // The record of the surface's ring holds the CPU writes marked up to epoch.
    void LateTaken(uint32_t address, uint64_t epoch) { late.Taken(address, epoch); }
    // A memory copy into the surface at address starts and ends (see LateRings).
    void BeginMemoryWrite(uint32_t address) { late.BeginMemoryWrite(address); }
    void EndMemoryWrite(uint32_t address, const std::vector<PlacedRect>& rects) {
        late.EndMemoryWrite(address, rects);
    }
    // A read-back written into guest memory through the ring (see LateRings::WriteBack).
    bool LateWriteBack(uint32_t address, const uint8_t* pixels, uint32_t width, uint32_t height,
                       uint32_t pitch) {
        return late.WriteBack(address, pixels, width, height, pitch);
    }
    // Runs f(record, ring) on the record of what guest memory holds for target t: its late
    // ring's when its surface has one of its size (under the rings' mutex, ring that ring),
    // else the target's own snapshot (ring null).
    template <class F>
    void WithMemoryRecord(Target& t, F&& f) {
        if (!t.depth && late.WithMemory(t.address, t.guest_width, t.guest_height, f)) return;
        f(t.snapshot, static_cast<Late*>(nullptr));
    }
    // Rings not recorded into for kLateIdle presents are let go (once per present).
    void RetireIdleLate(uint64_t presents, Retired& retired);
    // The backend's end: every ring goes.
    void ReleaseLate();

    // ---- Pipelines of the depth and stencil copies.
    // The pipeline kept under key; null when none.
    VkPipeline CopyPipeline(uint64_t key) const;
    void KeepCopyPipeline(uint64_t key, VkPipeline pipeline) { copy_pipelines[key] = pipeline; }
    // The backend's end: every copy pipeline is destroyed on device.
    void DestroyCopyPipelines(VkDevice device);

private:
    friend class VulkanBackendProbe;

    std::unordered_map<uint64_t, Target> targets;
    std::unordered_map<uint32_t, uint64_t> last_use;  // data address -> frame serial
    uint64_t targets_made = 0;
    uint64_t changes = 0;
    LateRings late;
    std::unordered_map<uint64_t, VkPipeline> copy_pipelines;
};

}  // namespace gpu
