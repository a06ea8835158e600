// Texts the runtime puts into the game: UTF-16 copies in the guest system pool.
#pragma once

#include <cstdint>
#include <mutex>

namespace menus {

// A fresh guest block holding the ASCII text as UTF-16 with its terminating zero; 0 when the
// guest system pool is exhausted (logged once per run).
uint32_t GuestText(const char* text);

// One text made on first use and kept for the whole run. While the pool is exhausted it stays
// unmade and the next Get tries again, so callers skip their change until it exists.
class OnceText {
public:
    explicit OnceText(const char* text) : text_(text) {}
    uint32_t Get();
    // The address if made, else 0; never allocates.
    uint32_t Made();

private:
    const char* text_;
    std::mutex lock_;
    uint32_t address_ = 0;
};

}  // namespace menus
