/*
 * Places ASCII runtime texts in guest memory as UTF-16 copies, and through OnceText keeps one copy
 * per text, made on first use under a lock.
 */
#include "runtime/game/menus/guest_text.h"

#include <atomic>
#include <cstring>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"

namespace menus {

uint32_t GuestText(const char* text) {
    const uint32_t length = uint32_t(std::strlen(text));
    // Two bytes per unit plus the terminator, so "hi" takes 6 bytes; each byte is zero-extended,
    // not decoded.
    const uint32_t address = mem::AllocSystem((length + 1) * 2, 16);
    if (address == 0) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            logx::Write(2, "menus: the guest system pool is full; text \"%s\" not placed yet", text);
        return 0;
    }
    uint8_t* base = mem::Base();
    for (uint32_t i = 0; i <= length; ++i)
        kernel::Put16(base, address + 2 * i, uint16_t(uint8_t(text[i])));
    return address;
}

uint32_t OnceText::Get() {
    std::lock_guard<std::mutex> hold(lock_);
    if (address_ == 0) address_ = GuestText(text_);
    return address_;
}

uint32_t OnceText::Made() {
    std::lock_guard<std::mutex> hold(lock_);
    return address_;
}

}  // namespace menus
