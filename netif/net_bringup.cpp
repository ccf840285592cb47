// The second stage of the network bring-up: the LAN port is loaded and started, its keys
// are created, and IPv4 and IPv6 are attached to it. The Linux stack of the card's namespace
// is the card's IP stack; its interface "card0" is the LAN port.
#include <cstdio>
#include <cstdint>

#include "netif/lan_port.h"
#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "platform/storage/storage.h"
#include "stack/netcfg/netcfg.h"

namespace {

// Loads the port and takes it up with the card's factory address. false when the card has
// no working port: it then comes up without an Ethernet interface.
bool startLanPort(const char* interfaceName) {
    netif::lanPortSetMacState(netif::kMacLoading);
    if (netif::lanPortCreateKeys() != 0) return false;
    uint8_t mac[netif::kMacBytes];
    const bool haveMac = mfginfoGetMacAddr(mac) == 0;
    if (netcfgBringUp(interfaceName, haveMac ? mac : nullptr) != 0) {
        kkprintf("muxDevLoad failed for device entry %d!\n", 0);
        return false;
    }
    netif::lanPortSetMacState(netif::kMacOnline);
    return true;
}

void usrNetDevStart() {
    char interfaceName[16];
    std::snprintf(interfaceName, sizeof interfaceName, "%s%u", netif::kLanDeviceName,
                  unsigned(netif::kLanDeviceUnit));
    if (!startLanPort(interfaceName)) return;
    for (const char* protocol : {"IPv4", "IPv6"})
        kkprintf("Attached %s interface to %s unit %u\n", protocol, netif::kLanDeviceName,
                 unsigned(netif::kLanDeviceUnit));
}

}  // namespace

extern "C" int usrFacilitiesInit(void) {
    kkprintf("Facilities init!\n");
    usrNetDevStart();
    return 0;
}
