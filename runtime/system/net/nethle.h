// The game's network stack: every datagram socket of the game travels over one host UDP socket
// (the system link socket), stream sockets are host TCP sockets, and other players appear to
// the game under virtual addresses 10.254.x.y.
//
// This header is what the rest of the program sees: the link's port and state, the stop before
// a relaunch, and the guest-callable replacements of the game's socket functions (the converted
// code calls them by these names). The layer's own state is in netlink.h.
#pragma once

#include <cstdint>
#include <string>

#include "core/x86/context.h"

namespace nethle {

// The system link port once the layer has started, else 0.
uint16_t Port();
// The Winsock code of a failed bind of the system link socket, 0 when none.
int32_t PortError();
// The own IPv4 address as "a.b.c.d" (before the start: the host's primary address).
std::string LocalAddress();
// Closes every game socket and forgets the pending receives; the system link socket stays
// open. Called before the program re-executes itself.
void CloseSockets();

}  // namespace nethle

// Guest-callable replacements of the game's XNet and Winsock functions (arguments at esp + 4
// ...; result in eax; each pops its arguments). Socket calls that fail return 0xFFFFFFFF with
// the Winsock code for WSAGetLastError.

// XNet start-up, keys, random numbers, addresses (netxnet.cpp) and names (netdns.cpp).
void sub_0048DACF(X86Context& context, uint8_t* base);  // XNetStartup (params)
void sub_0048DAE6(X86Context& context, uint8_t* base);  // WSAStartup (version, lpWSAData)
void sub_00433049(X86Context& context, uint8_t* base);  // XNetGetEthernetLinkStatus ()
void sub_004A0A8E(X86Context& context, uint8_t* base);  // one-argument network function
void sub_FFFF0063(X86Context& context, uint8_t* base);  // no-argument network function
void sub_0048D66F(X86Context& context, uint8_t* base);  // XNetRandom (pb, cb)
void sub_0048D67A(X86Context& context, uint8_t* base);  // XNetCreateKey (pxnkid, pxnkey)
void sub_0048D685(X86Context& context, uint8_t* base);  // XNetRegisterKey (pxnkid, pxnkey)
void sub_0048D690(X86Context& context, uint8_t* base);  // XNetUnregisterKey (pxnkid)
void sub_0048D70A(X86Context& context, uint8_t* base);  // XNetGetTitleXnAddr (pxna)
void sub_0048D69B(X86Context& context, uint8_t* base);  // XNetXnAddrToInAddr (pxna, pxnkid, pina)
void sub_0048D886(X86Context& context, uint8_t* base);  // XNetInAddrToXnAddr (ina, pxna, pxnkid)
void sub_0048D6B2(X86Context& context, uint8_t* base);  // XNetDnsLookup (pszHost, hEvent, ppxndns)
void sub_0048D6C9(X86Context& context, uint8_t* base);  // XNetDnsRelease (pxndns)

// Sockets (nethle.cpp, netstream.cpp, netoptions.cpp, netselect.cpp).
void sub_0048D715(X86Context& context, uint8_t* base);  // socket (af, type, protocol)
void sub_0048D720(X86Context& context, uint8_t* base);  // closesocket (s)
void sub_0048D72B(X86Context& context, uint8_t* base);  // shutdown (s, how)
void sub_0048D736(X86Context& context, uint8_t* base);  // ioctlsocket (s, cmd, argp)
void sub_0048D741(X86Context& context, uint8_t* base);  // setsockopt (s, level, optname, optval, optlen)
void sub_FFFF006D(X86Context& context, uint8_t* base);  // getsockopt (s, level, optname, optval, optlen)
void sub_FFFF006C(X86Context& context, uint8_t* base);  // getsockname (s, name, namelen)
void sub_0048D750(X86Context& context, uint8_t* base);  // bind (s, name, namelen)
void sub_0048D75B(X86Context& context, uint8_t* base);  // connect (s, name, namelen)
void sub_FFFF006E(X86Context& context, uint8_t* base);  // listen (s, backlog)
void sub_FFFF0064(X86Context& context, uint8_t* base);  // accept (s, addr, addrlen)
void sub_SYM_ws_select(X86Context& context, uint8_t* base);  // select (nfds, readfds, writefds, exceptfds, timeout)
void sub_FFFF0070(X86Context& context, uint8_t* base);  // recvfrom (s, buf, len, flags, from, fromlen)
void sub_FFFF006F(X86Context& context, uint8_t* base);  // recv (s, buf, len, flags)
void sub_FFFF0071(X86Context& context, uint8_t* base);  // send (s, buf, len, flags)
void sub_FFFF0072(X86Context& context, uint8_t* base);  // sendto (s, buf, len, flags, to, tolen)
void sub_0049ACC8(X86Context& context, uint8_t* base);  // WSAGetLastError ()

// Overlapped receives and sends (netoverlapped.cpp).
void sub_0048D79E(X86Context& context, uint8_t* base);  // WSARecvFrom (s, lpBuffers, dwBufferCount, lpNumberOfBytesRecvd, lpFlags, lpFrom, lpFromlen, lpOverlapped, lpCompletionRoutine)
void sub_0048D78F(X86Context& context, uint8_t* base);  // WSARecv (s, lpBuffers, dwBufferCount, lpNumberOfBytesRecvd, lpFlags, lpOverlapped, lpCompletionRoutine)
void sub_0048D7BC(X86Context& context, uint8_t* base);  // WSASendTo (s, lpBuffers, dwBufferCount, lpNumberOfBytesSent, dwFlags, lpTo, iTolen, lpOverlapped, lpCompletionRoutine)
void sub_0048D7AD(X86Context& context, uint8_t* base);  // WSASend (s, lpBuffers, dwBufferCount, lpNumberOfBytesSent, dwFlags, lpOverlapped, lpCompletionRoutine)
void sub_0048D775(X86Context& context, uint8_t* base);  // WSAGetOverlappedResult (s, lpOverlapped, lpcbTransfer, fWait, lpdwFlags)
void sub_0048D784(X86Context& context, uint8_t* base);  // WSACancelOverlappedIO (s)
