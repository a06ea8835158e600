#pragma once
// The recording side of the threaded backend. Every operation runs on the calling guest thread;
// the Direct3D layer holds d3d::Lock around its calls, so there is one caller at a time.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/gpu/backend.h"
#include "runtime/d3d/render_worker/render_worker_marks_memo.h"
#include "runtime/d3d/render_worker/render_worker_shared.h"

namespace gpu::worker {

// Waits of the title, by kind (the index of gpu::g_perf_wait_kind_ns).
enum WaitFor : uint32_t { kReadBack = 0, kResource = 1, kFence = 2, kFlushed = 3, kFrame = 5 };

// The copy ring: guest memory that holds copies of resource headers and rectangle lists the
// render thread reads later, so the game may change or free the originals meanwhile.
constexpr uint32_t kRingSize = 0x100000;
constexpr uint32_t kRingQuarter = kRingSize / 4;
constexpr uint64_t kReuseWithin = 0x7FFFF;
// A batch that took this much of the ring is submitted before its next command, so that one
// batch never reaches its own places again.
constexpr uint64_t kRingPerBatch = kRingQuarter;
// Rectangle and point lists longer than this are passed to the wrapped backend uncopied.
constexpr uint32_t kListMax = 0x10000;
// The most ring one operation takes after its submit check: a rectangle and a point list of at
// most kListMax each, each perhaps after a skip to the ring's start, and the headers of a draw.
constexpr uint64_t kOpRingMax = 4 * uint64_t(kListMax) + 0x1000;

struct HeaderCopy {
    uint32_t copy = 0;      // guest address of the copy in the ring
    uint64_t position = 0;  // ring position just after the copy; 0 = never copied
    uint8_t bytes[20] = {};
};

template <class T>
struct Recent {
    uint32_t address = 0;
    T* value = nullptr;
};

// One-entry caches per binding slot.
enum Slot : uint32_t {
    kSlotTexture0 = 0,
    kSlotPalette0 = 4,
    kSlotStream0 = 8,
    kSlotTarget = 24,
    kSlotDepth = 25,
    kSlots = 26
};

class Threaded final : public Backend {
public:
    explicit Threaded(std::unique_ptr<Backend> inner);
    ~Threaded() override;

    // Allocates the rings and starts the render thread.
    void Start();

    bool Init(uint32_t width, uint32_t height) override;
    void Clear(const State& state, uint32_t count, const uint8_t* rects, uint32_t flags,
               uint32_t colour, float z, uint32_t stencil) override;
    void Draw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
              const uint8_t* indices) override;
    void Copy(const Surface& source, const Surface& destination, uint32_t count, uint32_t rects,
              uint32_t points) override;
    void Present(const Surface& surface) override;
    void Redisplay() override;
    void Sync(uint32_t address, uint32_t width, uint32_t height) override;
    void SyncLate(uint32_t address, uint32_t width, uint32_t height) override;
    void Flush() override;
    void SetGamma(const uint8_t* ramp) override;
    void ClearReport() override;
    void GetReport(uint32_t address) override;
    void Note(const char* text) override;
    uint32_t Fence() override;
    bool FencePending(uint32_t fence) override;
    void WaitFence(uint32_t fence) override;
    bool Busy(uint32_t header) override;
    void WaitResource(uint32_t header) override;
    void WaitFenceReleased(uint32_t fence) override;

    // The batch being recorded (tests look at what a call recorded).
    const Batch& Current() const { return *current_; }
    // The state the render thread will hold once it has applied everything recorded.
    const State& Sent() const { return sent_; }
    uint32_t RingAddress() const { return ring_; }
    // Entries of the header copies and of the last-use table (tests check they stay bounded).
    size_t HeaderCopies() const { return copies_.size(); }
    size_t LastUses() const { return last_use_.size(); }

private:
    // A draw's recording, with the performance report's timing of its steps or without.
    template <bool kTimed>
    [[gnu::always_inline]] void RecordDraw(const State& state, uint32_t primitive, uint32_t first, uint32_t count,
                    const uint8_t* indices);
    [[gnu::noinline]] void DrawTimed(const State& state, uint32_t primitive, uint32_t first,
                                     uint32_t count, const uint8_t* indices);

