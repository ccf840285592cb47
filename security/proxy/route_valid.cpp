// Task "tRteVal": answers on TCP port 52578 whether a server name or address can be reached,
// on a local network of the card or through a router. One request per connection, one answer
// byte, then the connection is closed.
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipv6_keys.h"
#include "config/keys/security_keys.h"
#include "config/keys/shutdown_keys.h"
#include "ipconfig/ipv6/ipv6_info.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "security/proxy/proxy_net.h"
#include "security/proxy/route_valid.h"
#include "services/zk/zk.h"

namespace sproxy {

namespace {

// A single task accepts one client at a time, reads one framed message, and turns it into one
// answer byte with routeAnswer. A name is resolved and its addresses are tried in turn, while an
// address text is checked directly; both end in routeOf, which picks the IPv4 or IPv6 rules. The
// verdict comes from the card's own configuration and the prefixes and routers it knows, and no
// packet is sent to the address itself. The listener follows the TCP/IP state and the shutdown
// event, as in the proxy task.
constexpr uint8_t kOnLink = 100, kThroughRouter = 101, kUnreachable = 1, kBadAddress = 2, kUnknownType = 9,
                  kBadLength = 11, kNoConfiguration = 12, kNotResolved = 13, kNoGateway = 14;
constexpr int kBacklog = 12;
// Clients are served one after another, so this also limits how long a silent client keeps the
// next one waiting for its turn.
constexpr uint32_t kRequestWaitMs = 10000;

// Compares whole bytes first, then the leftover bits under a mask. For /60, whole is 7 and rest is
// 4, so the mask is 0xF0 on byte 7. A length of 0 matches every address, and 128 returns before
// byte 16, which would lie past the end, is touched.
bool inPrefix(const uint8_t* a, const uint8_t* prefix, int bits) {
    if (bits < 0 || bits > 128) return false;
    const int whole = bits / 8, rest = bits % 8;
    if (std::memcmp(a, prefix, size_t(whole)) != 0) return false;
    if (rest == 0) return true;
    const uint8_t mask = uint8_t(0xFF << (8 - rest));
    return (a[whole] & mask) == (prefix[whole] & mask);
}

uint8_t ipv4Route(uint32_t address) {
    uint32_t card = 0, mask = 0, gateway = 0;
    dmGetIpAddr(pellKeyTcpConfigIP, &card, 0);
    dmGetIpAddr(cKeyTcpSubnetMask, &mask, 0);
    dmGetIpAddr(cKeyTcpGateway, &gateway, 0);
    if (dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0) != 1 || card == 0 || mask == 0) return kNoConfiguration;
    if ((address & mask) == (card & mask)) return kOnLink;
    // A gateway is valid when it is a host of the card's own network.
    const uint32_t g = vx::ntohl(gateway), m = vx::ntohl(mask);
    if (gateway != 0 && (gateway & mask) == (card & mask) && (g & ~m) != 0 && (g | m) != 0xFFFFFFFFu && gateway != card)
        return kThroughRouter;
    return kNoGateway;
}

uint8_t ipv6Route(const uint8_t* address) {
    if (dmGetUint32D(pellKeyTcpConfigTCPIPv6State, 0, 0) == 0) return kNoConfiguration;
    // Link-local addresses are on the link by definition; then the prefixes the routers
    // announced as on-link and those of the card's own addresses.
    if (address[0] == 0xFE && (address[1] & 0xC0) == 0x80) return kOnLink;
    Ipv6PrefixInfo prefixes[20];
    const int np = ipv6GetIPv6PrefixInfo(prefixes, 20);
    for (int i = 0; i < np; ++i)
        if (inPrefix(address, prefixes[i].prefix, prefixes[i].prefixLength)) return kOnLink;
    Ipv6AddrInfo own[8];
    const int na = ipv6GetIPv6Info(own, 8);
    // Only addresses in state 1 count. A /128 covers nothing but the card's own address, so it
    // says nothing about neighbours and is skipped.
    for (int i = 0; i < na; ++i)
        if (own[i].state == 1 && own[i].prefixLength < 128 && inPrefix(address, own[i].address, own[i].prefixLength))
            return kOnLink;
    Ipv6RouterInfo routers[4];
    // One known router is enough; whether it really reaches the address is not tested.
    if (ipv6GetIPv6RouterInfo(routers, 4) > 0) return kThroughRouter;
    return kUnreachable;
}

// Any family other than AF_INET is read as IPv6, so callers must pass only these two.
uint8_t routeOf(const vx::sockaddr_storage& a) {
    if (a.ss_family == vx::AF_INET) return ipv4Route(reinterpret_cast<const vx::sockaddr_in&>(a).sin_addr.s_addr);
    return ipv6Route(reinterpret_cast<const vx::sockaddr_in6&>(a).sin6_addr.s6_addr);
}

// Reads the one request of a connection, waiting at most kRequestWaitMs for it.
bool readRequest(zkHandle_t* handle, brantle_resource_t* s, Message* m, bool* tooLong) {
    // The reader lives for this one request, so bytes sent after the first message are dropped
    // with it.
    Reader reader;
    // The end is fixed once, so a client sending byte by byte cannot stretch the wait.
    const uint64_t end = nowMs() + kRequestWaitMs;
    for (;;) {
        // Asked before each wait, so a message completed by the last read returns at once.
        const Reader::Result r = reader.next(m);
        if (r == Reader::kMessage) return true;
        if (r == Reader::kTooLong) {
            *tooLong = true;
            return false;
        }
        const uint64_t now = nowMs();
        if (now >= end) return false;
        const uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
        // Rounded up and scaled as in the proxy's timeoutOf, with a scale of 0 taken as 1.
        const uint64_t left = (end - now) / scale + 1;
        zkTimeout_t t{uint32_t(left / 1000), uint32_t(left % 1000) * 1000};
        zkHandleClearAllResources(handle);
        zkHandleAddResourceMode(handle, s, ZK_MODE_READ);
        if (zkBlock(handle, &t) != ZK_ST_OK) return false;
        uint8_t buffer[2048];
        const int n = zkNetRecv(s, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        reader.feed(buffer, size_t(n));
    }
}

}  // namespace

uint8_t routeAnswer(const Message& m) {
    const std::string text(m.value.begin(), m.value.end());
    // Cuts the text at the first zero byte, so a client may send its string with the terminator;
    // without one, find gives npos and the whole text is kept.
    const std::string value = text.substr(0, text.find('\0'));
    const OwnAddresses own = ownAddresses();
    // An address text is never resolved, and its route code is returned as it is, so kNoGateway
    // can reach the client here.
    if (m.type == 2) {
        vx::sockaddr_storage a{};
        if (!verifyAddress(value, &a) || !validAddress(a, own)) return kBadAddress;
        return routeOf(a);
    }
    if (m.type != 1) return kUnknownType;
    if (value.empty()) return kUnreachable;
    std::vector<vx::sockaddr_storage> addresses;
    if (!resolve(value, &addresses)) return kNotResolved;
    // The first reachable address decides. Otherwise kNoConfiguration is remembered over the other
    // failures, which all become kUnreachable: a name whose only address yields kNoGateway (14) is
    // answered with 1, but with 12 if another of its addresses yields kNoConfiguration.
    uint8_t last = kUnreachable;
    for (const auto& a : addresses) {
        if (!validAddress(a, own)) continue;
        const uint8_t r = routeOf(a);
        if (r == kOnLink || r == kThroughRouter) return r;
        last = r == kNoConfiguration ? r : last;
    }
    return last;
}

namespace {

void serve(zkHandle_t* handle, brantle_resource_t* s) {
    zkNetSetKeepAlive(s, 1);
    // Non-blocking while reading, so that the time limit rests on zkBlock alone; it is switched
    // back below so the send of the answer byte can wait.
    zkNetSetNonBlocking(s, 1);
    Message m;
    bool tooLong = false;
    uint8_t answer;
    // A time-out or a client that closes early also makes readRequest fail, and gets the same byte
    // 11.
    if (readRequest(handle, s, &m, &tooLong)) answer = routeAnswer(m);
    else answer = kBadLength;   // the length named more than came, or more than is allowed
    zkNetSetNonBlocking(s, 0);
    zkNetSend(s, &answer, 1, 0);
}

void routeValidMain(void*) {
    zkHandle_t* handle = nullptr;
    while (zkHandleCreate(&handle) != ZK_ST_OK) taskDelay(sysClkRateGet());
    Events events;
    // Opened before the state is read, so that no change in between is lost.
    while (!events.open({pellKeyTcpConfigTCPIPState, cKeySslProxyLoopback, SHUTDOWN_KEY_APPS}))
        taskDelay(sysClkRateGet());
    brantle_resource_t* listener = nullptr;
    bool wanted = dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0) != 0;
    for (;;) {
        if (wanted && !listener) listener = openListener(kRoutePort, kBacklog);
        zkHandleClearAllResources(handle);
        zkHandleAddResourceMode(handle, events.resource, ZK_MODE_READ);
        if (listener) zkHandleAddResourceMode(handle, listener, ZK_MODE_READ);
        if (zkBlock(handle, nullptr) != ZK_ST_OK) {
            taskDelay(1);
            continue;
        }
        // Taken before the events are handled. If they close the listener, the loop starts over
        // and this value is not used with a null listener.
        const bool accept = listener && zkHandleQueryResource(handle, listener, ZK_MODE_READ);
        if (zkHandleQueryResource(handle, events.resource, ZK_MODE_READ)) {
            zkEventRecord_t e{};
            bool reopen = false;
            while (zkEventRead(events.resource, &e) == ZK_ST_OK) {
                if (e.key == pellKeyTcpConfigTCPIPState) {
                    wanted = e.value != 0;
                    // Once set, reopen stays set, so a down and up within one drain still replaces
                    // the listener.
                    reopen = reopen || !wanted;
                } else if (e.key == cKeySslProxyLoopback) {
                    reopen = true;
                } else if (e.key == SHUTDOWN_KEY_APPS) {
                    wanted = false;
                    reopen = true;
                    dmIncrement(SHUTDOWN_KEY_APPS_ACK, 1, 0);
                }
            }
            if (reopen && listener) {
                zkNetClose(listener);
                listener = nullptr;
                continue;
            }
        }
        if (!accept) continue;
        vx::sockaddr_storage peer{};
        int length = sizeof peer;
        brantle_resource_t* s = nullptr;
        if (zkNetAccept(listener, &s, reinterpret_cast<vx::sockaddr*>(&peer), &length) != ZK_ST_OK || !s) continue;
        // A peer that is not allowed is closed without an answer byte; the socket is closed here
        // in both cases, as serve leaves it open.
        if (clientAllowed(peer)) serve(handle, s);
        zkNetClose(s);
    }
}

}  // namespace

}  // namespace sproxy

namespace sproxy {
// A result of 0 means only that the task was created; the listener is opened later, inside the
// task, once TCP/IP is up.
int startRouteValidation() {
    int id = 0;
    return zkOSThreadCreate(&id, "tRteVal", 70, 0x4000, routeValidMain, nullptr) == ZK_ST_OK ? 0 : -1;
}
}  // namespace sproxy
