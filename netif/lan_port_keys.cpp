// The data-manager keys of the LAN port: network type, MAC state and warning code, the port
// count, the device name and unit the stack's interface is named after, and the factory
// address. The counters and link settings come with the Ethernet driver.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "netif/lan_port.h"
#include "platform/ezj/ezj.h"
#include "platform/storage/storage.h"

namespace netif {
namespace {

constexpr uint32_t kKeyNetworkType = 0x080C0001, kKeyWarningCode = 0x080C0006,
                   kKeyMacState = 0x080C0004;
constexpr uint32_t kKeyPortCount = 0x080C0000, kKeyDeviceName = 0x180C0002,
                   kKeyDeviceUnit = 0x080C0003, kKeyFactoryMac = 0x100C0007,
                   kKeyMacConfigStatus = 0x080C0005;
constexpr uint32_t kNetworkTypeEthernet = 3;
constexpr uint32_t kDeviceNameRoom = 8;   // at most 7 characters and the terminator
constexpr uint32_t kPorts = 1;

std::atomic<uint32_t> g_macState{0};
std::atomic<uint32_t> g_warning{0};
std::atomic<bool> g_created{false};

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

}  // namespace

void lanPortSetMacState(uint32_t state) { g_macState = state; }

int lanPortCreateKeys() {
    if (g_created.exchange(true)) return 0;
    static const uint8_t kNoMac[kMacBytes] = {};
    int bad = 0;
    bad |= dmCreateUint32(kKeyNetworkType, getNetworkType, nullptr, nullptr, 0, nullptr, 1);
    bad |= dmCreateUint32(kKeyWarningCode, getWord, setWord, nullptr, 0, &g_warning, 1);
    bad |= dmCreateUint32(kKeyMacState, getWord, setWord, nullptr, 0, &g_macState, 1);
    bad |= dmCreateUint32(kKeyPortCount, getPortCount, nullptr, nullptr, 0, nullptr, 1);
    bad |= dmCreateString(kKeyDeviceName, getDeviceName, nullptr, nullptr, "", kDeviceNameRoom,
                          nullptr, kPorts);
    bad |= dmCreateUint32(kKeyDeviceUnit, getDeviceUnit, nullptr, nullptr, 0, nullptr, kPorts);
    bad |= dmCreateStruct(kKeyFactoryMac, getFactoryMac, nullptr, nullptr, kNoMac, kMacBytes,
                          nullptr, kPorts);
    bad |= dmCreateUint32(kKeyMacConfigStatus, getZero, nullptr, nullptr, 0, nullptr, kPorts);
    if (bad) kkprintf("createFpDmObjects: a LAN-port key could not be created\n");
    return bad ? -1 : 0;
}

}  // namespace netif
