// Socket options of zk resources: one setsockopt each.
#include <cstdio>
#include <cstring>

#include "services/zk/zk_private.h"

namespace {

// The common end of nearly all setters below. It checks the resource before reading its
// descriptor, so setters that only pass the resource along need no check of their own.
zkStatus_t setOption(brantle_resource_t* r, int level, int option, const void* value, int length) {
    if (!zkResourceValid(r, ZK_RES_SOCKET)) return ZK_ST_INVALID_RESOURCE;
    return vx::setsockopt(r->fd, level, option, value, length) == 0 ? ZK_ST_OK
                                                                     : ZK_ST_NET_FAILURE;
}

// The address of the parameter is enough, since the option value is only needed while the call
// runs.
zkStatus_t setInt(brantle_resource_t* r, int level, int option, int value) {
    return setOption(r, level, option, &value, sizeof value);
}

// The multicast options of IPv4 take one byte.
zkStatus_t setByte(brantle_resource_t* r, int level, int option, int value) {
    // Only the low eight bits survive: 255 stays 255, but 256 arrives as 0. Callers with a
    // yes-or-no value reduce it to 1 or 0 first.
    unsigned char b = static_cast<unsigned char>(value);
    return setOption(r, level, option, &b, sizeof b);
}

// The address of an interface by name; INADDR_ANY for none.
bool interfaceAddress(const char* name, uint32_t* out) {
    *out = vx::INADDR_ANY;
    // A null or empty name counts as success with INADDR_ANY, which leaves the choice of interface
    // to the stack. Only a name that was given and has no address is an error.
    if (!name || !*name) return true;
    char text[vx::INET_ADDR_LEN];
    // ifAddrGet delivers the address as dotted text, which inet_addr then turns into the
    // network-order number the options expect.
    if (ifAddrGet(name, text) != 0) return false;
    *out = vx::inet_addr(text);
    return true;
}

// Join and leave differ only in the option passed in. group is stored as it comes, so it must
// already be in network byte order.
zkStatus_t membership(brantle_resource_t* r, int option, uint32_t group, const char* name) {
    // Checked here although setOption checks again, so that a bad resource is reported as such and
    // not hidden behind a failed interface lookup.
    if (!zkResourceValid(r, ZK_RES_SOCKET)) return ZK_ST_INVALID_RESOURCE;
    vx::ip_mreq m{};
    m.imr_multiaddr.s_addr = group;
    if (!interfaceAddress(name, &m.imr_interface.s_addr)) return ZK_ST_NET_FAILURE;
    return setOption(r, vx::IPPROTO_IP, option, &m, sizeof m);
}

zkStatus_t membership6(brantle_resource_t* r, int option, const vx::in6_addr* group,
                       const char* name) {
    if (!zkResourceValid(r, ZK_RES_SOCKET)) return ZK_ST_INVALID_RESOURCE;
    if (!group) return ZK_ST_FAILURE;
    // Zeroed, so without a name the interface index stays 0 and the stack picks the interface.
    vx::ipv6_mreq m{};
    m.ipv6mr_multiaddr = *group;
    // The index is stored and tested in one step. if_nametoindex answers 0 for an unknown name,
    // and passing that on would silently mean "any interface" instead of the one asked for.
    if (name && *name && (m.ipv6mr_interface = vx::if_nametoindex(name)) == 0)
        return ZK_ST_NET_FAILURE;
    return setOption(r, vx::IPPROTO_IPV6, option, &m, sizeof m);
}

}  // namespace

