// Loading the "zkmac" driver: finding the ASIC on the PCI bus, the control record, the
// ASIC's set-up, the END object and its function table, start, stop and unload.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "host/seam/zk_asic_ids.h"
#include "netif/zkmac/zkmac_drv.h"
#include "platform/ezj/ezj.h"
#include "platform/storage/storage.h"

namespace zkmac {

using namespace zkhw;

namespace {

// Only one instance of the driver is ever loaded.
UmacDrvCtrl* g_instance = nullptr;
// All ones is the broadcast address, which no station can own, so it can mark "no LAA set".
const uint8_t kNoLaa[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr int kPciCommand = 0x04;   // configuration space: the command register
constexpr uint16_t kPciMemory = 0x0002, kPciBusMaster = 0x0004;

int umacStart(END_OBJ* end);
int umacStop(END_OBJ* end);
int umacUnload(END_OBJ* end);
int umacPollUnsupported(END_OBJ*, M_BLK_ID) { return -1; }

// The entries are matched by position, so their order must follow NET_FUNCS. The two polled slots
// share one routine that answers -1.
NET_FUNCS umacFuncTable = {
    umacStart,         umacStop,           umacUnload,         umacIoctl,
    umacSend,          umacMCastAddrAdd,   umacMCastAddrDel,   umacMCastAddrGet,
    umacPollUnsupported, umacPollUnsupported, endEtherAddressForm, endEtherPacketDataGet,
    endEtherPacketAddrGet,
};

// Takes the text before the first colon as the unit: "1:" gives 1. The work is done on a copy
// because strtok_r writes into its argument. A string of colons alone has no token and fails,
// while text that is not a number becomes unit 0 through atoi.
int umacInitParse(UmacDrvCtrl* d, const char* initString) {
    char copy[80];
    std::snprintf(copy, sizeof copy, "%s", initString ? initString : "");
    char* save = nullptr;
    const char* unit = strtok_r(copy, ":", &save);
    if (!unit || !*unit) {
        kkprintf("umacInitParse: Failed to find unit argument\n");
        return -1;
    }
    d->unit = std::atoi(unit);
    return 0;
}

}  // namespace

// The station address: the locally administered one unless none is set.
int umacStationAddress(uint8_t* out) {
    // A read answers the stored length: the key holds the address in use, the LAA once set.
    if (dmGetStruct(cKeyMacAddress, out, 6, 0) == 6 && std::memcmp(out, kNoLaa, 6) != 0)
        return 0;
    kkprintf("umacEndLoad: No LAA Set, using Factory Address.\n");
    // The factory address goes into the buffer that the key read may already have filled, for
    // instance with 0xFF bytes, so callers may use the contents only when the result is 0.
    if (mfginfoGetMacAddr(out) != 0) {
        kkprintf("umacEndLoad: sysGetMacAddr failed.\n");
        return -1;
    }
    return 0;
}

namespace {

// The ASIC's part of the MAC: out of reset, clocked, its interrupt sources routed to the PCI
// line, the PCI interface acknowledged and its interrupt output on.
void asicInit(UmacDrvCtrl* d) {
    cfgWr(d, kCfgWord3, cfgRd(d, kCfgWord3) & ~kCfg3Reset);
    cfgWr(d, kCfgWord4, cfgRd(d, kCfgWord4) | kCfg4Clock);
    // A plain write, not a read-modify-write: it also drops kPciCtlIntOut, so the interrupt output
    // stays off while the sources are enabled and routed.
    pciWr(d, kPciControl, kPciCtlMasterRead | kPciCtlMasterWrite | kPciCtlBurst);
    intWr(d, kIntEnable, intRd(d, kIntEnable) | kSrcUmac);
    intWr(d, kIntRoute, intRd(d, kIntRoute) | kSrcUmac);
    // Writing back the bits just read acknowledges what was pending. It comes before the output is
    // switched on, so that an old event does not raise the line at once.
    pciWr(d, kPciStatus, pciRd(d, kPciStatus));
    pciWr(d, kPciControl, pciRd(d, kPciControl) | kPciCtlIntOut);
}

// Also the clean-up of a failed load, so it must cope with a record that has no rings, pool or
// semaphore yet. The LAN-port code holds a pointer to d->lp, inside the record, and has to let go
// of it before the delete.
void freeRecord(UmacDrvCtrl* d) {
    umacFreeMem(d);
    if (d->sem) semDelete(d->sem);
    netif::lanPortInstallDriver(netif::kDriverUmac, nullptr);
    delete d;
}

// On failure it returns null and leaves the record to the caller, which frees it. g_instance is
// set as the last step, so a load that fails part way does not block a later one.
END_OBJ* umacEndLoad(char* initString, UmacDrvCtrl* d) {
    if (g_instance) return nullptr;
    umacSetMacState(d, kMacLoading);
    asicInit(d);
    if (umacInitParse(d, initString) != 0) return nullptr;
    if (umacStationAddress(d->stationAddr) != 0) return nullptr;
    std::memcpy(d->previousAddr, d->stationAddr, 6);
    if (endObjInit(&d->end, d, kDeviceName, d->unit, &umacFuncTable, kDescription) != 0 ||
        endMib2Init(&d->end, M2_ifType_ethernet_csmacd, d->stationAddr, 6, kMtu, kSpeed) != 0)
        return nullptr;
    d->lp.end = &d->end;
    umacSetMacState(d, kMacLoaded);
    if (umacInitMem(d) != 0) {
        kkprintf("umacEndLoad: Interface UMAC lan initialization failure\n");
        return nullptr;
    }
    // Needs the memory from umacInitMem, as it purges both rings; a failed PHY self-test ends the
    // load here.
    if (umacRestartSetup(d) != 0) return nullptr;
    d->sem = semMCreate(0);
    endObjFlagSet(&d->end, kEndFlags);
    kkprintf("umacEndLoad: Done loading UMAC\n");
    g_instance = d;
    return &d->end;
}

// The handler is connected before the interrupt mask is opened, and started is set before either,
// so an early interrupt finds the record ready. umacGetJumpers must precede phyConfig, which acts
// on the linkSetting it stores. Clearing link lets the first detection count as a change on the
// polled PHY.
int umacStart(END_OBJ* end) {
    auto* d = reinterpret_cast<UmacDrvCtrl*>(end);
    d->link = false;
    d->started = true;
    if (ezjIntSet(d->vector, umacIsr, d) != 0) {
        kkprintf("umacStart: ezjIntSet ERROR!\n");
        d->started = false;
        return -1;
    }
    macWr(d, kMacIntMask, kIntAll);
    umacGetJumpers(d);
    phyConfig(d);
    return 0;
}

// The reverse of start: the MAC's interrupts and channels go off before the handler is removed.
// Rings and record stay until umacUnload.
int umacStop(END_OBJ* end) {
    auto* d = reinterpret_cast<UmacDrvCtrl*>(end);
    macWr(d, kMacIntMask, 0);
    macWr(d, kMacCommand, 0);
    d->started = false;
    if (ezjIntClear(d->vector, umacIsr, d) != 0) {
        kkprintf("umacStop: ezjIntClear ERROR!\n");
        return -1;
    }
    return 0;
}

// Call umacStop first, because the interrupt handler holds this record's address. The END object
// lies inside the record, so endObjectUnload has to run before freeRecord, and end is invalid
// afterwards.
int umacUnload(END_OBJ* end) {
    auto* d = reinterpret_cast<UmacDrvCtrl*>(end);
    kkprintf("umacUnload: Unloading UMAC....\n");
    endObjectUnload(end);
    if (g_instance == d) g_instance = nullptr;
    freeRecord(d);
    return 0;
}

}  // namespace

int umacMCastAddrAdd(END_OBJ* end, char* address) {
    if (etherMultiAdd(end, address) != 0) return -1;
    umacAddrFilterSet(reinterpret_cast<UmacDrvCtrl*>(end));
    return 0;
}

// The filter is set again as a whole instead of clearing one bit here, since several addresses can
// share a hash bit.
int umacMCastAddrDel(END_OBJ* end, char* address) {
    if (etherMultiDel(end, address) != 0) return -1;
    umacAddrFilterSet(reinterpret_cast<UmacDrvCtrl*>(end));
    return 0;
}

int umacMCastAddrGet(END_OBJ* end, MULTI_TABLE* table) { return etherMultiGet(end, table); }

}  // namespace zkmac

using namespace zkmac;

extern "C" END_OBJ* sysUmacEndLoad(char* initString, void*) {
    if (!initString) return nullptr;
    // A null result is not a failure here: the device table is asking for the name. The buffer
    // must hold 6 bytes, "zkmac" and its terminator.
    if (initString[0] == '\0') {
        std::strcpy(initString, kDeviceName);
        return nullptr;
    }
    int bus = 0, dev = 0, fn = 0;
    if (pciFindDevice(zkasic::kVendorId, zkasic::kDeviceId, 0, &bus, &dev, &fn) != 0) {
        kkprintf("sysPciInit: ezjPciFind: Device NOT found!!! - Aborting...\n");
        return nullptr;
    }
    // The braces give each field its default, null pointers included, which lets freeRecord run
    // however far the load came.
    auto* d = new (std::nothrow) UmacDrvCtrl{};
    if (!d) {
        kkprintf("\n*****Not able to allocate memory for UMACEND_DEVICE structure ****  \n");
        return nullptr;
    }
    d->bar0 = pciGetBaseAddress(bus, 0);
    d->bar1 = pciGetBaseAddress(bus, 1);
    d->intBase = d->bar1 + kIntBlock;
    d->macBase = d->bar1 + kMacBlock;
    d->vector = pciGetVector(bus);
    // The MAC masters the bus for its rings: memory space and bus master on.
    uint16_t command = 0;
    // Read first, so that command bits already set are kept.
    pciConfigInWord(bus, dev, fn, kPciCommand, &command);
    pciConfigOutWord(bus, dev, fn, kPciCommand, command | kPciMemory | kPciBusMaster);
    d->lp.jackType = netif::kJackRj45;
    d->lp.portConfig = 1;
    d->lp.restart = fpDriverRestartUmac;
    d->lp.owner = d;
    // Installed before umacEndLoad, which publishes kMacLoading as one of its first steps.
    netif::lanPortInstallDriver(netif::kDriverUmac, &d->lp);
    kkprintf("\n*****sysUmacEndLoad: BAR0 = (0x%x), BAR1 = (0x%x), IRQNUM = (0x%x), "
             "UmacBaseAddr = (0x%x) \n",
             unsigned(d->bar0), unsigned(d->bar1), unsigned(d->vector), unsigned(d->macBase));
    END_OBJ* end = umacEndLoad(initString, d);
    if (!end) {
        kkprintf("UmacEndLoad: Failed to load driver\n");
        freeRecord(d);
    }
    return end;
}
