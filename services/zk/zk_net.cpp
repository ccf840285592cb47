// Sockets as zk resources (classic) and the plain-descriptor forwarders (Ng).
#include <cerrno>
#include <cstdio>

#include "platform/io/io.h"
#include "services/zk/zk_private.h"

namespace {

// The platform's errno numbers the status mapping looks at.
constexpr int kErrTryAgain = 11;
constexpr int kErrAddressInUse = 48;
constexpr int kErrInProgress = 68;
constexpr int kErrAlready = 69;
constexpr int kErrWouldBlock = 70;
// The stack's mark of a print socket.
constexpr int kPrintSocketBacklog = -1;

bool validSocket(const brantle_resource_t* r) { return zkResourceValid(r, ZK_RES_SOCKET); }

}  // namespace

namespace zk {

// Both "in progress" and "already" mean that an earlier non-blocking connect is still running, so
// a caller who repeats zkNetConnect sees the same status until the outcome is known.
zkStatus_t connectStatus(int error) {
    if (error == kErrAddressInUse) return ZK_ST_ADDRESS_IN_USE;
    if (error == kErrInProgress || error == kErrAlready) return ZK_ST_IN_PROGRESS;
    return ZK_ST_NET_FAILURE;
}

// Shared by the send and receive calls. It takes the error as an argument, so callers read errno
// right after the failed call, before anything else can change it.
zkStatus_t transferStatus(int error) {
    return error == kErrWouldBlock ? ZK_ST_WOULD_BLOCK : ZK_ST_NET_FAILURE;
}

zkStatus_t acceptStatus(int error) {
    return error == kErrTryAgain ? ZK_ST_IN_PROGRESS : ZK_ST_NET_FAILURE;
}

}  // namespace zk

extern "C" {

// On success the caller owns the new resource and gives it back with zkNetClose, which closes the
// descriptor too. On failure after the null check *resource is null.
zkStatus_t zkNetSocket(int family, int type, int protocol, brantle_resource_t** resource) {
    if (!resource) return ZK_ST_FAILURE;
    *resource = nullptr;
    int fd = vx::socket(family, type, protocol);
    if (fd < 0) return ZK_ST_NET_FAILURE;
    *resource = zk::newResource(ZK_RES_SOCKET, fd);
    // Without a resource nobody would hold the descriptor, so it is closed here or it would leak.
    if (!*resource) {
        vx::socketClose(fd);
        return ZK_ST_FAILURE;
    }
    return ZK_ST_OK;
}

// The resource is freed even when close reports an error, so the caller must drop the pointer
// after any result other than ZK_ST_INVALID_RESOURCE.
zkStatus_t zkNetClose(brantle_resource_t* resource) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    // The descriptor is read out of the resource, so the close has to come before the free; its
    // result is kept for the return.
    int r = vx::close(resource->fd);
    zk::freeResource(resource);
    return r == 0 ? ZK_ST_OK : ZK_ST_NET_FAILURE;
}

zkStatus_t zkNetBind(brantle_resource_t* resource, const vx::sockaddr* address, int length) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    return vx::bind(resource->fd, address, length) == 0 ? ZK_ST_OK : ZK_ST_NET_FAILURE;
}

// On a non-blocking socket ZK_ST_IN_PROGRESS is the usual first answer and not a failure: the
// connection goes on being set up in the stack.
zkStatus_t zkNetConnect(brantle_resource_t* resource, const vx::sockaddr* address, int length) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    return vx::connect(resource->fd, address, length) == 0 ? ZK_ST_OK : zk::connectStatus(errno);
}

zkStatus_t zkNetListen(brantle_resource_t* resource, int backlog) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    // A backlog of 0 is how a caller asks for a print socket. It reaches the stack as
    // kPrintSocketBacklog, so 0 becomes -1 while 5 stays 5.
    bool print = backlog == 0;
    if (vx::listen(resource->fd, print ? kPrintSocketBacklog : backlog) != 0)
        return ZK_ST_NET_FAILURE;
    // Set only after listen has succeeded, so the flag tells what the stack accepted. Listening
    // again with a nonzero backlog clears it.
    resource->printSocket = print ? 1 : 0;
    return ZK_ST_OK;
}

}  // extern "C"

