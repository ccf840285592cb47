// The proxy's and the route validation's listeners, the card's own addresses and name
// resolution.
#include "security/proxy/proxy_net.h"

#include <chrono>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipv6_keys.h"
#include "config/keys/security_keys.h"
#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "security/security.h"

namespace sproxy {

namespace {
constexpr int kV6Entries = 7, kV6EntryBytes = 24, kV6UsableAt = 20;
}

OwnAddresses ownAddresses() {
    OwnAddresses own;
    dmGetIpAddr(pellKeyTcpConfigIP, &own.ipv4, 0);
    for (int i = 0; i < kV6Entries; ++i) {
        uint8_t e[kV6EntryBytes] = {};
        if (dmGetStruct(cKeyTcpIpv6Addresses, e, sizeof e, uint32_t(i)) < 0 || e[kV6UsableAt] != 1) continue;
        std::array<uint8_t, 16> a;
        std::memcpy(a.data(), e, 16);
        own.ipv6.push_back(a);
    }
    return own;
}

bool loopbackOnly() { return dmGetUint32D(cKeySslProxyLoopback, 1, 0) != 0; }

brantle_resource_t* openListener(int port, int backlog) {
    const bool local = loopbackOnly();
    const uint32_t family = local ? uint32_t(vx::AF_INET) : zkNetIPGetListenFamily();
    brantle_resource_t* r = nullptr;
    if (zkNetSocket(family == ZK_NO_FAMILY ? vx::AF_INET : int(family), vx::SOCK_STREAM, 0, &r) != ZK_ST_OK)
        return nullptr;
    zkNetSetReUseAddr(r, 1);
    bool ok;
    if (local) {
        vx::sockaddr_in a{};
        a.sin_len = sizeof a;
        a.sin_family = vx::AF_INET;
        a.sin_port = vx::htons(uint16_t(port));
        a.sin_addr.s_addr = vx::htonl(0x7F000001u);
        ok = zkNetBind(r, reinterpret_cast<vx::sockaddr*>(&a), sizeof a) == ZK_ST_OK && zkNetListen(r, backlog) == ZK_ST_OK;
    } else {
        ok = zkNetListenOn(r, family == ZK_NO_FAMILY ? vx::AF_INET : int(family), port, backlog) == ZK_ST_OK;
    }
    if (!ok || zkNetSetNonBlocking(r, 1) != ZK_ST_OK) {
        zkNetClose(r);
        return nullptr;
    }
    return r;
}

bool isLocalPeer(const vx::sockaddr_storage& peer) {
    if (peer.ss_family == vx::AF_INET)
        return (vx::ntohl(reinterpret_cast<const vx::sockaddr_in&>(peer).sin_addr.s_addr) >> 24) == 127;
    if (peer.ss_family != vx::AF_INET6) return false;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const vx::sockaddr_in6&>(peer).sin6_addr);
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(b, kLoopback, 16) == 0 || (std::memcmp(b, kMapped, 12) == 0 && b[12] == 127);
}

bool clientAllowed(const vx::sockaddr_storage& peer) {
    if (isLocalPeer(peer)) return true;
    return !loopbackOnly() && validateIpHost(peer) == 1;
}

bool resolve(const std::string& name, std::vector<vx::sockaddr_storage>* out) {
    vx::addrinfo hints{};
    hints.ai_family = pell_inet_preferred_family() == vx::AF_INET ? vx::AF_INET : vx::AF_UNSPEC;
    hints.ai_socktype = vx::SOCK_STREAM;
    vx::addrinfo* list = nullptr;
    if (name.empty() || zkNetIPGetAddrInfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
    for (vx::addrinfo* a = list; a; a = a->ai_next) {
        if (!a->ai_addr || (a->ai_family != vx::AF_INET && a->ai_family != vx::AF_INET6)) continue;
        vx::sockaddr_storage s{};
        std::memcpy(&s, a->ai_addr, std::min(sizeof s, size_t(a->ai_addrlen)));
        s.ss_family = uint8_t(a->ai_family);
        out->push_back(s);
    }
    zkNetIPFreeAddrInfo(list);
    return !out->empty();
}

uint64_t nowMs() {
    const uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(t).count()) * scale;
}

bool Events::open(std::vector<uint32_t> subscribed) {
    keys = std::move(subscribed);
    if (zkEventOpen(&resource) != ZK_ST_OK) return false;
    for (uint32_t k : keys) zkEventRegister(resource, k);
    return true;
}

void Events::close() {
    if (!resource) return;
    for (uint32_t k : keys) zkEventUnregister(resource, k);
    zkEventClose(resource);
    resource = nullptr;
}

}  // namespace sproxy
