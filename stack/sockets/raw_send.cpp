// An IPv4 datagram the caller built whole (its IP header first) sent on one interface through
// the kernel, which finds the peer's link address itself: a raw socket with the header
// included, bound to the device.
#include "stack/sockets/socket_api.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

extern "C" int stackRawIpv4Send(const char* ifName, uint32_t destination, const void* datagram,
                                int length, int broadcast) {
    if (!ifName || !datagram || length <= 0) return -1;
    int s = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (s < 0) return -1;
    int on = 1;
    bool ok = ::setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, ifName, ::socklen_t(std::strlen(ifName))) == 0 &&
              (!broadcast || ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    ok = ok && ::sendto(s, datagram, size_t(length), MSG_NOSIGNAL, reinterpret_cast<::sockaddr*>(&to),
                        sizeof to) == length;
    ::close(s);
    return ok ? 0 : -1;
}
