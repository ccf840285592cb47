// The stack's host table and its own host name: names the firmware sets itself, asked before
// the resolver.
#include "stack/sockets/socket_api.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "stack/sockets/dns_resolver.h"
#include "stack/sockets/socket_blocking.h"
#include "stack/sockets/socket_numbers.h"

namespace {

constexpr int kMaxHostName = 255;
constexpr int kVxEHostUnknown = 0x00370001;   // the host library's "unknown host" code

struct HostEntry {
    std::string name;
    uint32_t address;   // network byte order
};

std::mutex g_mutex;
std::vector<HostEntry> g_table;
char g_hostName[kMaxHostName + 1] = {};

bool parseAddress(const char* text, uint32_t* out) {
    in_addr a;
    if (!text || inet_aton(text, &a) == 0) return false;
    *out = a.s_addr;
    return true;
}

bool validName(const char* name) {
    return name && *name && strlen(name) <= kMaxHostName;
}

}  // namespace

extern "C" {

int hostTblInit(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_table.clear();
    return 0;
}

int hostAdd(const char* name, const char* address) {
    uint32_t a;
    if (!validName(name) || !parseAddress(address, &a)) return stack::failWith(stack::kVxEinval);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const HostEntry& e : g_table)
        if (e.address == a && strcasecmp(e.name.c_str(), name) == 0) return 0;
    g_table.push_back({name, a});
    return 0;
}

int hostDelete(const char* name, const char* address) {
    uint32_t a;
    if (!validName(name) || !parseAddress(address, &a)) return stack::failWith(stack::kVxEinval);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto i = g_table.begin(); i != g_table.end(); ++i) {
        if (i->address == a && strcasecmp(i->name.c_str(), name) == 0) {
            g_table.erase(i);
            return 0;
        }
    }
    return stack::failWith(kVxEHostUnknown);
}

int hostTableFind(const char* name, uint32_t* address) {
    if (!validName(name) || !address) return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const HostEntry& e : g_table)
        if (strcasecmp(e.name.c_str(), name) == 0) {
            *address = e.address;
            return 0;
        }
    return -1;
}

int hostGetByName(const char* name) {
    if (!validName(name)) return stack::failWith(stack::kVxEinval);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const HostEntry& e : g_table)
            if (strcasecmp(e.name.c_str(), name) == 0) return int(e.address);
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    int r = stack::blocking([&] { return getaddrinfo(name, nullptr, &hints, &list); });
    if (r != 0 || !list) return stack::failWith(kVxEHostUnknown);
    sockaddr_in a;
    memcpy(&a, list->ai_addr, sizeof a);
    freeaddrinfo(list);
    return int(a.sin_addr.s_addr);
}

int hostGetByAddr(int address, char* name) {
    if (!name) return stack::failWith(stack::kVxEinval);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const HostEntry& e : g_table) {
            if (e.address == uint32_t(address)) {
                memcpy(name, e.name.c_str(), e.name.size() + 1);
                return 0;
            }
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = uint32_t(address);
    char host[NI_MAXHOST];
    int r = stack::blocking([&] {
        return getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host,
                           nullptr, 0, NI_NAMEREQD);
    });
    if (r != 0) return stack::failWith(kVxEHostUnknown);
    strncpy(name, host, kMaxHostName);
    name[kMaxHostName] = '\0';
    return 0;
}

}  // extern "C"

namespace vx {

int sethostname(const char* name, size_t length) {
    if (!name && length) return stack::failWith(stack::kVxEfault);
    if (length > size_t(kMaxHostName)) return stack::failWith(stack::kVxEinval);
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t n = name ? strnlen(name, length) : 0;
    memcpy(g_hostName, name ? name : "", n);
    g_hostName[n] = '\0';
    return 0;
}

int gethostname(char* name, size_t length) {
    if (!name) return stack::failWith(stack::kVxEfault);
    if (length == 0) return stack::failWith(stack::kVxEinval);
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t n = std::min(strlen(g_hostName), length - 1);
    memcpy(name, g_hostName, n);
    name[n] = '\0';
    return 0;
}

}  // namespace vx
