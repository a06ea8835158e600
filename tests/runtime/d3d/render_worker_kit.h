#pragma once
// Helpers of the threaded backend's tests: a backend around a fake, and the patch records of a
// recorded batch read back independently of the code that wrote them.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/gpu/records/records.h"
#include "core/mem/mem.h"
#include "runtime/d3d/render_worker/render_worker_threaded.h"
#include "tests/runtime/d3d/null_backend.h"

namespace gpu::worker::testing {

struct Record {
    uint32_t offset = 0;
    uint32_t length = 0;
    std::vector<uint8_t> bytes;
};

// The records of a state patch command, read from the batch's bytes.
inline std::vector<Record> Records(const Batch& batch, const Cmd& cmd) {
    std::vector<Record> out;
    size_t at = cmd.data_offset;
    const size_t end = size_t(cmd.data_offset) + cmd.data_size;
    while (at < end) {
        Record r;
        std::memcpy(&r.offset, &batch.bytes[at], 4);
        std::memcpy(&r.length, &batch.bytes[at + 4], 4);
        r.bytes.assign(batch.bytes.begin() + long(at + 8),
                       batch.bytes.begin() + long(at + 8 + r.length));
        out.push_back(std::move(r));
        at += 8 + r.length;
    }
    return out;
}

// A threaded backend around inner, started; guest memory is set up so the copy ring exists.
template <class Inner>
std::unique_ptr<Threaded> Make(std::unique_ptr<Inner> inner) {
    EXPECT_TRUE(mem::Init());
    auto threaded = std::make_unique<Threaded>(std::move(inner));
    threaded->Start();
    return threaded;
}

// Guest memory for a resource header of the given type (bits 16-18 of its first word).
inline uint32_t NewHeader(uint32_t type, uint32_t data) {
    const uint32_t at = mem::AllocSystem(32, 32);
    const uint32_t words[5] = {1 | (type << 16), data, 0x1234, 0x5678, 0x9ABC};
    std::memcpy(mem::Base() + at, words, sizeof words);
    return at;
}

}  // namespace gpu::worker::testing
