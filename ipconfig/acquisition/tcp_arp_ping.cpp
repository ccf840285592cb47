// ARP-ping: on the legacy default address, a host assigns the card an address by pinging it
// at the card's station address. The stack hands every echo request for another address
// here; the address is taken in an ARP-ping session on a task of its own.
#include <atomic>
#include <cstring>
#include <mutex>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/acquisition/tcp_acquisition.h"
#include "ipconfig/tcp_mgr_private.h"
#include "ipconfig/params/tcp_params.h"
#include "services/zk/zk.h"
#include "stack/mux/mux_hooks.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/tcp_stat_keys.h"

namespace {

constexpr uint32_t kWarnAddressRefused = 0x42;

// The class-wide counters of the method.
struct ArpPing {
    std::atomic<uint32_t> pings{0}, configurations{0}, errors{0};
    std::atomic<bool> inProgress{false};
    std::atomic<bool> busy{false};   // a session is being made
    uint32_t source = 0, destination = 0;
};
ArpPing g_ping;

void configureTask(void*) {
    const uint32_t address = g_ping.destination, server = g_ping.source;
    TmSessionOwner s(TM_CFG_ARP_PING | TM_MODE_READ_WRITE);
    bool ok = false;
    if (s) {
        uint32_t a = address;
        const uint32_t r = tmSetValue(s.get(), pellKeyTcpConfigIP, &a, 4, 0, 0);
        if (r != TM_OK)
            statusWarnX(cKeyStatusWarningsIPv4, kWarnAddressRefused, 0,
                        tcpmgr::dottedText(address).c_str());
        uint32_t from = server;
        uint32_t status = 0;
        ok = r == TM_OK && tmSetValue(s.get(), cKeyTcpConfigServerStatus, &from, 4, 0, 0) == TM_OK &&
             s.commit(&status) == TM_OK;
    }
    if (ok) {
        g_ping.configurations.fetch_add(1);
        g_ping.inProgress = false;
    } else {
        g_ping.errors.fetch_add(1);
    }
    g_ping.busy = false;
}

void echoSeen(uint32_t source, uint32_t destination, const uint8_t* sourceMac) {
    tcpAppArpPingC(source, destination, sourceMac, nullptr);
}

}  // namespace

extern "C" {

int tcpAppArpPingStartC(void) {
    g_ping.inProgress = true;
    muxHookForeignEchoSet(echoSeen);
    return 0;
}

int tcpAppArpPingStopC(void) {
    // An unconfigured card, and one on the default address (the only one it acts on), keeps
    // listening: the default address's own commit stops every method.
    const uint32_t method = dmGetUint32D(cKeyTcpMethod, TCP_METHOD_NONE, 0);
    if (method == TCP_METHOD_NONE || method == TCP_METHOD_DEFAULT) return 0;
    g_ping.inProgress = false;
    muxHookForeignEchoSet(nullptr);
    return 0;
}

void tcpAppArpPingC(uint32_t source, uint32_t destination, const uint8_t* sourceMac,
                    const uint8_t* destinationMac) {
    g_ping.pings.fetch_add(1);
    if (!g_ping.inProgress.load() || dmGetUint32D(cKeyTcpArpPingEnable, 0, 0) == 0 ||
        dmGetUint32D(cKeyTcpMethod, 0, 0) != TCP_METHOD_DEFAULT)
        return;
    uint8_t own[6] = {};
    if (!tcpValidateSrcMAC(sourceMac) || tcpOwnMac(own) != 0 || std::memcmp(sourceMac, own, 6) == 0) return;
    if (destinationMac && std::memcmp(destinationMac, own, 6) != 0) return;
    if (!tcpMgrValidateIP2(destination, 0, source)) return;
    if (g_ping.busy.exchange(true)) return;
    g_ping.source = source;
    g_ping.destination = destination;
    int id = 0;
    if (zkOSThreadCreate(&id, "tArpPingCfg", 70, 8192, configureTask, nullptr) != ZK_ST_OK)
        g_ping.busy = false;
}

}  // extern "C"
