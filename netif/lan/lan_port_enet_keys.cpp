// The Ethernet keys of the LAN port over the loaded driver's record: the locally administered
// address, the restart count, MAU, jack and PHY, the Ethernet counters of the statistics block,
// and the link setting the user chooses (sent to the driver as its link word).
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "config/ciphers/ciphers.h"
#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "netif/lan/lan_port.h"
#include "netif/lan/lan_port_tables.h"
#include "platform/ezj/ezj.h"
#include "stack/mux/mux.h"

namespace netif {
namespace {

// Six 0xFF bytes: no locally administered address, the factory address is in use.
constexpr uint8_t kLaaEmpty[kMacBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t kRestartCountUnchanged = 34;
constexpr uint32_t kPhyPart5220A = 0x1E, kPhyPart5220B = 0x21;

// The LAA as last written; it keeps the "none" marker, so that the stored value tells "none"
// apart from an address, while reads answer the address in use.
std::mutex g_laaLock;
uint8_t fpDmMacAddr[kMacBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Writes before the key exists restore the stored address: the identity the stored password
// was enciphered under. Only later writes change the card's identity.
std::atomic<bool> g_laaCreated{false};

// The record the Ethernet keys read: the loaded driver's (one port).
LanPortDriver& driver() { return *lanPortDriver(installedDriverIndex); }

bool isEmpty(const uint8_t* mac) { return std::memcmp(mac, kLaaEmpty, kMacBytes) == 0; }

int getFpLaaMacAddress(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    if (!b || l != kMacBytes) {
        errno = S_dm_TOO_LONG;
        return -1;
    }
    uint8_t mac[kMacBytes];
    if (lanPortStationAddress(mac) != 0) {
        errno = S_dm_GET_FAILED;
        return -1;
    }
    std::memcpy(b, mac, kMacBytes);
    return 0;
}

int setFpLaaMacAddress(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    if (!b || l != kMacBytes) {
        errno = S_dm_TOO_LONG;
        return -1;
    }
    uint8_t previous[kMacBytes], now[kMacBytes];
    const bool known = lanPortStationAddress(previous) == 0;
    {
        std::lock_guard<std::mutex> lock(g_laaLock);
        std::memcpy(fpDmMacAddr, b, kMacBytes);
    }
    if (lanPortStationAddress(now) != 0) {
        errno = S_dm_GET_FAILED;
        return -1;
    }
    // The loaded driver and its END object take the address in use; the chip takes it at the
    // next driver restart, whose set-up reads this key.
    LanPortDriver& d = driver();
    if (d.end) {
        d.setStation(now);
        endSetLinkAddress(d.end, now);
    }
    // The stored password's key depends on the address in use: encipher it again under the
    // new one while the old one is still known.
    if (g_laaCreated.load() && known && std::memcmp(previous, now, kMacBytes) != 0 &&
        eplIdentityChanged(previous) < 0)
        kkprintf("setFpLaaMacAddress: the stored password could not follow the new address\n");
    return 0;
}

// Locally administered (bit 1 of the first byte set) and individual (bit 0 clear: a group
// address is no station address), or none.
int validateFpLaaMacAddress(uint32_t, const void* value) {
    const auto* mac = static_cast<const uint8_t*>(value);
    if (isEmpty(mac)) return 0;
    return (mac[0] & 0x3) == 0x2 ? 0 : -1;
}

int getRestartCount(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    return putWord(b, l, driver().lanPortRestarts.load());
}
int setRestartCount(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    uint32_t v;
    if (takeWord(b, l, &v) != 0) return -1;
    if (v != kRestartCountUnchanged) driver().lanPortRestarts.fetch_add(1);
    return 0;
}

template <std::atomic<uint16_t> LanPortDriver::*F>
int getDriverHalf(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    return putWord(b, l, (driver().*F).load());
}
int getPortConfig(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    return putWord(b, l, driver().portConfig.load());
}
int getPhyPart(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    const uint16_t part = driver().phyPart.load();
    return putWord(b, l, part == kPhyPart5220A ? 2 : part == kPhyPart5220B ? 1 : 0);
}
template <StatWord W>
int getStat(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    return putWord(b, l, driver().stats[W].load(std::memory_order_relaxed));
}
int getZero(void*, void* b, uint32_t, uint32_t l, uint32_t) { return putWord(b, l, 0); }

// ---- link setting ----
std::atomic<uint32_t> g_autoNeg{1}, g_speed{0}, g_duplex{0}, g_linkKey{1};

// The link word to the port: auto-negotiation << 12 | duplex << 8 | speed << 4.
void sendLinkWord(uint32_t index) {
    void* cookie = fpPortCookie(index);
    if (!cookie) return;
    uint32_t word = (g_autoNeg.load() << 12) | (g_duplex.load() << 8) | (g_speed.load() << 4);
    portIoctl(cookie, EIOCSLINK, &word);
}

template <std::atomic<uint32_t>* Switch>
int getSwitch(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    return putWord(b, l, Switch->load());
}
// Any value of 2 or more is stored as 1.
template <std::atomic<uint32_t>* Switch>
int setSwitch(void*, void* b, uint32_t, uint32_t l, uint32_t index) {
    uint32_t v;
    if (takeWord(b, l, &v) != 0) return -1;
    Switch->store(v >= 1 ? 1 : 0);
    sendLinkWord(index);
    return 0;
}

// 2 = 10 Mb/s half, 3 = 10 full, 4 = 100 half, 5 = 100 full; 1 and any other value: auto.
int setFpJpKey(void*, void* b, uint32_t, uint32_t l, uint32_t index) {
    uint32_t v;
    if (takeWord(b, l, &v) != 0) return -1;
    if (v < 2 || v > 5) v = 1;
    g_linkKey = v;
    g_autoNeg = v == 1 ? 1 : 0;
    g_speed = v == 1 || v >= 4 ? 1 : 0;
    g_duplex = v == 3 || v == 5 ? 1 : 0;
    sendLinkWord(index);
    return 0;
}
int validateFpJpKey(uint32_t, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    if (v >= 1 && v <= 5) return 0;
    errno = S_dm_BAD_VALUE;
    return -1;
}

// Reads succeed and leave the caller's value as it was.
int getLoopback(void*, void*, uint32_t, uint32_t, uint32_t) { return 0; }
int setFpLoopback(void*, void* b, uint32_t, uint32_t l, uint32_t index) {
    uint32_t v;
    if (takeWord(b, l, &v) != 0) return -1;
    uint32_t byte = v & 0xFF;
    if (void* cookie = fpPortCookie(index)) portIoctl(cookie, EIOCSLOOPBACK, &byte);
    return 0;
}

const KeyRow kEnetKeys[] = {
    {cKeyMacAddress, kMacBytes, getFpLaaMacAddress, setFpLaaMacAddress, validateFpLaaMacAddress,
     kKeyStruct, 0, kLaaEmpty},
    {cKeyLanChanged, 4, getRestartCount, setRestartCount, nullptr, kKeyWord,
     kRestartCountUnchanged},
    {cKeyLanMauType, 4, getDriverHalf<&LanPortDriver::mauType>, nullptr, nullptr, kKeyWord},
    {cKeyLanPhyPart, 4, getPhyPart, nullptr, nullptr, kKeyWord},
    {cKeyLanJackType, 4, getDriverHalf<&LanPortDriver::jackType>, nullptr, nullptr, kKeyWord},
    {cKeyLanLinkModeCurrent, 4, getPortConfig, nullptr, nullptr, kKeyWord},
    {cKeyLanFcsErrors, 4, getStat<kStatCrcErrors>, nullptr, nullptr, kKeyWord},
    {cKeyLanAlignmentErrors, 4, getStat<kStatAlignErrors>, nullptr, nullptr, kKeyWord},
    // Framing errors are reported as alignment errors.
    {cKeyLanFrameTooLongs, 4, getStat<kStatAlignErrors>, nullptr, nullptr, kKeyWord},
    {cKeyLanSqeTestErrors, 4, getZero, nullptr, nullptr, kKeyWord},
    {cKeyLanDribbleBits, 4, getZero, nullptr, nullptr, kKeyWord},
    {cKeyLanExcessCollisions, 4, getStat<kStatExcessCollisions>, nullptr, nullptr, kKeyWord},
    {cKeyLanCollisions, 4, getStat<kStatCollisions>, nullptr, nullptr, kKeyWord},
    {cKeyLanSingleCollisions, 4, getStat<kStatOneCollision>, nullptr, nullptr, kKeyWord},
    {cKeyLanMultipleCollisions, 4, getStat<kStatMultiCollision>, nullptr, nullptr, kKeyWord},
    {cKeyLanCollisionsAgain, 4, getStat<kStatCollisions>, nullptr, nullptr, kKeyWord},
    {cKeyLanLateCollisions, 4, getStat<kStatLateCollisions>, nullptr, nullptr, kKeyWord},
    // Excessive-collision aborts are reported as infinite deferrals.
    {cKeyLanDeferrals, 4, getStat<kStatExcessCollisions>, nullptr, nullptr, kKeyWord},
    {cKeyLanCarrierSense, 4, getStat<kStatLostCarrier>, nullptr, nullptr, kKeyWord},
    {cKeyLanAutoNegStatus, 4, getDriverHalf<&LanPortDriver::autoNegStatus>, nullptr, nullptr,
     kKeyWord},
    {cKeyLanAutoNeg, 4, getSwitch<&g_autoNeg>, setSwitch<&g_autoNeg>, nullptr, kKeyWord, 1},
    {cKeyLanSpeed, 4, getSwitch<&g_speed>, setSwitch<&g_speed>, nullptr, kKeyWord, 0},
    {cKeyLanDuplex, 4, getSwitch<&g_duplex>, setSwitch<&g_duplex>, nullptr, kKeyWord, 0},
    {cKeyLanLinkModeConfigured, 4, getSwitch<&g_linkKey>, setFpJpKey, validateFpJpKey, kKeyWord,
     1},
    {cKeyLanLoopback, 4, getLoopback, setFpLoopback, nullptr, kKeyWord},
    {0, 0, nullptr, nullptr, nullptr, 0},
};

std::once_flag g_enetOnce;

}  // namespace

int lanPortStationAddress(uint8_t (&mac)[kMacBytes]) {
    {
        std::lock_guard<std::mutex> lock(g_laaLock);
        if (!isEmpty(fpDmMacAddr)) {
            std::memcpy(mac, fpDmMacAddr, kMacBytes);
            return 0;
        }
    }
    return getFpEnetMACAddress(nullptr, mac);
}

int createFpEnetDmObjects() {
    int rc = 0;
    std::call_once(g_enetOnce, [&] {
        // The store keeps the LAA as set ("none" stays "none"), not the address in use that a
        // read answers: a card given another factory address takes it at its next start.
        if (dmKeepWritten(cKeyMacAddress) != 0)
            kkprintf("createFpEnetDmObjects: the LAA is stored as read (0x%x)\n", unsigned(errno));
        rc = createKeyTable(kEnetKeys, 1, "createFpEnetDmObjects");
        g_laaCreated = true;
    });
    return rc;
}

}  // namespace netif
