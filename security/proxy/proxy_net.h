// What the proxy task and the route validation share: their listeners, the card's own
// addresses, name resolution and the change records both follow. Private to security/proxy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "security/proxy/proxy_msg.h"
#include "services/zk/zk.h"

namespace sproxy {

constexpr int kProxyPort = 52577, kRoutePort = 52578;
constexpr int kSocketBuffer = 13312;

// The card's IPv4 address and its usable IPv6 addresses.
OwnAddresses ownAddresses();

// A service's listener: on the loopback address while cKeySslProxyLoopback is 1, on every
// address when it is 0. Null when it cannot be opened.
brantle_resource_t* openListener(int port, int backlog);

// True for a peer on the loopback address (the card itself).
bool isLocalPeer(const vx::sockaddr_storage& peer);
// Whether a client from peer may use the service: a local one always; another only while the
// service listens on every address and the host access list lets it in.
bool clientAllowed(const vx::sockaddr_storage& peer);

// The addresses of a name for the preferred family (IPv4 only, or any): false when it does
// not resolve.
bool resolve(const std::string& name, std::vector<vx::sockaddr_storage>* out);

// The time in milliseconds at the card's time scale.
uint64_t nowMs();

// The change records both services follow.
struct Events {
    brantle_resource_t* resource = nullptr;
    std::vector<uint32_t> keys;
    bool open(std::vector<uint32_t> subscribed);
    void close();
};

}  // namespace sproxy