    // Sending state.
    void SendState(const State& state, uint64_t* stamps);
    // Records bytes of the state at offset as a patch record and as sent.
    void Record(size_t offset, const void* now, size_t length);
    // Records them when they differ from what was sent.
    void Delta(size_t offset, const void* now, size_t length);
    // Records the words of a region of state that differ from what was sent.
    void DeltaWords(const State& state, size_t offset, size_t length);
    uint32_t Put(const void* data, size_t length);
    // A new command of this kind at the batch's end. Inline: a draw appends one or two, and the
    // batch's reserved room is seldom outgrown, which the out-of-line part handles.
    Cmd& Append(uint8_t kind) {
        std::vector<Cmd>& commands = current_->commands;
        if (commands.size() == commands.capacity()) [[unlikely]]
            return AppendGrowing(kind);
        Cmd& cmd = commands.emplace_back();
        cmd.kind = kind;
        return cmd;
    }
    Cmd& AppendGrowing(uint8_t kind);

    // Header copies, the ring and the last-use table (render_worker_headers.cpp).
    uint32_t Header(uint32_t address, Recent<HeaderCopy>* slot);
    uint32_t RingPlace(uint32_t length);
    void Claim(uint64_t from, uint64_t to);
    uint32_t CopyList(uint32_t address, uint32_t length);
    // The surface with its header's copy in place of the header. Inline: every draw translates
    // its two targets.
    Surface Translated(const Surface& surface, Recent<HeaderCopy>* slot) {
        Surface out = surface;
        out.header = surface.header != 0 ? Header(surface.header, slot) : 0;
        return out;
    }
    void Mark(uint32_t header, Recent<uint64_t>* slot);
    uint64_t* LastUse(uint32_t header, Recent<uint64_t>* slot, bool insert);
    void Written(uint32_t physical);
    void Prune();

    // Handing batches over and waiting for them (render_worker_queue.cpp).
    uint64_t Submit();
    void Wait(uint64_t sequence, WaitFor kind, const char* name);
    void WaitReleased(uint64_t sequence);
    void ReadBack(uint32_t address, uint32_t width, uint32_t height, bool late);
    // Inline: every operation asks first.
    void SubmitWhenRingFull() {
        if (ring_position_ - batch_ring_start_ >= kRingPerBatch) [[unlikely]]
            Submit();
    }

    std::unique_ptr<Backend> inner_;
    std::shared_ptr<Shared> shared_;
    bool started_ = false;  // the render thread runs

    uint32_t ring_ = 0;
    uint64_t ring_position_ = 0;
    uint64_t batch_ring_start_ = 0;
    uint64_t quarter_base_[4] = {~0ull, ~0ull, ~0ull, ~0ull};  // ring position of its lap
    uint64_t quarter_batch_[4] = {};                           // last batch using it

    std::unique_ptr<Batch> current_;
    uint64_t sequence_ = 0;
    uint64_t last_present_ = 0;

    State sent_;
    // The streams of the draw that last sent them, before their headers were translated, and
    // which of them it read: equal again, with equal translated headers, nothing is sent.
    Stream streams_given_[16] = {};
    uint32_t streams_read_ = 0;
    uint64_t stream_changes_ = 0;  // times the streams given differed from the ones before

    std::unordered_map<uint32_t, HeaderCopy> copies_;
    Recent<HeaderCopy> copy_recent_[64];
    Recent<HeaderCopy> copy_slot_[kSlots];
    std::unordered_map<uint32_t, uint64_t> last_use_;
    Recent<uint64_t> use_recent_[64];
    Recent<uint64_t> use_slot_[kSlots];
    MarksMemo marked_;  // what the last draw marked

    size_t prune_at_ = 0;  // entries of both tables at which Prune next sweeps

    std::unordered_set<uint32_t> written_;
    uint32_t written_last_ = 0;
    std::unordered_set<uint64_t> reported_;
};

}  // namespace gpu::worker