extern "C" {

zkStatus_t zkNetSetKeepAlive(brantle_resource_t* r, int on) {
    return setInt(r, vx::SOL_SOCKET, vx::SO_KEEPALIVE, on);
}
// With on set, close waits up to the given seconds for unsent data. With on set and 0 seconds it
// drops the connection and its unsent data at once, in the usual meaning of SO_LINGER.
zkStatus_t zkNetSetLinger(brantle_resource_t* r, int on, int seconds) {
    vx::linger l{on, seconds};
    return setOption(r, vx::SOL_SOCKET, vx::SO_LINGER, &l, sizeof l);
}
zkStatus_t zkNetSetSendLowWater(brantle_resource_t* r, int bytes) {
    return setInt(r, vx::SOL_SOCKET, vx::SO_SNDLOWAT, bytes);
}
zkStatus_t zkNetSetRecvLowWater(brantle_resource_t* r, int bytes) {
    return setInt(r, vx::SOL_SOCKET, vx::SO_RCVLOWAT, bytes);
}
zkStatus_t zkNetSetReUseAddr(brantle_resource_t* r, int on) {
    return setInt(r, vx::SOL_SOCKET, vx::SO_REUSEADDR, on);
}
zkStatus_t zkNetSetSendBuf(brantle_resource_t* r, int bytes) {
    return setInt(r, vx::SOL_SOCKET, vx::SO_SNDBUF, bytes);
}
zkStatus_t zkNetSetRecvBuf(brantle_resource_t* r, int bytes) {
    return setInt(r, vx::SOL_SOCKET, vx::SO_RCVBUF, bytes);
}
// This is an ioctl and not a socket option, so it does not pass through setOption and needs its
// own check. Once on, connect can answer ZK_ST_IN_PROGRESS and the transfers ZK_ST_WOULD_BLOCK.
zkStatus_t zkNetSetNonBlocking(brantle_resource_t* r, int on) {
    if (!zkResourceValid(r, ZK_RES_SOCKET)) return ZK_ST_INVALID_RESOURCE;
    int value = on ? 1 : 0;
    return vx::socketIoctl(r->fd, vx::FIONBIO, reinterpret_cast<intptr_t>(&value)) == 0
               ? ZK_ST_OK : ZK_ST_NET_FAILURE;
}

// A null or empty name joins on an interface of the stack's choice. Leaving should name the same
// interface, because a membership belongs to a group and an interface together.
zkStatus_t zkNetIPSetMulticastJoin(brantle_resource_t* r, uint32_t group, const char* name) {
    return membership(r, vx::IP_ADD_MEMBERSHIP, group, name);
}
zkStatus_t zkNetIPSetMulticastLeave(brantle_resource_t* r, uint32_t group, const char* name) {
    return membership(r, vx::IP_DROP_MEMBERSHIP, group, name);
}
// Name and unit are given apart and joined here, so "eth" and 0 look up "eth0". Since the unit is
// always appended, the name is never empty and the INADDR_ANY case of interfaceAddress is not
// reached.
zkStatus_t zkNetIPSetMulticastIf(brantle_resource_t* r, const char* name, int unit) {
    if (!zkResourceValid(r, ZK_RES_SOCKET)) return ZK_ST_INVALID_RESOURCE;
    if (!name) return ZK_ST_FAILURE;
    char full[ZK_IF_NAME];
    snprintf(full, sizeof full, "%s%d", name, unit);
    vx::in_addr a{};
    if (!interfaceAddress(full, &a.s_addr)) return ZK_ST_NET_FAILURE;
    return setOption(r, vx::IPPROTO_IP, vx::IP_MULTICAST_IF, &a, sizeof a);
}
zkStatus_t zkNetIPSetMulticastHopLimit(brantle_resource_t* r, int hops) {
    return setByte(r, vx::IPPROTO_IP, vx::IP_MULTICAST_TTL, hops);
}
// Reduced to 1 or 0 before the cut to one byte; otherwise a nonzero value such as 256 would switch
// the loop off.
zkStatus_t zkNetIPSetMulticastLoop(brantle_resource_t* r, int on) {
    return setByte(r, vx::IPPROTO_IP, vx::IP_MULTICAST_LOOP, on ? 1 : 0);
}
zkStatus_t zkNetIPSetRecvDstAddr(brantle_resource_t* r, int on) {
    return setInt(r, vx::IPPROTO_IP, vx::IP_RECVDSTADDR, on);
}
// The unicast limit is a full int, unlike the one-byte multicast limit above.
zkStatus_t zkNetIPSetUnicastHopLimit(brantle_resource_t* r, int hops) {
    return setInt(r, vx::IPPROTO_IP, vx::IP_TTL, hops);
}
zkStatus_t zkNetIPSetNoDelay(brantle_resource_t* r, int on) {
    return setInt(r, vx::IPPROTO_TCP, vx::TCP_NODELAY, on);
}
// Sets the same option as zkNetSetReUseAddr; the two names are interchangeable.
zkStatus_t zkNetIPSetReuseAddr(brantle_resource_t* r, int on) {
    return setInt(r, vx::SOL_SOCKET, vx::SO_REUSEADDR, on);
}
zkStatus_t zkNetIPSetReusePort(brantle_resource_t* r, int on) {
    return setInt(r, vx::SOL_SOCKET, vx::SO_REUSEPORT, on);
}
zkStatus_t zkNetIPSetBroadcast(brantle_resource_t* r, int on) {
    return setInt(r, vx::SOL_SOCKET, vx::SO_BROADCAST, on);
}

zkStatus_t zkNetIPv6SetMulticastJoin(brantle_resource_t* r, const vx::in6_addr* group,
                                     const char* name) {
    return membership6(r, vx::IPV6_JOIN_GROUP, group, name);
}
zkStatus_t zkNetIPv6SetMulticastLeave(brantle_resource_t* r, const vx::in6_addr* group,
                                      const char* name) {
    return membership6(r, vx::IPV6_LEAVE_GROUP, group, name);
}
// Unlike the join, this needs a real interface: a null name and an unknown one both give index 0
// and are answered with ZK_ST_NET_FAILURE, so the setting cannot be put back to the stack's
// default here.
zkStatus_t zkNetIPv6SetMulticastIf(brantle_resource_t* r, const char* name) {
    if (!zkResourceValid(r, ZK_RES_SOCKET)) return ZK_ST_INVALID_RESOURCE;
    unsigned index = name ? vx::if_nametoindex(name) : 0;
    if (index == 0) return ZK_ST_NET_FAILURE;
    return setOption(r, vx::IPPROTO_IPV6, vx::IPV6_MULTICAST_IF, &index, sizeof index);
}
// The IPv6 multicast options take an int where those of IPv4 take a byte, hence setInt here and in
// the loop setter.
zkStatus_t zkNetIPv6SetMulticastHopLimit(brantle_resource_t* r, int hops) {
    return setInt(r, vx::IPPROTO_IPV6, vx::IPV6_MULTICAST_HOPS, hops);
}
zkStatus_t zkNetIPv6SetMulticastLoop(brantle_resource_t* r, int on) {
    return setInt(r, vx::IPPROTO_IPV6, vx::IPV6_MULTICAST_LOOP, on ? 1 : 0);
}
zkStatus_t zkNetIPv6SetUnicastHopLimit(brantle_resource_t* r, int hops) {
    return setInt(r, vx::IPPROTO_IPV6, vx::IPV6_UNICAST_HOPS, hops);
}
// Has to be set before the socket is bound. zkNetListenOn turns the option off itself for an IPv6
// socket, so a caller who wants IPv6 only uses zkNetBind and zkNetListen instead.
zkStatus_t zkNetIPv6SetV6Only(brantle_resource_t* r, int on) {
    return setInt(r, vx::IPPROTO_IPV6, vx::IPV6_V6ONLY, on);
}
zkStatus_t zkNetIPv6SetPktInfo(brantle_resource_t* r, int on) {
    return setInt(r, vx::IPPROTO_IPV6, vx::IPV6_PKTINFO, on);
}

}  // extern "C"
