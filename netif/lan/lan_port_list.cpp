// The list of loaded Ethernet devices behind the per-port keys, their MUX cookies, and the
// common table of the drivers' records that the keys read.
#include <cstring>
#include <mutex>

#include "netif/lan/lan_port.h"
#include "platform/ezj/ezj.h"
#include "services/buildinfo/buildinfo.h"

namespace netif {

int g_endLoad = 0;
int installedDriverIndex = 0;

namespace {

// Room for every device the device table can load and the null behind them.
constexpr uint32_t kMaxPorts = 8;

struct PortNode {
    PortNode* next;
    void* end;
};
struct PortList {
    PortNode* first = nullptr;
    PortNode* last = nullptr;
    uint32_t count = 0;
    bool lastIsBoot = false;
};

PortList g_list;
// The END objects in the order in which the devices were added; the address of an element is
// the port's MUX cookie.
void* pFpCookieArray[kMaxPorts + 1];
uint32_t fpNumberOfPorts = 0;

LanPortDriver g_placeholders[kDrivers];
std::atomic<LanPortDriver*> pCommonFpDrvCtrl[kDrivers];
std::once_flag g_initOnce;

// The list is changed and read with interrupts locked, as the drivers' interrupt side may
// look at it.
struct IntLocked {
    uint32_t state = intLock();
    ~IntLocked() { intUnlock(state); }
};

}  // namespace

void initFpDm() {
    std::call_once(g_initOnce, [] {
        IntLocked lock;
        g_list = PortList{};
        pFpCookieArray[0] = pFpCookieArray[1] = nullptr;
        for (int i = 0; i < kDrivers; ++i) pCommonFpDrvCtrl[i] = &g_placeholders[i];
    });
}

void lanPortInstallDriver(int driverIndex, LanPortDriver* record) {
    if (driverIndex < 0 || driverIndex >= kDrivers) return;
    LanPortDriver* next = record ? record : &g_placeholders[driverIndex];
    LanPortDriver* before = pCommonFpDrvCtrl[driverIndex].load();
    // The state the loader published before the record existed (loading) stays readable.
    if (before && before != next) {
        next->macState = before->macState.load();
        next->warning = before->warning.load();
    }
    pCommonFpDrvCtrl[driverIndex] = next;
}

LanPortDriver* lanPortDriver(int driverIndex) {
    if (driverIndex < 0 || driverIndex >= kDrivers) return nullptr;
    LanPortDriver* d = pCommonFpDrvCtrl[driverIndex].load();
    return d ? d : &g_placeholders[driverIndex];
}

void addFpCookieListObjs(void* end, const BOOT_PARAMS* boot) {
    if (!end) return;
    IntLocked lock;
    if (fpNumberOfPorts >= kMaxPorts) return;
    auto* node = new (std::nothrow) PortNode{nullptr, end};
    if (!node) return;
    const char* name = endDeviceName(end);
    const bool isBoot = boot && name && std::strcmp(name, boot->bootDev) == 0;
    if (!g_list.first) {
        g_list.first = g_list.last = node;
    } else if (isBoot) {
        node->next = g_list.first;
        g_list.first = node;
    } else {
        g_list.last->next = node;
        g_list.last = node;
    }
    g_list.lastIsBoot = isBoot;
    ++g_list.count;
    pFpCookieArray[fpNumberOfPorts++] = end;
    pFpCookieArray[fpNumberOfPorts] = nullptr;
}

void* getFpCookieListObjs(uint32_t position) {
    IntLocked lock;
    PortNode* n = g_list.first;
    for (uint32_t i = 0; n && i < position; ++i) n = n->next;
    return n ? n->end : nullptr;
}

void initCookieArray(void** array) {
    IntLocked lock;
    uint32_t i = 0;
    for (PortNode* n = g_list.first; n; n = n->next) array[i++] = n->end;
    array[i] = nullptr;
}

uint32_t fpPortCount() {
    IntLocked lock;
    return fpNumberOfPorts;
}

void* fpPortCookie(uint32_t index) {
    IntLocked lock;
    if (index >= fpNumberOfPorts || !pFpCookieArray[index]) return nullptr;
    return &pFpCookieArray[index];
}

}  // namespace netif

// The loaded LAN-port driver's restart (the diagnostics' network restore); 0, or -1 when no
// driver is loaded.
extern "C" int fpRestartLanDriver(void) {
    int restarted = -1;
    for (int i = 0; i < netif::kDrivers; ++i) {
        netif::LanPortDriver* d = netif::pCommonFpDrvCtrl[i].load();
        if (!d || d == &netif::g_placeholders[i] || !d->restart) continue;
        d->restart(d->owner);
        restarted = 0;
    }
    return restarted;
}