namespace {

// The wildcard address of the family on the port, bound to fd; an IPv6 socket takes IPv4
// clients as mapped addresses, so that one listener serves both families.
bool bindAnyAddress(int fd, int family, int port) {
    // Other families are refused before the socket is touched, so a wrong family leaves its
    // options as they were.
    if (family != vx::AF_INET && family != vx::AF_INET6) return false;
    // This has to come before the bind, since the stack fixes the choice of families when the
    // socket gets its address.
    if (family == vx::AF_INET6) {
        const int off = 0;
        vx::setsockopt(fd, vx::IPPROTO_IPV6, vx::IPV6_V6ONLY, &off, sizeof off);
    }
    // Twelve bytes hold the longest int, "-2147483648" with eleven characters, and its terminator.
    // getaddrinfo wants the port as text, so 9100 is passed as "9100".
    char service[12];
    std::snprintf(service, sizeof service, "%d", port);
    vx::addrinfo hints{};
    // AI_PASSIVE together with the null node below makes getaddrinfo answer with the wildcard
    // address instead of loopback.
    hints.ai_flags = vx::AI_PASSIVE;
    hints.ai_family = family;
    hints.ai_socktype = vx::SOCK_STREAM;
    vx::addrinfo* answer = nullptr;
    // The loop ends at the first entry that binds; entries of another family are passed over,
    // since fd was made for one family. It stays false when the lookup fails or no entry can be
    // bound.
    bool bound = false;
    if (vx::getaddrinfo(nullptr, service, &hints, &answer) == 0)
        for (const vx::addrinfo* a = answer; a && !bound; a = a->ai_next)
            if (a->ai_family == family) bound = vx::bind(fd, a->ai_addr, int(a->ai_addrlen)) == 0;
    // The list belongs to this function and is freed whether or not a bind succeeded. answer
    // starts as null, so a failed lookup frees nothing.
    if (answer) vx::freeaddrinfo(answer);
    return bound;
}

}  // namespace

extern "C" {

// Bind and listen in one call. The listen goes through zkNetListen, so a backlog of 0 makes a
// print socket here as well. If only the listen fails, the socket stays bound and still has to be
// closed by the caller.
zkStatus_t zkNetListenOn(brantle_resource_t* resource, int family, int port, int backlog) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    if (!bindAnyAddress(resource->fd, family, port)) return ZK_ST_NET_FAILURE;
    return zkNetListen(resource, backlog);
}

// The descriptor counterpart of zkNetListenOn. The backlog goes to the stack unchanged, so 0 is
// not turned into a print socket here, and a failed bind skips the listen.
int zkBSDListenOn(int fd, int family, int port, int backlog) {
    return bindAnyAddress(fd, family, port) && vx::listen(fd, backlog) == 0 ? 0 : -1;
}

// The new connection gets a resource of its own, which the caller closes separately from the
// listening one. address and length go straight to the stack and receive the client's address.
zkStatus_t zkNetAccept(brantle_resource_t* resource, brantle_resource_t** accepted,
                       vx::sockaddr* address, int* length) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    if (!accepted) return ZK_ST_FAILURE;
    *accepted = nullptr;
    int fd = vx::accept(resource->fd, address, length);
    if (fd < 0) return zk::acceptStatus(errno);
    *accepted = zk::newResource(ZK_RES_SOCKET, fd);
    // The client is already connected at this point; closing the descriptor ends that connection
    // instead of leaving it open with no owner.
    if (!*accepted) {
        vx::socketClose(fd);
        return ZK_ST_FAILURE;
    }
    return ZK_ST_OK;
}

// Stops traffic in the chosen direction only. The descriptor and the resource live on, so
// zkNetClose is still needed afterwards.
zkStatus_t zkNetShutdown(brantle_resource_t* resource, int how) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    return vx::shutdown(resource->fd, how) == 0 ? ZK_ST_OK : ZK_ST_NET_FAILURE;
}

// length works both ways: it holds the room at address on entry and the size of the stored address
// on return, so it must be set before each call.
zkStatus_t zkNetGetPeerName(brantle_resource_t* resource, vx::sockaddr* address, int* length) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    return vx::getpeername(resource->fd, address, length) == 0 ? ZK_ST_OK : ZK_ST_NET_FAILURE;
}

zkStatus_t zkNetGetSockName(brantle_resource_t* resource, vx::sockaddr* address, int* length) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    return vx::getsockname(resource->fd, address, length) == 0 ? ZK_ST_OK : ZK_ST_NET_FAILURE;
}

// The result is either a byte count or a status in one value. The count may be smaller than
// length, and the caller then sends the rest.
zkStatus_t zkNetSend(brantle_resource_t* resource, const void* buffer, int length, int flags) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    // A negative length would turn into a huge size_t in the call below, so it is refused first.
    if (length < 0) return ZK_ST_FAILURE;
    long n = vx::send(resource->fd, buffer, size_t(length), flags);
    return n >= 0 ? zkStatus_t(n) : zk::transferStatus(errno);
}

