// Interface queries the socket options need: an interface's address and index by name.
#include "stack/sockets/socket_api.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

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

// Whether the process runs in a network namespace of its own rather than the machine's: only
// then is the loopback host the card itself. Where the machine's init cannot be looked at, a
// namespace counts as the card's when it is one of the named ones (ip netns).
extern "C" bool stackInOwnNetworkNamespace(void) {
    struct stat self {}, other {};
    if (stat("/proc/self/ns/net", &self) != 0) return false;
    if (stat("/proc/1/ns/net", &other) == 0) return self.st_ino != other.st_ino || self.st_dev != other.st_dev;
    DIR* dir = opendir("/run/netns");
    if (!dir) return false;
    bool named = false;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string path = std::string("/run/netns/") + e->d_name;
        if (stat(path.c_str(), &other) == 0 && other.st_ino == self.st_ino && other.st_dev == self.st_dev) {
            named = true;
            break;
        }
    }
    closedir(dir);
    return named;
}
