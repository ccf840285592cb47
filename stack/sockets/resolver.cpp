// Name and service lookups over the C library's resolver, with the firmware's flag, family
// and error numbers and its address records.
#include "stack/sockets/socket_api.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <arpa/inet.h>

#include "stack/sockets/dns_resolver.h"
#include "stack/sockets/socket_blocking.h"
#include "stack/sockets/socket_numbers.h"

namespace vx {

namespace {

constexpr int kVxEaiFamily = 5;
constexpr int kVxEaiMemory = 6;
constexpr int kVxEaiSystem = 11;
constexpr int kVxEaiBadFlags = 3;
constexpr int kKnownAddrInfoFlags = 0x1 | 0x2 | 0x4 | 0x8 | 0x100 | 0x400 | 0x800;

int eaiFromLinux(int error) {
    if (error == EAI_SYSTEM) errno = stack::errnoFromLinux(errno);
    return stack::addrInfoErrorFromLinux(error);
}

// One node with its address record and canonical name in the same allocation, so that
// freeaddrinfo releases each node with one free.
addrinfo* copyNode(const ::addrinfo* in) {
    sockaddr_storage record{};
    int recordLength = sizeof record;
    stack::addressFromLinux(in->ai_addr, in->ai_addrlen, reinterpret_cast<sockaddr*>(&record),
                            &recordLength);
    size_t nameLength = in->ai_canonname ? strlen(in->ai_canonname) + 1 : 0;
    size_t size = sizeof(addrinfo) + sizeof(sockaddr_storage) + nameLength;
    auto* block = static_cast<unsigned char*>(calloc(1, size));
    if (!block) return nullptr;
    auto* out = reinterpret_cast<addrinfo*>(block);
    out->ai_flags = in->ai_flags;
    out->ai_family = stack::familyFromLinux(in->ai_family);
    out->ai_socktype = in->ai_socktype;
    out->ai_protocol = in->ai_protocol;
    out->ai_addr = reinterpret_cast<sockaddr*>(block + sizeof(addrinfo));
    memcpy(out->ai_addr, &record, size_t(recordLength));
    out->ai_addrlen = recordLength;
    if (nameLength) {
        out->ai_canonname = reinterpret_cast<char*>(block + sizeof(addrinfo) +
                                                    sizeof(sockaddr_storage));
        memcpy(out->ai_canonname, in->ai_canonname, nameLength);
    }
    return out;
}

constexpr int kVxAiNumericHost = 0x4;
constexpr int kVxAfInet6 = 28, kVxAfInet = 2;

// A host name the card's resolver knows (its cache or its servers) as numeric text, so that
// the C library only builds the records; false leaves the name to the C library.
bool cardResolver(const char* node, const addrinfo* hints, std::string* text) {
    if (!node || (hints && (hints->ai_flags & kVxAiNumericHost))) return false;
    in6_addr probe;
    if (inet_pton(AF_INET, node, &probe) == 1 || inet_pton(AF_INET6, node, &probe) == 1) return false;
    const int family = hints && hints->ai_family == kVxAfInet6 ? kVxAfInet6 : kVxAfInet;
    uint8_t address[16];
    int got = family;
    if (resolvLookup(node, family, address, nullptr) != 0) {
        if (family == kVxAfInet || resolvLookup(node, kVxAfInet, address, nullptr) != 0) return false;
        got = kVxAfInet;
    }
    char buf[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(got == kVxAfInet6 ? AF_INET6 : AF_INET, address, buf, sizeof buf)) return false;
    *text = buf;
    return true;
}

}  // namespace

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    if (!result) return kVxEaiSystem;
    *result = nullptr;
    ::addrinfo h{};
    if (hints) {
        int family = stack::familyToLinux(hints->ai_family);
        if (family < 0) return kVxEaiFamily;
        h.ai_family = family;
        h.ai_socktype = hints->ai_socktype;
        h.ai_protocol = hints->ai_protocol;
        if (hints->ai_flags & ~kKnownAddrInfoFlags) return kVxEaiBadFlags;
        h.ai_flags = stack::addrInfoFlagsToLinux(hints->ai_flags);
    }
    std::string known;
    bool useHints = hints != nullptr;
    if (cardResolver(node, hints, &known)) {
        node = known.c_str();
        h.ai_flags |= AI_NUMERICHOST;
        h.ai_family = AF_UNSPEC;
        useHints = true;
    }
    ::addrinfo* list = nullptr;
    int r = stack::blocking([&] { return ::getaddrinfo(node, service, useHints ? &h : nullptr, &list); });
    if (r != 0) return eaiFromLinux(r);
    addrinfo** tail = result;
    for (const ::addrinfo* in = list; in; in = in->ai_next) {
        if (stack::familyFromLinux(in->ai_family) < 0) continue;
        addrinfo* node = copyNode(in);
        if (!node) {
            ::freeaddrinfo(list);
            freeaddrinfo(*result);
            *result = nullptr;
            return kVxEaiMemory;
        }
        *tail = node;
        tail = &node->ai_next;
    }
    ::freeaddrinfo(list);
    return 0;
}

void freeaddrinfo(addrinfo* list) {
    while (list) {
        addrinfo* next = list->ai_next;
        free(list);
        list = next;
    }
}

int getnameinfo(const sockaddr* address, socklen_t length, char* host, size_t hostLength,
                char* service, size_t serviceLength, int flags) {
    sockaddr_storage l{};
    unsigned linuxLength = 0;
    {
        stack::ErrnoKeeper keep;
        if (!stack::addressToLinux(address, length, reinterpret_cast<::sockaddr*>(&l),
                                   &linuxLength))
            return kVxEaiFamily;
    }
    int linuxFlags = stack::nameInfoFlagsToLinux(flags);
    int r = stack::blocking([&] {
        return ::getnameinfo(reinterpret_cast<::sockaddr*>(&l), linuxLength, host,
                             ::socklen_t(host ? hostLength : 0), service,
                             ::socklen_t(service ? serviceLength : 0), linuxFlags);
    });
    return r == 0 ? 0 : eaiFromLinux(r);
}

}  // namespace vx
