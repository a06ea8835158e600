#pragma once
// Where spans of the system pool have started: a bit per granule, set when a span starts
// there and never cleared, so that no run ever places a block where a stale second free of a
// span's address could land (pool_runs.h). Beside the bits, each run-sized chunk counts how
// many of its granules are marked, so a chunk where no span ever started, or where one
// started at every granule, is known without reading its bits.
//
// Not thread-safe: the pool holds its lock around every call.

#include <cstdint>
#include <vector>

namespace mem {

class SpanMarks {
public:
    // granules of the pool, cut into chunks of chunk_granules (a multiple of 64).
    SpanMarks(uint32_t granules, uint32_t chunk_granules)
        : chunk_granules_(chunk_granules),
          bits_(granules / 64 + 1),
          counts_(granules / chunk_granules + 1) {}

    void Mark(uint32_t granule) {
        uint64_t& word = bits_[granule / 64];
        const uint64_t bit = uint64_t(1) << (granule % 64);
        if (word & bit) return;
        word |= bit;
        ++counts_[granule / chunk_granules_];
    }
    bool Marked(uint32_t granule) const { return (bits_[granule / 64] >> (granule % 64)) & 1; }
    // Marked granules of the chunk (granules [chunk x chunk_granules, + chunk_granules)).
    uint32_t CountIn(uint32_t chunk) const { return counts_[chunk]; }

private:
    uint32_t chunk_granules_;
    std::vector<uint64_t> bits_;
    std::vector<uint32_t> counts_;
};

}  // namespace mem
