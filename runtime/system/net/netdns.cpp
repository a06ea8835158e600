// Guest-callable replacements of XNetDnsLookup and XNetDnsRelease: a host name is resolved
// before the call returns, into an XNDNS record in the guest's system pool.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "core/kernel/guest.h"
#include "core/kernel/objects/handles.h"
#include "core/kernel/objects/object.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netguest.h"
#include "runtime/system/net/netlink.h"

namespace {

namespace wire = nethle::wire;

// XNDNS: +0 iStatus, +4 cina, +8 aina (8 IPv4 addresses).
constexpr uint32_t kXnDnsSize = 40;
constexpr uint32_t kMaxAddresses = 8;
constexpr uint32_t kMaxNameLength = 256;
constexpr int32_t kNoBuffers = 10055;  // WSAENOBUFS

struct XnDns {
    int32_t status = 0;
    uint32_t count = 0;
    uint32_t addresses[kMaxAddresses] = {};
};
static_assert(sizeof(XnDns) == kXnDnsSize);

// The IPv4 addresses of the name, in the resolver's order (at most eight); status 11001 when
// it does not resolve.
XnDns Resolve(const std::string& name) {
    XnDns dns;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type, so that each address comes once rather than once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) {
        dns.status = wire::kHostNotFound;
        return dns;
    }
    for (const addrinfo* r = results; r != nullptr && dns.count < kMaxAddresses; r = r->ai_next) {
        if (r->ai_family != AF_INET || r->ai_addrlen < sizeof(sockaddr_in)) continue;
        dns.addresses[dns.count++] = reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr;
    }
    freeaddrinfo(results);
    if (dns.count == 0) dns.status = wire::kHostNotFound;
    return dns;
}

}  // namespace

// XNetDnsLookup (pszHost, hEvent, ppxndns): the lookup has finished when the call returns; a
// name that does not resolve is reported inside the record, and the event is signalled either way.
void sub_0048D6B2(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const std::string name = kernel::ReadCString(args[1], kMaxNameLength);
    const uint32_t block = mem::AllocSystem(kXnDnsSize, 16);
    if (block == 0) {
        logx::Write(3, "nethle: dns %s: no guest memory for the answer", name.c_str());
        nethle::WriteWord(args[3], 0);
        return kernel::ReturnStdcall(context, uint32_t(kNoBuffers), 3);
    }
    const XnDns dns = Resolve(name);
    nethle::WriteBytes(block, &dns, kXnDnsSize);
    nethle::WriteWord(args[3], block);
    logx::Write(1, "nethle: dns %s -> %u addresses", name.c_str(), dns.count);
    if (args[2] != 0) {
        if (auto event = kernel::FromHandle(args[2])) kernel::SetEvent(event);
    }
    kernel::ReturnStdcall(context, 0, 3);
}

// XNetDnsRelease (pxndns)
void sub_0048D6C9(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    if (args[1] != 0) mem::FreeSystem(args[1]);
    kernel::ReturnStdcall(context, 0, 1);
}
