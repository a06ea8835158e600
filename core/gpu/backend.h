#pragma once
// The one seam between the Direct3D layer and whatever draws: the threaded backend records
// these calls on the game's threads and replays them into the Vulkan backend on the render
// thread. The virtual slot order is part of the contract (both implementations and every caller
// use it), so members are declared strictly in slot order; a test checks each slot.

#include <chrono>
#include <cstdint>

#include "core/gpu/gpu_state.h"
#include "core/gpu/state_changes.h"

namespace gpu {

class Backend {
public:
    Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Slots 0 and 1 (the deleting variant).
    virtual ~Backend() = default;

    // 2: prepares for a guest display of width x height; false when it cannot start.
    virtual bool Init(uint32_t width, uint32_t height) = 0;
    // 3: the guest's clear of the bound surfaces. rects: count records of four i32 (x1, y1,
    // x2, y2) in host memory; a count of 0 or a null pointer means none. flags: bit 0 depth,
    // bit 1 stencil, bits 4-7 the colour channels.
    virtual void Clear(const State& state, uint32_t count, const uint8_t* rects, uint32_t flags,
                       uint32_t colour, float z, uint32_t stencil) = 0;
    // 4: count vertices from first, or count 16-bit indices from the host pointer when given.
    virtual void Draw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                      const uint8_t* indices) = 0;
    // 5: the guest's rectangle copy; rects and points are guest addresses (0 = no list).
    virtual void Copy(const Surface& source, const Surface& destination, uint32_t count,
                      uint32_t rects, uint32_t points) = 0;
    // 6: the surface is the finished frame.
    virtual void Present(const Surface& surface) = 0;
    // 7: shows the last presented frame again.
    virtual void Redisplay() = 0;
    // 8: true with the due time of the next waiting picture; false (time untouched) when none.
    virtual bool Due(std::chrono::steady_clock::time_point& /*when*/) { return false; }
    // 9: shows every waiting picture whose time has come.
    virtual void Show() {}
    // 10: pictures shown per presented frame; n > 1 means n - 1 generated ones before it.
    virtual uint32_t Pictures() { return 1; }
    // 11: holds the surface about to be presented as the last picture of the coming sequence.
    virtual void Keep(const Surface& /*surface*/) {}
    // 12: after replay pass i, the surface's content becomes generated picture i.
    virtual void Between(const Surface& /*surface*/, uint32_t /*i*/) {}
    // 13: true before a replay pass, false after it.
    virtual void Replaying(bool /*on*/) {}
    // 14: brings the render target with pixels at this guest virtual address back into guest
    // memory before returning. width x height: the surface's size as its header gives it now;
    // a target of another size (one of an earlier surface at the same address) is not read
    // back, so that no read-back writes past the end of the surface the game has now.
    virtual void Sync(uint32_t address, uint32_t width, uint32_t height) = 0;
    // 15: a lock without waiting: deliver a finished late copy or read back now, then start a
    // late copy for the next lock. width x height: the surface's size as its header gives it now.
    virtual void SyncLate(uint32_t address, uint32_t width, uint32_t height) = 0;
    // 16: writes a finished late copy into guest memory; false when there is none or when the
    // copy is not of the surface's present size (width x height), so that no copy of an earlier,
    // larger surface at the same address writes past the end of the new one.
    virtual bool DeliverLate(uint32_t /*address*/, uint32_t /*width*/, uint32_t /*height*/) {
        return false;
    }
    // 17: starts a late copy that a later DeliverLate delivers.
    virtual void RecordLate(uint32_t /*address*/) {}
    // 18: submits all work recorded so far.
    virtual void Flush() = 0;
    // 19: 768 bytes: 256 entries each for red, green and blue.
    virtual void SetGamma(const uint8_t* ramp) = 0;
    // 20: the guest reset its report counter.
    virtual void ClearReport() = 0;
    // 21: the guest asked for a report at this guest virtual address.
    virtual void GetReport(uint32_t address) = 0;
    // 22: a diagnostic line for the frame capture log.
    virtual void Note(const char* text) = 0;
    // 23: right before Draw: whether state that matters changed since the previous draw.
    virtual void Changed(bool /*changed*/) {}
    // 24: places a fence after the work so far; numbers increase, the first is 1.
    virtual uint32_t Fence() { return ++fence_; }
    // 25: true while work before the fence is unfinished.
    virtual bool FencePending(uint32_t /*fence*/) { return false; }
    // 26: returns when the work before the fence is finished.
    virtual void WaitFence(uint32_t /*fence*/) {}
    // 27: true while unfinished work uses the resource whose header lies at this address.
    virtual bool Busy(uint32_t /*header*/) { return false; }
    // 28: returns when no unfinished work uses that resource.
    virtual void WaitResource(uint32_t /*header*/) {}
    // 29: returns when no work before the fence reads guest memory again: finished, and not
    // held for a later replay of its frame.
    virtual void WaitFenceReleased(uint32_t fence) { WaitFence(fence); }
    // 30: right after Changed(true) and before Draw: which State words changed. A Changed not
    // followed by it leaves them unknown.
    virtual void ChangedWords(const StateChanges& /*changes*/) {}
    // 31: in a replay pass, in place of Changed and Draw: the pass's next draw stays out of
    // this picture. It keeps its number among the frame's draws all the same, so that every
    // draw of a pass has the number it had when the frame was drawn, whichever draws are left
    // out. The pass's changes since the last draw handed over carry on to the next one.
    virtual void LeaveOut() {}
    // 32: right after Replaying(true): the draws this pass will leave out, numbered from 0 in
    // the frame's order, ascending (count 0: none). A run of the frame's draws that holds one
    // of them is not drawn whole in this picture. Replaying(false) forgets them.
    virtual void LeavingOut(const uint32_t* /*draws*/, uint32_t /*count*/) {}

private:
    uint32_t fence_ = 0;  // used only by the default Fence
};

}  // namespace gpu
