// The socket interface of the card's network stack, with the platform's numbers.
// Included by every floor above the host seam.
#pragma once

#include "stack/sockets/socket_api.h"
#include "stack/sockets/socket_ioctls.h"

namespace vx {

// Linux defines these names as macros, so its socket headers cannot come before this one.
// familyToLinux knows 0, 2 and 28; the others can be registered with stackRegisterSocketFamily.
enum SocketFamily {
    AF_UNSPEC = 0,
    AF_INET = 2,
    AF_LLC = 11,          // the card's own stacks
    AF_APPLETALK = 16,
    AF_IPX = 23,
    AF_INET6 = 28,
    AF_MAC = 42,
};
enum SocketType { SOCK_STREAM = 1, SOCK_DGRAM = 2, SOCK_RAW = 3 };
enum Protocol { IPPROTO_IP = 0, IPPROTO_ICMP = 1, IPPROTO_TCP = 6, IPPROTO_UDP = 17,
                IPPROTO_IPV6 = 41, IPPROTO_ICMPV6 = 58 };

enum SocketLevel { SOL_SOCKET = 0xFFFF };
// These values are the search keys of kOptions in socket_numbers.cpp, which repeats them as plain
// numbers; a change must be made in both places.
enum SocketOption {
    SO_ACCEPTCONN = 0x0002,
    SO_REUSEADDR = 0x0004,
    SO_KEEPALIVE = 0x0008,
    SO_BROADCAST = 0x0020,
    SO_DONTROUTE = 0x0010,
    SO_LINGER = 0x0080,
    SO_OOBINLINE = 0x0100,
    SO_REUSEPORT = 0x0200,
    SO_SNDBUF = 0x1001,
    SO_RCVBUF = 0x1002,
    SO_SNDLOWAT = 0x1003,
    SO_RCVLOWAT = 0x1004,
    SO_SNDTIMEO = 0x1005,
    SO_RCVTIMEO = 0x1006,
    SO_ERROR = 0x1007,
    SO_TYPE = 0x1008,
};
enum IpOption {
    IP_HDRINCL = 2,
    IP_TOS = 3,
    IP_TTL = 4,
    // Switched on as Linux's IP_PKTINFO; recvmsg then cuts that record down to the bare
    // destination address.
    IP_RECVDSTADDR = 7,
    IP_MULTICAST_IF = 9,
    IP_MULTICAST_TTL = 10,
    IP_MULTICAST_LOOP = 11,
    IP_ADD_MEMBERSHIP = 12,
    IP_DROP_MEMBERSHIP = 13,
};
enum TcpOption { TCP_NODELAY = 1, TCP_MAXSEG = 2 };
enum Ipv6Option {
    IPV6_UNICAST_HOPS = 4,
    IPV6_MULTICAST_IF = 9,
    IPV6_MULTICAST_HOPS = 10,
    IPV6_MULTICAST_LOOP = 11,
    IPV6_JOIN_GROUP = 12,
    IPV6_LEAVE_GROUP = 13,
    IPV6_V6ONLY = 27,
    // One number with two uses: as an option it becomes Linux's IPV6_RECVPKTINFO, and it is also
    // the type of the control record in sendmsg and recvmsg.
    IPV6_PKTINFO = 46,
};
enum MessageFlag {
    MSG_OOB = 0x1, MSG_PEEK = 0x2, MSG_DONTROUTE = 0x4, MSG_EOR = 0x8, MSG_TRUNC = 0x10,
    MSG_CTRUNC = 0x20, MSG_WAITALL = 0x40, MSG_DONTWAIT = 0x80,
};
enum ShutdownHow { SHUT_RD = 0, SHUT_WR = 1, SHUT_RDWR = 2 };
enum SocketIoctl { FIONREAD = 1, FIONBIO = 16, SIOCATMARK = VX_SIOCATMARK };
// TCP settings for the stack (the argument points to a 32-bit value).
enum TcpSettingIoctl : uint32_t {
    SIOCSTCPMSSPOLICY = 0xc0047379u,     // "tcp-mss" mode
    SIOCSSINGLEPRINTCONN = 0xc004737bu,  // "mult-tcp-conn"
};
enum AddrInfoFlag {
    AI_PASSIVE = 0x1, AI_CANONNAME = 0x2, AI_NUMERICHOST = 0x4, AI_NUMERICSERV = 0x8,
    AI_ALL = 0x100, AI_ADDRCONFIG = 0x400, AI_V4MAPPED = 0x800,
};
enum NameInfoFlag {
    NI_NOFQDN = 0x1, NI_NUMERICHOST = 0x2, NI_NAMEREQD = 0x4, NI_NUMERICSERV = 0x8, NI_DGRAM = 0x10,
};
// Positive, unlike glibc's; an error without a counterpart is reported as EAI_FAIL.
enum AddrInfoError {
    EAI_ADDRFAMILY = 1, EAI_AGAIN = 2, EAI_BADFLAGS = 3, EAI_FAIL = 4, EAI_FAMILY = 5,
    EAI_MEMORY = 6, EAI_NODATA = 7, EAI_NONAME = 8, EAI_SERVICE = 9, EAI_SOCKTYPE = 10,
    EAI_SYSTEM = 11, EAI_OVERFLOW = 14,
};
constexpr int NI_MAXHOST = 1025;
constexpr int NI_MAXSERV = 32;
constexpr uint32_t INADDR_ANY = 0;
constexpr uint32_t INADDR_NONE = 0xFFFFFFFFu;
constexpr int INET_ADDR_LEN = 18;
// Room for the longest text form, 45 characters, and the closing zero.
constexpr int INET6_ADDRSTRLEN = 46;

}  // namespace vx
