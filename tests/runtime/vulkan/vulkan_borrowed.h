#pragma once
// A backend that hands every operation on to a backend it does not own, so that the threaded
// backend's render thread can drive a test's Vulkan backend.
#include "core/gpu/backend.h"

namespace vulkan_test {

// Hands every operation on to a backend it does not own, so that the threaded backend's render
// thread drives the fixture's Vulkan backend.
class Borrowed : public gpu::Backend {
public:
    explicit Borrowed(gpu::Backend& v) : v_(v) {}
    bool Init(uint32_t width, uint32_t height) override { return v_.Init(width, height); }
    void Clear(const gpu::State& state, uint32_t count, const uint8_t* rects, uint32_t flags,
               uint32_t colour, float z, uint32_t stencil) override {
        v_.Clear(state, count, rects, flags, colour, z, stencil);
    }
    void Draw(const gpu::State& state, uint32_t primitive, uint32_t first, uint32_t count,
              const uint8_t* indices) override {
        v_.Draw(state, primitive, first, count, indices);
    }
    void Copy(const gpu::Surface& source, const gpu::Surface& destination, uint32_t count,
              uint32_t rects, uint32_t points) override {
        v_.Copy(source, destination, count, rects, points);
    }
    void Present(const gpu::Surface& surface) override { v_.Present(surface); }
    void Redisplay() override { v_.Redisplay(); }
    void Sync(uint32_t address, uint32_t width, uint32_t height) override {
        v_.Sync(address, width, height);
    }
    void SyncLate(uint32_t address, uint32_t width, uint32_t height) override {
        v_.SyncLate(address, width, height);
    }
    bool DeliverLate(uint32_t address, uint32_t width, uint32_t height) override {
        return v_.DeliverLate(address, width, height);
    }
    void RecordLate(uint32_t address) override { v_.RecordLate(address); }
    void Flush() override { v_.Flush(); }
    void SetGamma(const uint8_t* ramp) override { v_.SetGamma(ramp); }
    void ClearReport() override { v_.ClearReport(); }
    void GetReport(uint32_t address) override { v_.GetReport(address); }
    void Note(const char* text) override { v_.Note(text); }
    void ChangedWords(const gpu::StateChanges& changes) override { v_.ChangedWords(changes); }

private:
    gpu::Backend& v_;
};

}  // namespace vulkan_test
