// Internet address conversions of the stack's library.
#include "stack/sockets/socket_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "stack/sockets/socket_numbers.h"

namespace vx {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kVxAfInet = 2;
constexpr int kVxAfInet6 = 28;
constexpr int kInetAddrLength = 18;   // the firmware's INET_ADDR_LEN

::in_addr toLinux(vx::in_addr a) {
    ::in_addr l;
    l.s_addr = a.s_addr;
    return l;
}

}  // namespace

uint32_t inet_addr(const char* text) {
    ::in_addr a;
    return text && ::inet_aton(text, &a) ? a.s_addr : kNone;
}

int inet_aton(const char* text, vx::in_addr* out) {
    ::in_addr a;
    if (!text || !::inet_aton(text, &a)) return 0;
    if (out) out->s_addr = a.s_addr;
    return 1;
}

void inet_ntoa_b(vx::in_addr address, char* buffer) {
    const auto* b = reinterpret_cast<const unsigned char*>(&address.s_addr);
    snprintf(buffer, kInetAddrLength, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

char* inet_ntoa(vx::in_addr address) {
    thread_local char buffer[kInetAddrLength];
    inet_ntoa_b(address, buffer);
    return buffer;
}

uint32_t inet_lnaof(vx::in_addr address) { return ::inet_lnaof(toLinux(address)); }

uint32_t inet_netof(vx::in_addr address) { return ::inet_netof(toLinux(address)); }

vx::in_addr inet_makeaddr(uint32_t net, uint32_t host) {
    vx::in_addr a;
    a.s_addr = ::inet_makeaddr(net, host).s_addr;
    return a;
}

void inet_makeaddr_b(uint32_t net, uint32_t host, vx::in_addr* out) {
    if (out) *out = inet_makeaddr(net, host);
}

void inet_netof_string(const char* text, char* netText) {
    if (!netText) return;
    vx::in_addr a{inet_addr(text)};
    inet_ntoa_b(inet_makeaddr(inet_netof(a), 0), netText);
}

uint32_t inet_network(const char* text) { return text ? ::inet_network(text) : kNone; }

int inet_pton(int family, const char* text, void* out) {
    int linuxFamily = family == kVxAfInet ? AF_INET : family == kVxAfInet6 ? AF_INET6 : -1;
    if (linuxFamily < 0) return stack::failWith(stack::kVxEafnosupport);
    if (!text || !out) return 0;
    return ::inet_pton(linuxFamily, text, out);
}

const char* inet_ntop(int family, const void* address, char* buffer, socklen_t size) {
    int linuxFamily = family == kVxAfInet ? AF_INET : family == kVxAfInet6 ? AF_INET6 : -1;
    if (linuxFamily < 0) {
        stack::failWith(stack::kVxEafnosupport);
        return nullptr;
    }
    if (!address || !buffer || size <= 0) {
        stack::failWith(stack::kVxEnospc);
        return nullptr;
    }
    if (!::inet_ntop(linuxFamily, address, buffer, ::socklen_t(size))) {
        stack::fail();
        return nullptr;
    }
    return buffer;
}

}  // namespace vx
