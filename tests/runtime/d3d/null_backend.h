#pragma once
// A gpu::Backend that takes every call and does nothing, for the fuzzer and the benchmark of the
// walker; a caller overrides what it wants to look at.
#include "core/gpu/backend.h"

namespace push_test {

class NullBackend : public gpu::Backend {
public:
    bool Init(uint32_t, uint32_t) override { return true; }
    void Clear(const gpu::State&, uint32_t, const uint8_t*, uint32_t, uint32_t, float, uint32_t) override {}
    void Draw(const gpu::State&, uint32_t, uint32_t, uint32_t, const uint8_t*) override {}
    void Copy(const gpu::Surface&, const gpu::Surface&, uint32_t, uint32_t, uint32_t) override {}
    void Present(const gpu::Surface&) override {}
    void Redisplay() override {}
    void Sync(uint32_t, uint32_t, uint32_t) override {}
    void SyncLate(uint32_t, uint32_t, uint32_t) override {}
    void Flush() override {}
    void SetGamma(const uint8_t*) override {}
    void ClearReport() override {}
    void GetReport(uint32_t) override {}
    void Note(const char*) override {}
};

}  // namespace push_test
