#pragma once
// The late read-back rings: for each guest surface locked without overwrite, three
// host-readable buffers that copies of its target go into without anyone waiting, and the
// delivery of the newest finished copy into guest memory. Delivery runs on guest threads while
// the render thread records, so every ring is reached only under the rings' mutex.

#include "runtime/vulkan/device/vulkan_resources.h"

#include "core/gpu/textures/surface_copy.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace gpu {

constexpr uint32_t kLateSlots = 3;
// A copy recorded this many presents ago or more is too old to hand to the game.
constexpr uint64_t kLateStale = 5;
// A ring nobody recorded into for this many presents is let go with its buffers.
constexpr uint64_t kLateIdle = 600;
// A slot lists at most this many rectangles written after its copy; past them it counts as
// unlisted (see Late::unlisted).
constexpr size_t kLateWrittenMax = 16;

// The late ring of one guest surface.
struct Late {
    std::array<std::shared_ptr<Buffer>, kLateSlots> buffers;  // width x height x 4 bytes each
    std::shared_ptr<Image> image;  // the guest-size picture a shrink draws into, reused
    std::array<uint64_t, kLateSlots> serials{};  // timeline value that completes the copy; 0 none
    std::array<uint64_t, kLateSlots> frames{};   // presents when the copy was recorded
    uint64_t delivered = 0;  // serial of the copy last written into guest memory
    uint32_t width = 0, height = 0;  // guest size the ring was set up for
    uint32_t next = 0;               // slot of the next copy
    uint64_t last_record = 0;        // presents at the ring's last copy
    // Per slot, the rectangles of the surface (in its pixels) that guest memory took after the
    // slot's copy was recorded: the game's memory copies into it and CPU writes its target
    // took. The copy is older than guest memory there, so it is delivered around them.
    std::array<std::vector<PlacedRect>, kLateSlots> written;
    // Per slot, guest memory took pixels after the copy that written does not list (more
    // rectangles than it keeps, or CPU pixels nobody looked for): the copy is never delivered,
    // the lock reads back instead.
    std::array<bool, kLateSlots> unlisted{};
    // What guest memory holds as far as the renderer knows (packed rows of width x 4 bytes,
    // empty when unknown): every write of the renderer into the surface's memory (delivery,
    // read-back, the target's uploads and copied rectangles) goes into it under the mutex, so
    // that a pixel where guest memory differs from it is one the game wrote since.
    std::vector<uint8_t> memory;
    // The surface's DirtyEpoch up to which the CPU writes the game marked are in that record:
    // past it, a delivery or read-back looks for the game's pixels and keeps them.
    uint64_t epoch = 0;
    // Memory copies into the surface under way on the render thread: a delivery now could go
    // over their rectangles before the ring has them, so none is made.
    uint32_t writing = 0;
};

// The slot to deliver: finished (serial not 0 and at most done), recorded fewer than kLateStale
// presents ago, and of those the highest serial (the lower slot of two equal ones); -1 none.
int ChooseLate(const Late& ring, uint64_t done, uint64_t presents);

struct LateRings {
    // Writes the newest finished copy of the surface at address into guest memory; true when
    // guest memory holds it (also when it held it already), false when no copy is finished or
    // the ring is not of the surface's guest size now (width x height, from the surface's
    // header at the lock). allocator: the one the slot buffers come from, asked whether their
    // memory is host-coherent and otherwise told to invalidate it before it is read.
    bool Deliver(uint32_t address, uint64_t done, uint64_t presents, uint32_t width,
                 uint32_t height, VmaAllocator allocator);
    // Guest memory of the surface at address took rects (its pixels) after every copy recorded
    // in its ring so far: none of those copies is ever written over them. Render thread.
    void Written(uint32_t address, const std::vector<PlacedRect>& rects);
    // The record of the ring at address holds the CPU writes the game marked up to epoch.
    // Render thread.
    void Taken(uint32_t address, uint64_t epoch);
    // A memory copy into the surface at address starts (no delivery until it ends) and ends,
    // its rectangles written (see Written). Render thread.
    void BeginMemoryWrite(uint32_t address);
    void EndMemoryWrite(uint32_t address, const std::vector<PlacedRect>& rects);
    // A read-back of the surface's target (packed rows, width x height) goes into guest memory
    // at pitch, except where guest memory differs from the ring's record (the game wrote there
    // since); the record becomes the read pixels and no copy recorded before is delivered any
    // more. False, with nothing written, when the surface has no ring of that size.
    bool WriteBack(uint32_t address, const uint8_t* pixels, uint32_t width, uint32_t height,
                   uint32_t pitch);
    // Runs f(record, ring) on the record of guest memory of the ring at address (see
    // Late::memory) under the mutex, so that what f changes in the record and in the ring's
    // lists reaches a delivery together; false when there is no ring of width x height there.
    template <class F>
    bool WithMemory(uint32_t address, uint32_t width, uint32_t height, F&& f) {
        std::lock_guard<std::mutex> hold(mutex);
        const auto found = copies.find(address);
        if (found == copies.end() || found->second.width != width ||
            found->second.height != height)
            return false;
        f(found->second.memory, &found->second);
        return true;
    }
    // Inside WithMemory, with the mutex held: guest memory of the ring's surface took rects
    // after every copy recorded so far (as Written), or pixels nobody listed (none of those
    // copies is delivered).
    static void AddWritten(Late& e, const std::vector<PlacedRect>& rects);
    static void MarkUnlisted(Late& e);

    std::mutex mutex;
    std::unordered_map<uint32_t, Late> copies;  // by guest data address

private:
    // The ring's record becomes guest memory's rows as they are (at pitch), the mutex held.
    static void TakeRows(Late& e, const uint8_t* rows, uint32_t pitch);
};

}  // namespace gpu
