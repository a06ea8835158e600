#pragma once
// A host array of trivially copyable records that starts all zero and takes pages only where
// it is written: for tables with a record per granule of guest memory, most of which are
// never touched.

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "core/logx/logx.h"

namespace mem {

template <typename T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit ZeroedArray(uint32_t count) : count_(count) {
        void* p = mmap(nullptr, sizeof(T) * count, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            logx::Write(3, "mem: no host memory for a table of %u records", count);
            std::abort();
        }
        data_ = static_cast<T*>(p);
    }
    ~ZeroedArray() { munmap(data_, sizeof(T) * count_); }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;

    T& operator[](uint32_t i) { return data_[i]; }
    const T& operator[](uint32_t i) const { return data_[i]; }

private:
    uint32_t count_;
    T* data_;
};

}  // namespace mem
