// The IPv6 manager's addresses and the port's default routers for the management views, and
// the manual-address request.
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipv6_keys.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tcp_ipv6.h"
#include "stack/netcfg/netcfg_ipv6.h"
#include "stack/sockets/ifi_info.h"
#include "stack/sockets/sockets.h"

using namespace ipv6mgr;

namespace {

constexpr uint32_t kInfinite = 0xffffffffu;

uint32_t lifetime(int32_t seconds) { return seconds < 0 ? kInfinite : uint32_t(seconds); }

// The lifetimes the stack keeps for each address of the table (infinite when it has none).
void addLifetimes(Ipv6AddrInfo* out, int n) {
    for (int i = 0; i < n; ++i) out[i].validLifetime = out[i].preferredLifetime = kInfinite;
    ifi_info* first = get_ifi_info(vx::AF_INET6, IFI_FLAG_ALIASES | IFI_FLAG_NO_LOOPBACK);
    for (ifi_info* e = first; e; e = e->ifi_next) {
        if (!e->ifi_addr || e->ifi_addr->sa_family != vx::AF_INET6) continue;
        const auto* a = reinterpret_cast<const vx::sockaddr_in6*>(e->ifi_addr);
        for (int i = 0; i < n; ++i) {
            if (std::memcmp(out[i].address, &a->sin6_addr, 16) != 0) continue;
            if (ifi_update_oth(e) == 0) {
                out[i].validLifetime = lifetime(e->ifi_vltime);
                out[i].preferredLifetime = lifetime(e->ifi_pltime);
            }
        }
    }
    if (first) free_ifi_info(first);
}

}  // namespace

extern "C" {

int ipv6GetIPv6Info(Ipv6AddrInfo* out, int most) {
    int n = 0;
    for (uint32_t i = 0; i < kTableSlots && n < most; ++i) {
        Entry e{};
        if (dmGetStruct(cKeyTcpIpv6Addresses, &e, sizeof e, i) < 0) return -1;
        if (e.type == kTypeFree) continue;
        Ipv6AddrInfo& a = out[n++];
        std::memcpy(a.address, e.address, 16);
        a.prefix = e.prefix;
        a.status = uint8_t(e.state);
        a.origin = uint8_t(e.type);
    }
    addLifetimes(out, n);
    return n;
}

int ipv6GetIPv6RouterInfo(Ipv6RouterInfo* out, int most) {
    char device[16] = {};
    if (tcpGetFpDev(device, sizeof device) != 0 || most <= 0) return -1;
    NetcfgRouter routers[16];
    int n = netcfgIpv6DefaultRouters(device, routers, most < 16 ? most : 16);
    for (int i = 0; i < n; ++i) {
        std::memcpy(out[i].address, routers[i].address, 16);
        out[i].expires = routers[i].expires;
    }
    return n;
}

int ipv6SetManualAddress(const uint8_t* address, uint16_t prefix, uint8_t status) {
    Entry r{};
    std::memcpy(r.address, address, 16);
    r.prefix = prefix;
    r.state = int8_t(status);
    r.type = kTypeManual;
    return dmSetStruct(cKeyIpv6ManualRequest, &r, sizeof r, 0) < 0 ? -1 : 0;
}

}  // extern "C"
