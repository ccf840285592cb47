// Before the C library's headers, which make s6_addr a macro.
#include "stack/sockets/socket_api.h"

#include "stack/sockets/socket_numbers.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <iterator>


namespace stack {

namespace {

// The platform's numbers used by this file (sockets.h names them for the firmware).
constexpr int kVxAfUnspec = 0;
constexpr int kVxAfInet = 2;
constexpr int kVxAfInet6 = 28;
constexpr int kVxSolSocket = 0xFFFF;
constexpr int kVxIpProtoIp = 0;
constexpr int kVxIpProtoTcp = 6;
constexpr int kVxIpProtoIpv6 = 41;

// One number on both sides. The error table is read in either direction, and a search takes the
// first row that matches.
struct Pair {
    int linux_value;
    int vx_value;
};

// Linux errno -> the platform's errno.
constexpr Pair kErrno[] = {
    {EPERM, 1},         {ENOENT, 2},         {ESRCH, 3},          {EINTR, 4},
    {EIO, 5},           {ENXIO, 6},          {E2BIG, 7},          {ENOEXEC, 8},
    {EBADF, 9},         {ECHILD, 10},        {EAGAIN, 11},        {ENOMEM, 12},
    {EACCES, 13},       {EFAULT, 14},        {ENOTEMPTY, 15},     {EBUSY, 16},
    {EEXIST, 17},       {EXDEV, 18},         {ENODEV, 19},        {ENOTDIR, 20},
    {EISDIR, 21},       {EINVAL, 22},        {ENFILE, 23},        {EMFILE, 24},
    {ENOTTY, 25},       {ENAMETOOLONG, 26},  {EFBIG, 27},         {ENOSPC, 28},
    {ESPIPE, 29},       {EROFS, 30},         {EMLINK, 31},        {EPIPE, 32},
    {EDEADLK, 33},      {ENOLCK, 34},        {EMSGSIZE, 36},      {EDOM, 37},
    {ERANGE, 38},       {EDESTADDRREQ, 40},  {EPROTOTYPE, 41},    {ENOPROTOOPT, 42},
    {EPROTONOSUPPORT, 43}, {ESOCKTNOSUPPORT, 44}, {EOPNOTSUPP, 45}, {EPFNOSUPPORT, 46},
    {EAFNOSUPPORT, 47}, {EADDRINUSE, 48},    {EADDRNOTAVAIL, 49}, {ENOTSOCK, 50},
    {ENETUNREACH, 51},  {ENETRESET, 52},     {ECONNABORTED, 53},  {ECONNRESET, 54},
    {ENOBUFS, 55},      {EISCONN, 56},       {ENOTCONN, 57},      {ESHUTDOWN, 58},
    {ETOOMANYREFS, 59}, {ETIMEDOUT, 60},     {ECONNREFUSED, 61},  {ENETDOWN, 62},
    {ETXTBSY, 63},      {ELOOP, 64},         {EHOSTUNREACH, 65},  {ENOTBLK, 66},
    {EHOSTDOWN, 67},    {EINPROGRESS, 68},   {EALREADY, 69},      {ENOSYS, 71},
    {ECANCELED, 72},    {ENOSR, 74},         {ENOSTR, 75},        {EPROTO, 76},
    {EBADMSG, 77},      {ENODATA, 78},       {ETIME, 79},         {ENOMSG, 80},
};

struct Option {
    int vx_level, vx_option, linux_level, linux_option;
};

// The level is part of the key because the levels reuse numbers: 4 is SO_REUSEADDR, IP_TTL or
// IPV6_UNICAST_HOPS depending on it. A pair without a row is refused by setsockopt and getsockopt
// with ENOPROTOOPT, so a new option needs a row here.
constexpr Option kOptions[] = {
    {kVxSolSocket, 0x0002, SOL_SOCKET, SO_ACCEPTCONN},
    {kVxSolSocket, 0x0004, SOL_SOCKET, SO_REUSEADDR},
    {kVxSolSocket, 0x0008, SOL_SOCKET, SO_KEEPALIVE},
    {kVxSolSocket, 0x0020, SOL_SOCKET, SO_BROADCAST},
    {kVxSolSocket, 0x0010, SOL_SOCKET, SO_DONTROUTE},
    {kVxSolSocket, 0x0080, SOL_SOCKET, SO_LINGER},
    {kVxSolSocket, 0x0100, SOL_SOCKET, SO_OOBINLINE},
    {kVxSolSocket, 0x0200, SOL_SOCKET, SO_REUSEPORT},
    {kVxSolSocket, 0x1001, SOL_SOCKET, SO_SNDBUF},
    {kVxSolSocket, 0x1002, SOL_SOCKET, SO_RCVBUF},
    {kVxSolSocket, 0x1003, SOL_SOCKET, SO_SNDLOWAT},
    {kVxSolSocket, 0x1004, SOL_SOCKET, SO_RCVLOWAT},
    {kVxSolSocket, 0x1005, SOL_SOCKET, SO_SNDTIMEO},
    {kVxSolSocket, 0x1006, SOL_SOCKET, SO_RCVTIMEO},
    {kVxSolSocket, 0x1007, SOL_SOCKET, SO_ERROR},
    {kVxSolSocket, 0x1008, SOL_SOCKET, SO_TYPE},
    {kVxIpProtoIp, 2, IPPROTO_IP, IP_HDRINCL},
    {kVxIpProtoIp, 3, IPPROTO_IP, IP_TOS},
    {kVxIpProtoIp, 4, IPPROTO_IP, IP_TTL},
    // The destination address of a datagram comes with the packet information here.
    {kVxIpProtoIp, 7, IPPROTO_IP, IP_PKTINFO},
    {kVxIpProtoIp, 9, IPPROTO_IP, IP_MULTICAST_IF},
    {kVxIpProtoIp, 10, IPPROTO_IP, IP_MULTICAST_TTL},
    {kVxIpProtoIp, 11, IPPROTO_IP, IP_MULTICAST_LOOP},
    {kVxIpProtoIp, 12, IPPROTO_IP, IP_ADD_MEMBERSHIP},
    {kVxIpProtoIp, 13, IPPROTO_IP, IP_DROP_MEMBERSHIP},
    {kVxIpProtoTcp, 1, IPPROTO_TCP, TCP_NODELAY},
    {kVxIpProtoTcp, 2, IPPROTO_TCP, TCP_MAXSEG},
    {kVxIpProtoIpv6, 4, IPPROTO_IPV6, IPV6_UNICAST_HOPS},
    {kVxIpProtoIpv6, 9, IPPROTO_IPV6, IPV6_MULTICAST_IF},
    {kVxIpProtoIpv6, 10, IPPROTO_IPV6, IPV6_MULTICAST_HOPS},
    {kVxIpProtoIpv6, 11, IPPROTO_IPV6, IPV6_MULTICAST_LOOP},
    {kVxIpProtoIpv6, 12, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP},
    {kVxIpProtoIpv6, 13, IPPROTO_IPV6, IPV6_DROP_MEMBERSHIP},
    {kVxIpProtoIpv6, 27, IPPROTO_IPV6, IPV6_V6ONLY},
    {kVxIpProtoIpv6, 46, IPPROTO_IPV6, IPV6_RECVPKTINFO},
};

// The same bits mean different things on the two sides: the platform's MSG_WAITALL, 0x40, is
// Linux's MSG_DONTWAIT, and its MSG_DONTWAIT, 0x80, is Linux's MSG_EOR. Passing flags through
// untranslated would make a waiting read return at once.
constexpr Pair kMessageFlags[] = {
    {MSG_OOB, 0x1},    {MSG_PEEK, 0x2},    {MSG_DONTROUTE, 0x4}, {MSG_EOR, 0x8},
    {MSG_TRUNC, 0x10}, {MSG_CTRUNC, 0x20}, {MSG_WAITALL, 0x40},  {MSG_DONTWAIT, 0x80},
};

constexpr Pair kAddrInfoFlags[] = {
    {AI_PASSIVE, 0x1}, {AI_CANONNAME, 0x2}, {AI_NUMERICHOST, 0x4}, {AI_NUMERICSERV, 0x8},
    {AI_ALL, 0x100},   {AI_ADDRCONFIG, 0x400}, {AI_V4MAPPED, 0x800},
};

constexpr Pair kNameInfoFlags[] = {
    {NI_NOFQDN, 0x1}, {NI_NUMERICHOST, 0x2}, {NI_NAMEREQD, 0x4}, {NI_NUMERICSERV, 0x8},
    {NI_DGRAM, 0x10},
};

// glibc's error numbers are negative and the platform's positive, so EAI_NONAME, -2, becomes 8.
constexpr Pair kAddrInfoErrors[] = {
    {EAI_AGAIN, 2},   {EAI_BADFLAGS, 3}, {EAI_FAIL, 4},     {EAI_FAMILY, 5},
    {EAI_MEMORY, 6},  {EAI_NODATA, 7},   {EAI_NONAME, 8},   {EAI_SERVICE, 9},
    {EAI_SOCKTYPE, 10}, {EAI_SYSTEM, 11}, {EAI_OVERFLOW, 14}, {EAI_ADDRFAMILY, 1},
};

// Translates a set of flags bit by bit; a bit without a row is dropped silently. For 0x42 towards
// Linux, 0x2 gives MSG_PEEK (0x2) and 0x40 gives MSG_WAITALL (0x100), so the result is 0x102.
int mapBits(const Pair* table, size_t count, int flags, bool toLinux) {
    int out = 0;
    for (size_t i = 0; i < count; ++i) {
        int from = toLinux ? table[i].vx_value : table[i].linux_value;
        int to = toLinux ? table[i].linux_value : table[i].vx_value;
        if (flags & from) out |= to;
    }
    return out;
}

}  // namespace

int errnoFromLinux(int linuxErrno, Call call) {
    if (linuxErrno == 0) return 0;
    // This must come before the table search, whose EAGAIN row would give 11 whatever the call.
    // Accept reports 11; the other calls report 70. Linux's EWOULDBLOCK is the same number as
    // EAGAIN, so it is covered too.
    if (linuxErrno == EAGAIN) return call == Call::Accept ? kVxEagain : kVxEwouldblock;
    for (const Pair& p : kErrno)
        if (p.linux_value == linuxErrno) return p.vx_value;
    // An error without a row becomes a plain I/O error, so the raw Linux number is not passed on.
    return kVxEio;
}

int errnoToLinux(int vxErrno) {
    if (vxErrno == 0) return 0;
    // 70 has no row in the table. Together with the table's 11 this makes both would-block numbers
    // EAGAIN, so a round trip can turn 11 into 70.
    if (vxErrno == kVxEwouldblock) return EAGAIN;
    // 35 has no row either. On Linux ENOTSUP and EOPNOTSUPP are one number, so translating it back
    // gives 45.
    if (vxErrno == 35) return ENOTSUP;
    for (const Pair& p : kErrno)
        if (p.vx_value == vxErrno) return p.linux_value;
    return EIO;
}

// Call it straight after the failed call, before anything else can change errno, and once only. A
// second pass would misread the platform's number as Linux's: ECONNREFUSED, 111, becomes 61, and
// Linux's 61 is ENODATA, which would become 78.
int fail(Call call) {
    errno = errnoFromLinux(errno, call);
    return -1;
}

// For errors the stack finds itself: the number is already the platform's and must not go through
// fail.
int failWith(int vxErrno) {
    errno = vxErrno;
    return -1;
}

// AF_INET6 is 28 here and 10 on Linux. stackRegisterSocketFamily also relies on the -1: a family
// that translates belongs to Linux and cannot be registered.
int familyToLinux(int family) {
    if (family == kVxAfInet) return AF_INET;
    if (family == kVxAfInet6) return AF_INET6;
    if (family == kVxAfUnspec) return AF_UNSPEC;
    return -1;
}

int familyFromLinux(int family) {
    if (family == AF_INET) return kVxAfInet;
    if (family == AF_INET6) return kVxAfInet6;
    return family == AF_UNSPEC ? kVxAfUnspec : -1;
}

bool optionToLinux(int level, int option, int* linuxLevel, int* linuxOption) {
    for (const Option& o : kOptions) {
        if (o.vx_level == level && o.vx_option == option) {
            *linuxLevel = o.linux_level;
            *linuxOption = o.linux_option;
            return true;
        }
    }
    return false;
}

int messageFlagsToLinux(int flags) {
    return mapBits(kMessageFlags, std::size(kMessageFlags), flags, true);
}

int messageFlagsFromLinux(int flags) {
    return mapBits(kMessageFlags, std::size(kMessageFlags), flags, false);
}

int addrInfoFlagsToLinux(int flags) {
    return mapBits(kAddrInfoFlags, std::size(kAddrInfoFlags), flags, true);
}

int nameInfoFlagsToLinux(int flags) {
    return mapBits(kNameInfoFlags, std::size(kNameInfoFlags), flags, true);
}

int addrInfoErrorFromLinux(int error) {
    if (error == 0) return 0;
    for (const Pair& p : kAddrInfoErrors)
        if (p.linux_value == error) return p.vx_value;
    return 4;   // EAI_FAIL
}

// Rebuilds the address field by field, because the platform's record starts with a length byte
// that Linux's lacks. That byte is ignored; the length argument decides. Ports and addresses are
// in network order on both sides and are copied without swapping.
bool addressToLinux(const vx::sockaddr* in, int length, ::sockaddr* out, unsigned* outLength) {
    // The family sits behind the length byte, so two bytes are the least that can be read.
    if (!in || length < 2) {
        errno = kVxEinval;
        return false;
    }
    if (in->sa_family == kVxAfInet) {
        if (length < int(sizeof(vx::sockaddr_in))) {
            errno = kVxEinval;
            return false;
        }
        const auto* v = reinterpret_cast<const vx::sockaddr_in*>(in);
        sockaddr_in l{};
        l.sin_family = AF_INET;
        l.sin_port = v->sin_port;
        memcpy(&l.sin_addr, &v->sin_addr, 4);
        memcpy(out, &l, sizeof l);
        *outLength = sizeof l;
        return true;
    }
    if (in->sa_family == kVxAfInet6) {
        if (length < int(sizeof(vx::sockaddr_in6))) {
            errno = kVxEinval;
            return false;
        }
        const auto* v = reinterpret_cast<const vx::sockaddr_in6*>(in);
        sockaddr_in6 l{};
        l.sin6_family = AF_INET6;
        l.sin6_port = v->sin6_port;
        l.sin6_flowinfo = v->sin6_flowinfo;
        memcpy(&l.sin6_addr, &v->sin6_addr, 16);
        l.sin6_scope_id = v->sin6_scope_id;
        memcpy(out, &l, sizeof l);
        *outLength = sizeof l;
        return true;
    }
    if (in->sa_family == kVxAfUnspec) {
        // Dissolves the association of a connected datagram socket.
        sockaddr l{};
        l.sa_family = AF_UNSPEC;
        memcpy(out, &l, sizeof l);
        *outLength = sizeof l;
        return true;
    }
    errno = kVxEafnosupport;
    return false;
}

// Builds the whole record in a zeroed local buffer first and copies as much as the caller has room
// for. With a 16-byte record and room for 8, 8 bytes are written and *length becomes 16, which
// tells the caller that the address was cut.
void addressFromLinux(const ::sockaddr* in, unsigned inLength, vx::sockaddr* out, int* length) {
    if (!out || !length) return;
    if (inLength < sizeof(sa_family_t)) {
        *length = 0;   // nothing to report (a stream socket's recvfrom)
        return;
    }
    unsigned char record[sizeof(vx::sockaddr_storage)] = {};
    int full = 0;
    // The length is tested with the family, since the copy reads a whole sockaddr_in; a shorter
    // one falls to the last branch.
    if (in->sa_family == AF_INET && inLength >= sizeof(sockaddr_in)) {
        sockaddr_in l;
        memcpy(&l, in, sizeof l);
        vx::sockaddr_in v{};
        v.sin_len = sizeof v;
        v.sin_family = kVxAfInet;
        v.sin_port = l.sin_port;
        memcpy(&v.sin_addr, &l.sin_addr, 4);
        memcpy(record, &v, sizeof v);
        full = sizeof v;
    } else if (in->sa_family == AF_INET6 && inLength >= sizeof(sockaddr_in6)) {
        sockaddr_in6 l;
        memcpy(&l, in, sizeof l);
        vx::sockaddr_in6 v{};
        v.sin6_len = sizeof v;
        v.sin6_family = kVxAfInet6;
        v.sin6_port = l.sin6_port;
        v.sin6_flowinfo = l.sin6_flowinfo;
        memcpy(&v.sin6_addr, &l.sin6_addr, 16);
        v.sin6_scope_id = l.sin6_scope_id;
        memcpy(record, &v, sizeof v);
        full = sizeof v;
    } else {
        // A family the firmware has no record for (an unbound or unconnected socket).
        record[0] = 2;
        // The two bytes are the length, 2, and the family, as at the start of the full records.
        record[1] = uint8_t(kVxAfUnspec);
        full = 2;
    }
    // A negative room counts as none; cast straight to size_t it would become a huge copy length.
    int room = *length < 0 ? 0 : *length;
    memcpy(out, record, size_t(room < full ? room : full));
    *length = full;
}

}  // namespace stack
