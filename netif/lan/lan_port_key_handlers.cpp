// The start-up keys of the LAN port (network type, MAC state, warning code) and the per-port
// keys: identity of each loaded device and its MIB-II counters, read from its END object.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "netif/lan/lan_port.h"
#include "netif/lan/lan_port_tables.h"
#include "platform/ezj/ezj.h"
#include "stack/mux/mux.h"
#include "platform/storage/storage.h"

namespace netif {
namespace {

constexpr uint32_t kNetworkTypeEthernet = 3;
constexpr uint32_t kDeviceNameRoom = 8;   // at most 7 characters and the terminator

// The record the start-up keys read: the driver being loaded, or loaded.
LanPortDriver& current() { return *lanPortDriver(installedDriverIndex); }

// Ethernet, unless the host plays a board of another network type (its setting, 12 wireless).
int getNetworkType(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    const char* board = ezjSetting("board.network_type");
    return putWord(b, l, board ? uint32_t(strtoul(board, nullptr, 0)) : kNetworkTypeEthernet);
}
int getWarning(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    return putWord(b, l, current().warning.load());
}
int setWarning(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    uint32_t v;
    if (takeWord(b, l, &v) != 0) return -1;
    current().warning = v;
    return 0;
}
int getMacState(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    return putWord(b, l, current().macState.load());
}
int setMacState(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    uint32_t v;
    if (takeWord(b, l, &v) != 0) return -1;
    current().macState = v;
    // With 802.1X off, a link that came up is authorised at once.
    if (v == kMacLinkUp) lanPortReleaseLater(&current());
    return 0;
}

}  // namespace

// Through the key first: its setter stores the state into the installed record and tells the
// subscribers, which a value already in the record would hide as "unchanged". Only a record
// the setter does not reach (no key, or a driver still loading before its record is
// installed) takes the state directly. A record the setter reached is never written again
// here: the release of a link that came up may already have moved it on to online from the
// network task, and a second store of the older state would keep the port shut.
void lanPortSetMacState(LanPortDriver* record, uint32_t state) {
    const bool installed = record && &current() == record;
    if ((dmSetUint32(cKeyLanMacState, state, 0) < 0 || !installed) && record)
        record->macState.store(state);
}

namespace {

// ---- per-port keys: the element index is the port's slot in the cookie array ----
void* endOf(uint32_t index) {
    void** cookie = static_cast<void**>(fpPortCookie(index));
    return cookie ? *cookie : nullptr;
}

int getPortCount(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    return putWord(b, l, fpPortCount());
}
int getDeviceName(void*, void* b, uint32_t, uint32_t l, uint32_t index) {
    if (!b || l == 0) return -1;
    void* end = endOf(index);
    const char* name = end ? endDeviceName(end) : nullptr;
    std::snprintf(static_cast<char*>(b), l < kDeviceNameRoom ? l : kDeviceNameRoom, "%s",
                  name ? name : "");
    return 0;
}
int getDeviceUnit(void*, void* b, uint32_t, uint32_t l, uint32_t index) {
    void* end = endOf(index);
    return putWord(b, l, end ? endUnit(end) : 0);
}
int getFactoryMac(void* context, void* b, uint32_t, uint32_t l, uint32_t) {
    if (!b || l < kMacBytes) return -1;
    if (getFpEnetMACAddress(context, b) != 0) {
        errno = S_dm_GET_FAILED;
        return -1;
    }
    return 0;
}
int getEndObject(void*, void* b, uint32_t, uint32_t l, uint32_t index) {
    return putWord(b, l, uint32_t(reinterpret_cast<uintptr_t>(endOf(index))));
}
int getZero(void*, void* b, uint32_t, uint32_t l, uint32_t) { return putWord(b, l, 0); }

// One MIB-II counter (or a sum of two) of the port's interface table; 0 without a port.
template <uint32_t PortMib::*A, uint32_t PortMib::*B = nullptr>
int getMib(void*, void* b, uint32_t, uint32_t l, uint32_t index) {
    PortMib m{};
    void* end = endOf(index);
    if (end) endMib(end, &m);
    uint32_t v = m.*A;
    if constexpr (B != nullptr) v += m.*B;
    return putWord(b, l, v);
}

// The statistics record the driver's statistics request fills, shared by the four keys that
// read words past the driver's block.
std::mutex g_scratchLock;
uint32_t* g_scratch = nullptr;

template <int Word>
int getScratchWord(void*, void* b, uint32_t, uint32_t l, uint32_t index) {
    uint32_t v = 0;
    {
        std::lock_guard<std::mutex> lock(g_scratchLock);
        if (g_scratch) {
            if (portIoctl(fpPortCookie(index), EIOCGSTATS, g_scratch) != 0) g_scratch[0] = 0;
            v = g_scratch[Word];
        }
    }
    return putWord(b, l, v);
}

int getMulticastList(void*, void* b, uint32_t, uint32_t l, uint32_t index) {
    if (!b) return -1;
    uint8_t list[kMaxMulticast * kMacBytes] = {};
    void* end = endOf(index);
    if (end) endMulticastList(end, list, kMaxMulticast);
    std::memcpy(b, list, l < sizeof list ? l : sizeof list);
    return 0;
}
int getMulticastCount(void*, void* b, uint32_t, uint32_t l, uint32_t index) {
    void* end = endOf(index);
    return putWord(b, l, end ? uint32_t(endMulticastList(end, nullptr, 0)) : 0);
}

const KeyRow kStartupKeys[] = {
    {cKeyLanNetworkType, 4, getNetworkType, nullptr, nullptr, kKeyWord},
    {cKeyLanWarningCode, 4, getWarning, setWarning, nullptr, kKeyWord},
    {cKeyLanMacState, 4, getMacState, setMacState, nullptr, kKeyWord},
    {0, 0, nullptr, nullptr, nullptr, 0},
};

const KeyRow kPortKeys[] = {
    {cKeyLanDeviceName, kDeviceNameRoom, getDeviceName, nullptr, nullptr, kKeyString},
    {cKeyLanDeviceUnit, 4, getDeviceUnit, nullptr, nullptr, kKeyWord},
    {cKeyLanFactoryMac, kMacBytes, getFactoryMac, nullptr, nullptr, kKeyStruct},
    {cKeyLanEndObject, 4, getEndObject, nullptr, nullptr, kKeyWord},
    {cKeyLanMacConfigStatus, 4, getZero, nullptr, nullptr, kKeyWord},
    {cKeyLanInOctets, 4, getMib<&PortMib::inOctets>, nullptr, nullptr, kKeyWord},
    {cKeyLanInPkts, 4, getMib<&PortMib::inUcast, &PortMib::inNUcast>, nullptr, nullptr, kKeyWord},
    {cKeyLanInUcastPkts, 4, getMib<&PortMib::inUcast>, nullptr, nullptr, kKeyWord},
    {cKeyLanInNUcastPkts, 4, getMib<&PortMib::inNUcast>, nullptr, nullptr, kKeyWord},
    {cKeyLanInErrors, 4, getMib<&PortMib::inErrors>, nullptr, nullptr, kKeyWord},
    {cKeyLanInLengthErrors, 4, getScratchWord<48>, nullptr, nullptr, kKeyWord},
    {cKeyLanInDiscards, 4, getMib<&PortMib::inDiscards>, nullptr, nullptr, kKeyWord},
    {cKeyLanInOverruns, 4, getScratchWord<45>, nullptr, nullptr, kKeyWord},
    {cKeyLanInUnknownProtos, 4, getMib<&PortMib::inUnknownProtos>, nullptr, nullptr, kKeyWord},
    {cKeyLanOutOctets, 4, getMib<&PortMib::outOctets>, nullptr, nullptr, kKeyWord},
    {cKeyLanOutPkts, 4, getMib<&PortMib::outUcast, &PortMib::outNUcast>, nullptr, nullptr,
     kKeyWord},
    {cKeyLanOutUcastPkts, 4, getMib<&PortMib::outUcast>, nullptr, nullptr, kKeyWord},
    {cKeyLanOutNUcastPkts, 4, getMib<&PortMib::outNUcast>, nullptr, nullptr, kKeyWord},
    {cKeyLanOutErrors, 4, getMib<&PortMib::outErrors>, nullptr, nullptr, kKeyWord},
    {cKeyLanOutUnderruns, 4, getScratchWord<38>, nullptr, nullptr, kKeyWord},
    {cKeyLanOutNoResources, 4, getScratchWord<43>, nullptr, nullptr, kKeyWord},
    {cKeyLanMulticastList, kMaxMulticast * kMacBytes, getMulticastList, nullptr, nullptr,
     kKeyStruct},
    {cKeyLanMulticastCount, 4, getMulticastCount, nullptr, nullptr, kKeyWord},
    {0, 0, nullptr, nullptr, nullptr, 0},
};

std::once_flag g_portKeysOnce;

}  // namespace

int putWord(void* buffer, uint32_t length, uint32_t value) {
    if (!buffer || length < sizeof value) return -1;
    std::memcpy(buffer, &value, sizeof value);
    return 0;
}

int takeWord(const void* buffer, uint32_t length, uint32_t* value) {
    if (!buffer || length < sizeof *value) return -1;
    std::memcpy(value, buffer, sizeof *value);
    return 0;
}

int createKeyTable(const KeyRow* table, uint32_t count, const char* who) {
    int bad = 0;
    static const uint8_t kZeros[kMaxMulticast * kMacBytes] = {};
    for (const KeyRow* r = table; r->key; ++r) {
        int rc;
        switch (r->type) {
        case kKeyWord:
            rc = dmCreateUint32(r->key, r->get, r->set, r->validate, r->initialWord, nullptr,
                                count);
            break;
        case kKeyStruct:
            rc = dmCreateStruct(r->key, r->get, r->set, r->validate,
                                r->initialBytes ? r->initialBytes : kZeros, r->size, nullptr,
                                count);
            break;
        case kKeyString:
            rc = dmCreateString(r->key, r->get, r->set, r->validate, "", r->size, nullptr, count);
            break;
        default:
            kkprintf("%s: Cannot create key (0x%x), Unknown Data Type 0x%x\n", who,
                     unsigned(r->key), unsigned(r->type));
            continue;
        }
        if (rc != 0) {
            kkprintf("%s: Cannot create key (0x%x)\n", who, unsigned(r->key));
            bad = -1;
        }
    }
    return bad;
}

int getFpEnetMACAddress(void*, void* buffer) {
    return buffer && mfginfoGetMacAddr(buffer) == 0 ? 0 : -1;
}

int createFpDmStartupObjects(uint32_t count) {
    return createKeyTable(kStartupKeys, count, "createFpDmStartupObjects");
}

int createFpDmObjects(uint32_t count) {
    int rc = 0;
    std::call_once(g_portKeysOnce, [&] {
        {
            std::lock_guard<std::mutex> lock(g_scratchLock);
            g_scratch = new uint32_t[kStatScratchWords]();
        }
        rc |= dmCreateUint32(cKeyLanPortCount, getPortCount, nullptr, nullptr, 0, nullptr, 1);
        rc |= createKeyTable(kPortKeys, count ? count : 1, "createFpDmObjects");
    });
    return rc ? -1 : 0;
}

}  // namespace netif