zkStatus_t zkNetRecv(brantle_resource_t* resource, void* buffer, int length, int flags) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    if (length < 0) return ZK_ST_FAILURE;
    // For a stream socket 0 means that the peer has closed its side; it comes back as a count of 0
    // and does not go through transferStatus.
    long n = vx::recv(resource->fd, buffer, size_t(length), flags);
    return n >= 0 ? zkStatus_t(n) : zk::transferStatus(errno);
}

zkStatus_t zkNetSendTo(brantle_resource_t* resource, const void* buffer, int length, int flags,
                       const vx::sockaddr* to, int toLength) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    if (length < 0) return ZK_ST_FAILURE;
    long n = vx::sendto(resource->fd, buffer, size_t(length), flags, to, toLength);
    return n >= 0 ? zkStatus_t(n) : zk::transferStatus(errno);
}

zkStatus_t zkNetRecvFrom(brantle_resource_t* resource, void* buffer, int length, int flags,
                         vx::sockaddr* from, int* fromLength) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    if (length < 0) return ZK_ST_FAILURE;
    long n = vx::recvfrom(resource->fd, buffer, size_t(length), flags, from, fromLength);
    return n >= 0 ? zkStatus_t(n) : zk::transferStatus(errno);
}

// There is no length to check here, because the buffers and their sizes are described inside
// message.
zkStatus_t zkNetRecvMsg(brantle_resource_t* resource, vx::msghdr* message, int flags) {
    if (!validSocket(resource)) return ZK_ST_INVALID_RESOURCE;
    long n = vx::recvmsg(resource->fd, message, flags);
    return n >= 0 ? zkStatus_t(n) : zk::transferStatus(errno);
}

// An invalid resource simply answers false, so a caller can ask without checking first.
bool zkNetIsPrintSocket(const brantle_resource_t* resource) {
    return validSocket(resource) && resource->printSocket != 0;
}

// ---- Ng: plain descriptors ----
int zkBSDSocket(int family, int type, int protocol) { return vx::socket(family, type, protocol); }
// These calls check nothing and translate nothing: the stack's own return value comes back and
// errno stays as the stack left it, unlike the classic calls with their zkStatus_t.
int zkBSDBind(int fd, const vx::sockaddr* a, int length) { return vx::bind(fd, a, length); }
int zkBSDListen(int fd, int backlog) { return vx::listen(fd, backlog); }
int zkBSDAccept(int fd, vx::sockaddr* a, int* length) { return vx::accept(fd, a, length); }
int zkBSDConnect(int fd, const vx::sockaddr* a, int length) { return vx::connect(fd, a, length); }
// length is already a size_t and the result a long, so neither the sign check nor the narrowing to
// a status of zkNetSend is needed.
long zkBSDSend(int fd, const void* buffer, size_t length, int flags) {
    return vx::send(fd, buffer, length, flags);
}
long zkBSDRecv(int fd, void* buffer, size_t length, int flags) {
    return vx::recv(fd, buffer, length, flags);
}
long zkBSDSendTo(int fd, const void* buffer, size_t length, int flags, const vx::sockaddr* to,
                 int toLength) {
    return vx::sendto(fd, buffer, length, flags, to, toLength);
}
long zkBSDRecvFrom(int fd, void* buffer, size_t length, int flags, vx::sockaddr* from,
                   int* fromLength) {
    return vx::recvfrom(fd, buffer, length, flags, from, fromLength);
}
int zkBSDShutdown(int fd, int how) { return vx::shutdown(fd, how); }
// Only the descriptor is closed. A descriptor that belongs to a resource must go through
// zkNetClose, or the resource would be left with a stale number.
int zkBSDClose(int fd) { return vx::close(fd); }
int zkBSDSetsockopt(int fd, int level, int option, const void* value, int length) {
    return vx::setsockopt(fd, level, option, value, length);
}
int zkBSDGetsockopt(int fd, int level, int option, void* value, int* length) {
    return vx::getsockopt(fd, level, option, value, length);
}
int zkBSDGetsockname(int fd, vx::sockaddr* a, int* length) { return vx::getsockname(fd, a, length); }
int zkBSDGetpeername(int fd, vx::sockaddr* a, int* length) { return vx::getpeername(fd, a, length); }
int zkBSDGetaddrinfo(const char* node, const char* service, const vx::addrinfo* hints,
                     vx::addrinfo** result) {
    return vx::getaddrinfo(node, service, hints, result);
}
void zkBSDFreeaddrinfo(vx::addrinfo* list) { vx::freeaddrinfo(list); }
const char* zkBSDInet_ntop(int family, const void* address, char* buffer, int size) {
    return vx::inet_ntop(family, address, buffer, size);
}

}  // extern "C"
