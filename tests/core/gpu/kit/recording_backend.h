#pragma once
// A gpu::Backend for tests: every slot it is called through is logged with its arguments, and
// each Draw keeps a copy of the state it was handed. The optional slots answer with the base
// class's defaults after logging, and Init answers with init_result. Safe to call from several
// threads (the render thread and a test's own).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/gpu/backend.h"

namespace gpu::testing {

struct Call {
    int slot = 0;      // the virtual slot (2 = Init ... 32 = LeavingOut)
    std::string text;  // name and arguments, e.g. "Draw 4 0 3 indices 0 1 2"
};

class RecordingBackend : public Backend {
public:
    explicit RecordingBackend(bool init_result = true) : init_result_(init_result) {}
    ~RecordingBackend() override;

    // A copy of what was logged so far.
    std::vector<Call> Calls() const;
    // The texts alone, in order.
    std::vector<std::string> Texts() const;
    // The state handed to each Draw, in order.
    std::vector<State> DrawStates() const;
    // Set to true by the destructor when given.
    bool* destroyed = nullptr;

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
    void Keep(const Surface& surface) override;
    void Between(const Surface& surface, uint32_t i) override;
    void Replaying(bool on) override;
    void Sync(uint32_t address, uint32_t width, uint32_t height) override;
    void SyncLate(uint32_t address, uint32_t width, uint32_t height) override;
    bool DeliverLate(uint32_t address, uint32_t width, uint32_t height) override;
    void RecordLate(uint32_t address) override;
    void Flush() override;
    void SetGamma(const uint8_t* ramp) override;
    void ClearReport() override;
    void GetReport(uint32_t address) override;
    void Note(const char* text) override;
    void Changed(bool changed) override;
    uint32_t Fence() override;
    bool FencePending(uint32_t fence) override;
    void WaitFence(uint32_t fence) override;
    bool Busy(uint32_t header) override;
    void WaitResource(uint32_t header) override;
    void WaitFenceReleased(uint32_t fence) override;
    void ChangedWords(const StateChanges& changes) override;
    void LeaveOut() override;
    void LeavingOut(const uint32_t* draws, uint32_t count) override;

private:
    void Log(int slot, std::string text);

    const bool init_result_;
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::vector<State> draw_states_;
};

// printf into a std::string (at most 511 characters).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "header data format size" of a surface, in hexadecimal.
std::string Describe(const Surface& surface);

}  // namespace gpu::testing
