// Guest-callable replacements of the XNet calls: start-up, link status, keys, random bytes and
// the conversions between XNADDRs and the addresses the game's sockets use.
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "runtime/system/net/nethle.h"
#include "runtime/system/net/netguest.h"
#include "runtime/system/net/netlink.h"

namespace nethle {

void Random(uint8_t* out, size_t size) {
    static std::mutex lock;
    static std::mt19937* engine = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (engine == nullptr) {
        uint32_t seed;
        try {
            seed = std::random_device()();
        } catch (const std::exception& e) {
            seed = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
            logx::Write(2, "nethle: no random device (%s); random bytes seeded from the clock", e.what());
        }
        engine = new std::mt19937(seed);
    }
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t((*engine)());
}

}  // namespace nethle

namespace {

namespace wire = nethle::wire;

constexpr uint32_t kWsaDataSize = 400;
constexpr uint16_t kWinsockVersion = 0x0202;
constexpr uint32_t kLinkActive100MbitFullDuplex = 11;
constexpr uint32_t kXnAddrFromEthernetStatic = 6;
constexpr uint32_t kKidSize = 8;
constexpr uint32_t kKeySize = 16;

}  // namespace

// XNetStartup (params); the parameters are ignored.
void sub_0048DACF(X86Context& context, uint8_t*) {
    nethle::Init();
    kernel::ReturnStdcall(context, 0, 1);
}

// WSAStartup (version, lpWSAData)
void sub_0048DAE6(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    nethle::Init();
    const uint32_t data = args[2];
    if (data != 0) {
        std::memset(base + data, 0, nethle::GuestRoom(data, kWsaDataSize));
        uint8_t versions[4];
        std::memcpy(versions, &kWinsockVersion, 2);      // wVersion
        std::memcpy(versions + 2, &kWinsockVersion, 2);  // wHighVersion
        nethle::WriteBytes(data, versions, 4);
    }
    kernel::ReturnStdcall(context, 0, 2);
}

// XNetGetEthernetLinkStatus ()
void sub_00433049(X86Context& context, uint8_t*) {
    kernel::ReturnStdcall(context, kLinkActive100MbitFullDuplex, 0);
}

// A one-argument network library function the game calls; it only has to succeed.
void sub_004A0A8E(X86Context& context, uint8_t*) { kernel::ReturnStdcall(context, 0, 1); }

// A no-argument network library function (slot 0063); it only has to succeed.
void sub_FFFF0063(X86Context& context, uint8_t*) { kernel::ReturnStdcall(context, 0, 0); }

// XNetRandom (pb, cb)
void sub_0048D66F(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    const uint32_t buffer = args[1];
    nethle::Random(base + buffer, nethle::GuestRoom(buffer, args[2]));
    kernel::ReturnStdcall(context, 0, 2);
}

// XNetCreateKey (pxnkid, pxnkey): a system link key identifier (high four bits of its first
// byte clear) and a key.
void sub_0048D67A(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    uint8_t bytes[kKidSize + kKeySize];
    nethle::Random(bytes, sizeof bytes);
    bytes[0] &= 0x0F;
    nethle::WriteBytes(args[1], bytes, kKidSize);
    nethle::WriteBytes(args[2], bytes + kKidSize, kKeySize);
    kernel::ReturnStdcall(context, 0, 2);
}

// XNetRegisterKey (pxnkid, pxnkey): the identifier is kept for XNetInAddrToXnAddr; the key
// itself is not needed.
void sub_0048D685(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    uint8_t kid[kKidSize] = {};
    std::memcpy(kid, base + args[1], nethle::GuestRoom(args[1], kKidSize));
    {
        std::lock_guard<std::mutex> lock(nethle::g_lock);
        std::memcpy(nethle::g_kid, kid, kKidSize);
    }
    kernel::ReturnStdcall(context, 0, 2);
}

// XNetUnregisterKey (pxnkid)
void sub_0048D690(X86Context& context, uint8_t*) { kernel::ReturnStdcall(context, 0, 1); }

// XNetGetTitleXnAddr (pxna)
void sub_0048D70A(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    nethle::Init();
    uint8_t xnaddr[wire::kXnAddrSize];
    nethle::TitleXnAddr(xnaddr);
    nethle::WriteBytes(args[1], xnaddr, sizeof xnaddr);
    kernel::ReturnStdcall(context, kXnAddrFromEthernetStatic, 1);
}

// XNetXnAddrToInAddr (pxna, pxnkid, pina); the key identifier is not read. The result is the
// function's (0 or 10022), not a Winsock error.
void sub_0048D69B(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    nethle::Init();
    uint8_t xnaddr[wire::kXnAddrSize] = {};
    std::memcpy(xnaddr, base + args[1], nethle::GuestRoom(args[1], wire::kXnAddrSize));
    uint32_t address = 0;
    const int32_t result = nethle::XnAddrToInAddr(xnaddr, address);
    if (result == 0) nethle::WriteBytes(args[3], &address, 4);
    kernel::ReturnStdcall(context, uint32_t(result), 3);
}

// XNetInAddrToXnAddr (ina, pxna, pxnkid)
void sub_0048D886(X86Context& context, uint8_t* base) {
    const kernel::Args args(context, base);
    nethle::Init();
    uint8_t xnaddr[wire::kXnAddrSize];
    nethle::InAddrToXnAddr(args[1], xnaddr);
    if (args[2] != 0) nethle::WriteBytes(args[2], xnaddr, sizeof xnaddr);
    if (args[3] != 0) {
        uint8_t kid[kKidSize];
        {
            std::lock_guard<std::mutex> lock(nethle::g_lock);
            std::memcpy(kid, nethle::g_kid, kKidSize);
        }
        nethle::WriteBytes(args[3], kid, kKidSize);
    }
    kernel::ReturnStdcall(context, 0, 3);
}
