// Interface queries the socket options need: an interface's address and index by name.
#include "stack/sockets/socket_api.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "stack/sockets/socket_numbers.h"

namespace {
constexpr int kVxEnxio = 6;
}

extern "C" int ifAddrGet(const char* interfaceName, char* address) {
    if (!interfaceName || !address) return stack::failWith(stack::kVxEinval);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return stack::fail();
    int result = -1;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (strcmp(i->ifa_name, interfaceName) != 0) continue;
        sockaddr_in a;
        memcpy(&a, i->ifa_addr, sizeof a);
        vx::inet_ntoa_b(vx::in_addr{a.sin_addr.s_addr}, address);
        result = 0;
        break;
    }
    freeifaddrs(list);
    if (result != 0) errno = kVxEnxio;
    return result;
}

namespace vx {

unsigned if_nametoindex(const char* name) {
    if (!name) {
        stack::failWith(stack::kVxEinval);
        return 0;
    }
    unsigned index = ::if_nametoindex(name);
    if (index == 0) stack::fail();
    return index;
}

}  // namespace vx
