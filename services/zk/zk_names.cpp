// Name and address helpers: the stack's calls under the zk names.
#include <cerrno>
#include <cstring>

#include "services/zk/zk_private.h"

extern "C" {

// The result is terminated by hand after the copy because gethostname need not end a name that
// fills the buffer. With length 8, name[7] becomes the terminator and at most seven characters of
// the name remain.
zkStatus_t zkNetIPGetHostname(char* name, int length) {
    if (!name || length <= 0) return ZK_ST_FAILURE;
    if (vx::gethostname(name, size_t(length)) != 0) return ZK_ST_NET_FAILURE;
    name[length - 1] = '\0';
    return ZK_ST_OK;
}

zkStatus_t zkNetIPGetHostByName(const char* name, uint32_t* address) {
    if (!name || !address) return ZK_ST_FAILURE;
    // The address comes back in the same int that reports failure, so -1 is tested before the
    // value is converted. On failure *address keeps what the caller had in it.
    int a = hostGetByName(name);
    if (a == -1) return ZK_ST_NET_FAILURE;
    *address = uint32_t(a);
    return ZK_ST_OK;
}

int zkNetIPGetAddrInfo(const char* node, const char* service, const vx::addrinfo* hints,
                       vx::addrinfo** result) {
    return vx::getaddrinfo(node, service, hints, result);
}

void zkNetIPFreeAddrInfo(vx::addrinfo* list) { vx::freeaddrinfo(list); }

// Host and service are optional: a null pointer is passed on with size 0 whatever length the
// caller gave, which tells getnameinfo that this half of the answer is not wanted.
int zkNetIPGetNameInfo(const vx::sockaddr* address, int length, char* host, int hostLength,
                       char* service, int serviceLength, int flags) {
    return vx::getnameinfo(address, length, host, host ? size_t(hostLength) : 0, service,
                           service ? size_t(serviceLength) : 0, flags);
}

uint32_t zkInet_addr(const char* text) { return vx::inet_addr(text); }
uint32_t zkInet_lnaof(vx::in_addr a) { return vx::inet_lnaof(a); }
vx::in_addr zkInet_makeaddr(uint32_t net, uint32_t host) { return vx::inet_makeaddr(net, host); }
void zkInet_makeaddr_b(uint32_t net, uint32_t host, vx::in_addr* out) {
    vx::inet_makeaddr_b(net, host, out);
}
uint32_t zkInet_network(const char* text) { return vx::inet_network(text); }
char* zkInet_ntoa(vx::in_addr a) { return vx::inet_ntoa(a); }
void zkInet_ntoa_b(vx::in_addr a, char* buffer) { vx::inet_ntoa_b(a, buffer); }
int zkInet_aton(const char* text, vx::in_addr* out) { return vx::inet_aton(text, out); }
uint32_t zkInet_netof(vx::in_addr a) { return vx::inet_netof(a); }
void zkInet_netof_string(const char* text, char* netText) { vx::inet_netof_string(text, netText); }

// inet_pton answers 1 for success, 0 for text that is no address and -1 for an unknown family.
// Here success becomes 0 and the other two both become ZK_INET_INVALID, so the sense is the
// reverse of the stack's.
uint32_t zkInet_pton(int family, const char* text, void* out) {
    return vx::inet_pton(family, text, out) == 1 ? 0 : ZK_INET_INVALID;
}

const char* zkInet_ntop(int family, const void* address, char* buffer, int size) {
    return vx::inet_ntop(family, address, buffer, size);
}

// Gives the peer's IPv4 address in network byte order. 0 stands for an invalid resource, a socket
// without a peer and a peer of another family alike; an IPv4 client that reached an IPv6 socket as
// a mapped address has family AF_INET6 and so also gives 0.
uint32_t pell_tcpClientIpAddress(brantle_resource_t* resource) {
    if (!zkResourceValid(resource, ZK_RES_SOCKET)) return 0;
    vx::sockaddr_storage peer{};
    int length = sizeof peer;
    if (vx::getpeername(resource->fd, reinterpret_cast<vx::sockaddr*>(&peer), &length) != 0 ||
        peer.ss_family != vx::AF_INET)
        return 0;
    return reinterpret_cast<vx::sockaddr_in*>(&peer)->sin_addr.s_addr;
}

int pell_tcpClientInetAddress(int fd, char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    // Emptied before the lookups, so that a caller who ignores a -1 from getpeername or from an
    // unknown family still finds a terminated string.
    buffer[0] = '\0';
    vx::sockaddr_storage peer{};
    int length = sizeof peer;
    if (vx::getpeername(fd, reinterpret_cast<vx::sockaddr*>(&peer), &length) != 0) return -1;
    const void* address = nullptr;
    if (peer.ss_family == vx::AF_INET)
        address = &reinterpret_cast<vx::sockaddr_in*>(&peer)->sin_addr;
    else if (peer.ss_family == vx::AF_INET6)
        address = &reinterpret_cast<vx::sockaddr_in6*>(&peer)->sin6_addr;
    else
        return -1;
    // The family picks which member address points to, and inet_ntop must get that same family to
    // read the right number of bytes. A null answer, as for a buffer too small for the text,
    // becomes -1.
    return vx::inet_ntop(peer.ss_family, address, buffer, size) ? 0 : -1;
}

}  // extern "C"
