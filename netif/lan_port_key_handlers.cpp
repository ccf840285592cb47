// The data-manager keys of the LAN port: network type, MAC state and warning code, the port
// count, the device name and unit the stack's interface is named after, the factory address
// and the station address in use (the locally administered address, 0x900C0000). The
// counters and link settings come with the Ethernet driver.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/ciphers/ciphers.h"
#include "config/dm/dm.h"
#include "netif/lan_port.h"
#include "platform/ezj/ezj.h"
#include "platform/storage/storage.h"
#include "config/keys/lan_port_keys.h"

namespace netif {
namespace {

constexpr uint32_t kNetworkTypeEthernet = 3;
constexpr uint32_t kDeviceNameRoom = 8;   // at most 7 characters and the terminator
constexpr uint32_t kPorts = 1;

std::atomic<uint32_t> g_macState{0};
std::atomic<uint32_t> g_warning{0};
std::atomic<bool> g_created{false};

// Six 0xFF bytes: no locally administered address, the factory address is in use.
constexpr uint8_t kLaaEmpty[kMacBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
uint8_t fpDmMacAddr[kMacBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Writes before the key exists restore the stored address: the identity the stored password
// was enciphered under. Only later writes change the card's identity.
std::atomic<bool> g_laaCreated{false};

int putWord(void* buffer, uint32_t length, uint32_t value) {
    if (!buffer || length < sizeof value) return -1;
    std::memcpy(buffer, &value, sizeof value);
    return 0;
}

int getNetworkType(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    return putWord(b, l, kNetworkTypeEthernet);
}
// The MAC state and warning code keys keep their word in the atomic given as context.
int getWord(void* context, void* b, uint32_t, uint32_t l, uint32_t) {
    return putWord(b, l, static_cast<std::atomic<uint32_t>*>(context)->load());
}
int setWord(void* context, void* b, uint32_t, uint32_t l, uint32_t) {
    if (!b || l < sizeof(uint32_t)) return -1;
    uint32_t v;
    std::memcpy(&v, b, sizeof v);
    static_cast<std::atomic<uint32_t>*>(context)->store(v);
    return 0;
}
int getPortCount(void*, void* b, uint32_t, uint32_t l, uint32_t) { return putWord(b, l, kPorts); }
int getDeviceName(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    if (!b || l == 0) return -1;
    std::snprintf(static_cast<char*>(b), l, "%s", kLanDeviceName);
    return 0;
}
int getDeviceUnit(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    return putWord(b, l, kLanDeviceUnit);
}
int getZero(void*, void* b, uint32_t, uint32_t l, uint32_t) { return putWord(b, l, 0); }
int getFactoryMac(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    if (!b || l < kMacBytes) return -1;
    uint8_t mac[kMacBytes];
    if (mfginfoGetMacAddr(mac) != 0) {
        errno = S_dm_GET_FAILED;
        return -1;
    }
    std::memcpy(b, mac, kMacBytes);
    return 0;
}

// The address in use: the stored one, or the factory address while none is stored.
int getFpLaaMacAddress(void*, void* b, uint32_t, uint32_t l, uint32_t) {
    if (!b || l != kMacBytes) {
        errno = S_dm_TOO_LONG;
        return -1;
    }
    if (std::memcmp(fpDmMacAddr, kLaaEmpty, kMacBytes) == 0) {
        uint8_t factory[kMacBytes];
        if (mfginfoGetMacAddr(factory) != 0) {
            errno = S_dm_GET_FAILED;
            return -1;
        }
        std::memcpy(fpDmMacAddr, factory, kMacBytes);
    }
    std::memcpy(b, fpDmMacAddr, kMacBytes);
    return 0;
}

int setFpLaaMacAddress(void* context, void* b, uint32_t key, uint32_t l, uint32_t index) {
    if (!b || l != kMacBytes) {
        errno = S_dm_TOO_LONG;
        return -1;
    }
    uint8_t previous[kMacBytes];
    const bool known = getFpLaaMacAddress(context, previous, key, kMacBytes, index) == 0;
    std::memcpy(fpDmMacAddr, b, kMacBytes);
    // The stored password's key depends on the address in use: encipher it again under the
    // new one while the old one is still known.
    uint8_t now[kMacBytes];
    if (g_laaCreated.load() && known &&
        getFpLaaMacAddress(context, now, key, kMacBytes, index) == 0 &&
        std::memcmp(previous, now, kMacBytes) != 0 && eplIdentityChanged(previous) < 0)
        kkprintf("setFpLaaMacAddress: the stored password could not follow the new address\n");
    return 0;
}

// Locally administered (bit 1 of the first byte set) and individual (bit 0 clear), or none.
int validateFpLaaMacAddress(uint32_t, const void* value) {
    const auto* mac = static_cast<const uint8_t*>(value);
    if (std::memcmp(mac, kLaaEmpty, kMacBytes) == 0) return 0;
    return (mac[0] & 0x3) == 0x2 ? 0 : -1;
}

}  // namespace

void lanPortSetMacState(uint32_t state) { g_macState = state; }

int lanPortCreateKeys() {
    if (g_created.exchange(true)) return 0;
    static const uint8_t kNoMac[kMacBytes] = {};
    int bad = 0;
    bad |= dmCreateUint32(cKeyLanNetworkType, getNetworkType, nullptr, nullptr, 0, nullptr, 1);
    bad |= dmCreateUint32(cKeyLanWarningCode, getWord, setWord, nullptr, 0, &g_warning, 1);
    bad |= dmCreateUint32(cKeyLanMacState, getWord, setWord, nullptr, 0, &g_macState, 1);
    bad |= dmCreateUint32(cKeyLanPortCount, getPortCount, nullptr, nullptr, 0, nullptr, 1);
    bad |= dmCreateString(cKeyLanDeviceName, getDeviceName, nullptr, nullptr, "", kDeviceNameRoom,
                          nullptr, kPorts);
    bad |= dmCreateUint32(cKeyLanDeviceUnit, getDeviceUnit, nullptr, nullptr, 0, nullptr, kPorts);
    bad |= dmCreateStruct(cKeyLanFactoryMac, getFactoryMac, nullptr, nullptr, kNoMac, kMacBytes,
                          nullptr, kPorts);
    bad |= dmCreateUint32(cKeyLanMacConfigStatus, getZero, nullptr, nullptr, 0, nullptr, kPorts);
    bad |= dmCreateStruct(cKeyMacAddress, getFpLaaMacAddress, setFpLaaMacAddress,
                          validateFpLaaMacAddress, kLaaEmpty, kMacBytes, nullptr, 1);
    g_laaCreated = true;
    if (bad) kkprintf("createFpDmObjects: a LAN-port key could not be created\n");
    return bad ? -1 : 0;
}

}  // namespace netif
