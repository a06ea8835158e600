// Fuzz target: every received system link datagram goes through Parse, and every join text
// through SplitJoin. The first byte picks the receiver's view (sender public, own key set).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/system/net/netwire.h"

namespace wire = nethle::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool sender_public = data[0] & 1;
    const uint32_t own_key = (data[0] & 2) ? 0xABCDE : 0;
    const uint8_t* datagram = data + 1;
    const size_t length = size - 1;
    const wire::Header header = wire::Parse(datagram, length, sender_public, own_key);
    if (header.verdict == wire::Verdict::kAccept) {
        if (header.length != wire::kKeylessHeader && header.length != wire::kKeyedHeader) std::abort();
        if (header.length > length) std::abort();
    } else if (header.length != 0) {
        std::abort();
    }
    if (length >= wire::kPrefix) wire::ReadPrefix(datagram);
    const std::string_view text(reinterpret_cast<const char*>(datagram), length);
    const wire::JoinText join = wire::SplitJoin(wire::Trim(text));
    if (join.host.size() > length) std::abort();
    return 0;
}
