/*
 * Implements the recording backend: each overridden slot formats its name and arguments into one
 * line and appends it with its slot number under a single mutex, and a few slots then return the
 * base Backend's answer. Draw is the only call that also copies the State it was handed. It pushes
 * the call and the state under one lock, so Calls() and DrawStates() stay in step. Readers take
 * copies under the same lock, so they can run while the render thread keeps logging.
 */
#include "tests/core/gpu/kit/recording_backend.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace gpu::testing {

// Longer output is cut at 511 characters by vsnprintf, which still terminates the buffer, so the
// returned string ends there.
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Describe(const Surface& s) {
    return Format("%X %X %X %X", s.header, s.data, s.format, s.size);
}

// Lets a test observe the destruction through a flag it owns, without keeping a pointer to the
// freed object.
RecordingBackend::~RecordingBackend() {
    if (destroyed != nullptr) *destroyed = true;
}

std::vector<Call> RecordingBackend::Calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

// Built from one snapshot taken by Calls(), so all the texts come from a single moment even while
// other threads keep logging.
std::vector<std::string> RecordingBackend::Texts() const {
    std::vector<std::string> texts;
    for (const Call& call : Calls()) texts.push_back(call.text);
    return texts;
}

std::vector<State> RecordingBackend::DrawStates() const {
    std::lock_guard<std::mutex> hold(lock_);
    return draw_states_;
}

// Every slot except Draw logs through here; each method has a fixed number, e.g. Clear logs 3 and
// Present 6.
void RecordingBackend::Log(int slot, std::string text) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back({slot, std::move(text)});
}

bool RecordingBackend::Init(uint32_t width, uint32_t height) {
    Log(2, Format("Init %u %u", width, height));
    return init_result_;
}

void RecordingBackend::Clear(const State&, uint32_t count, const uint8_t* rects, uint32_t flags,
                             uint32_t colour, float z, uint32_t stencil) {
    std::string text = Format("Clear %u flags %X colour %08X z %g stencil %u", count, flags,
                              colour, double(z), stencil);
    // rects holds count rectangles of four signed 32-bit values, read with memcpy so the bytes
    // need no alignment; count 2 appends eight integers after the header.
    if (rects != nullptr) {
        for (uint32_t i = 0; i < count * 4; ++i) {
            int32_t v;
            std::memcpy(&v, rects + 4 * i, 4);
            text += Format(" %d", v);
        }
    }
    Log(3, std::move(text));
}

void RecordingBackend::Draw(const State& state, uint32_t primitive, uint32_t first,
                            uint32_t count, const uint8_t* indices) {
    std::string text = Format("Draw %u %u %u", primitive, first, count);
    // indices holds count 16-bit values, two bytes each; without them only primitive, first and
    // count are logged.
    if (indices != nullptr) {
        text += " indices";
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t v;
            std::memcpy(&v, indices + 2 * i, 2);
            text += Format(" %u", v);
        }
    }
    // Locked here rather than through Log, so the text and its State enter both vectors in the
    // same critical section and a reader never sees a Draw text without its state.
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back({4, std::move(text)});
    draw_states_.push_back(state);
}

void RecordingBackend::Copy(const Surface& source, const Surface& destination, uint32_t count,
                            uint32_t rects, uint32_t points) {
    Log(5, "Copy " + Describe(source) + " to " + Describe(destination) +
               Format(" count %u rects %X points %X", count, rects, points));
}

void RecordingBackend::Present(const Surface& surface) { Log(6, "Present " + Describe(surface)); }

void RecordingBackend::Redisplay() { Log(7, "Redisplay"); }

// Logs first, then returns the base class's answer, handing when on by reference as given.
bool RecordingBackend::Due(std::chrono::steady_clock::time_point& when) {
    Log(8, "Due");
    return Backend::Due(when);
}

void RecordingBackend::Show() { Log(9, "Show"); }

uint32_t RecordingBackend::Pictures() {
    Log(10, "Pictures");
    return Backend::Pictures();
}

void RecordingBackend::Keep(const Surface& surface) { Log(11, "Keep " + Describe(surface)); }

void RecordingBackend::Between(const Surface& surface, uint32_t i) {
    Log(12, "Between " + Describe(surface) + Format(" %u", i));
}

void RecordingBackend::Replaying(bool on) { Log(13, Format("Replaying %d", on ? 1 : 0)); }

void RecordingBackend::Sync(uint32_t address, uint32_t width, uint32_t height) {
    Log(14, Format("Sync %08X %ux%u", address, width, height));
}

void RecordingBackend::SyncLate(uint32_t address, uint32_t width, uint32_t height) {
    Log(15, Format("SyncLate %08X %ux%u", address, width, height));
}

bool RecordingBackend::DeliverLate(uint32_t address, uint32_t width, uint32_t height) {
    Log(16, Format("DeliverLate %08X %ux%u", address, width, height));
    return Backend::DeliverLate(address, width, height);
}

void RecordingBackend::RecordLate(uint32_t address) {
    Log(17, Format("RecordLate %08X", address));
}

void RecordingBackend::Flush() { Log(18, "Flush"); }

// ramp must hold 768 bytes; each becomes two hex digits, so the text carries 1536 digits after the
// name.
void RecordingBackend::SetGamma(const uint8_t* ramp) {
    std::string text = "SetGamma ";
    for (int i = 0; i < 768; ++i) text += Format("%02X", ramp[i]);
    Log(19, std::move(text));
}

void RecordingBackend::ClearReport() { Log(20, "ClearReport"); }

void RecordingBackend::GetReport(uint32_t address) { Log(21, Format("GetReport %08X", address)); }

void RecordingBackend::Note(const char* text) { Log(22, std::string("Note ") + text); }

void RecordingBackend::Changed(bool changed) { Log(23, Format("Changed %d", changed ? 1 : 0)); }

// The fence is taken from the base class before logging, so the logged number is the one the
// caller receives.
uint32_t RecordingBackend::Fence() {
    const uint32_t fence = Backend::Fence();
    Log(24, Format("Fence %u", fence));
    return fence;
}

bool RecordingBackend::FencePending(uint32_t fence) {
    Log(25, Format("FencePending %u", fence));
    return Backend::FencePending(fence);
}

void RecordingBackend::WaitFence(uint32_t fence) { Log(26, Format("WaitFence %u", fence)); }

bool RecordingBackend::Busy(uint32_t header) {
    Log(27, Format("Busy %08X", header));
    return Backend::Busy(header);
}

void RecordingBackend::WaitResource(uint32_t header) {
    Log(28, Format("WaitResource %08X", header));
}

void RecordingBackend::WaitFenceReleased(uint32_t fence) {
    Log(29, Format("WaitFenceReleased %u", fence));
}

// When changes.known is false only "unknown" is logged and words is never read; otherwise the
// first count words are printed in decimal.
void RecordingBackend::ChangedWords(const StateChanges& changes) {
    std::string text = "ChangedWords";
    if (!changes.known) text += " unknown";
    for (uint32_t i = 0; changes.known && i < changes.count; ++i)
        text += Format(" %u", changes.words[i]);
    Log(30, std::move(text));
}

void RecordingBackend::LeaveOut() { Log(31, "LeaveOut"); }

// draws must point at count values; with count 0 only the name is logged.
void RecordingBackend::LeavingOut(const uint32_t* draws, uint32_t count) {
    std::string text = "LeavingOut";
    for (uint32_t i = 0; i < count; ++i) text += " " + std::to_string(draws[i]);
    Log(32, std::move(text));
}

}  // namespace gpu::testing
