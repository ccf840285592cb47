// The publisher's keys, their globals and accessors.
#include <atomic>
#include <cstring>

#include "config/dm/dm.h"
#include "services/pellbox/pellbox_private.h"
#include "config/keys/lan_port_keys.h"
#include "config/keys/pellbox_keys.h"

namespace pellbox {

char gUdrPeriphModel[kStringRoom];
char gUdrPeriphManufacturer[kStringRoom];
uint32_t gUdrPeriphSupportedLang;
uint32_t gUdrPeriphCapabilities;
uint32_t gUdrSysEWSProxyPort;
uint32_t gUdrInterfaceState = kInitialInterfaceState;
uint32_t gUdrFpStateToggle;
uint32_t gUdrInterfaceInfoChange;
uint32_t gUdrInterfaceModeCurrent;
uint32_t gUdrInterfaceModeConfigured;
UdrMacAddress gUdrInterfaceMacAddress;
UdrMacAddress gUdrInterfaceDefaultMacAddress;
uint32_t gUdrSnmpSetCommunitySource;

namespace {

// The setters that write other keys only record the value while their key is being made.
std::atomic<bool> g_created{false};

constexpr uint8_t kLocalUnicastMask = 0x03, kLocalUnicast = 0x02;

int getProxyPort(void*, void* buffer, uint32_t, uint32_t length, uint32_t) {
    if (!buffer || length < sizeof(uint32_t)) return -1;
    uint32_t v = 0;
    if (dmGetUint32(UDR_SRC_EWS_PROXY_PORT, &v, 0) < 0) v = 0;
    gUdrSysEWSProxyPort = v;
    memcpy(buffer, &v, sizeof v);
    return 0;
}

int getModeCurrent(void*, void* buffer, uint32_t, uint32_t length, uint32_t) {
    if (!buffer || length < sizeof(uint32_t)) return -1;
    uint32_t mode = 0;
    uint32_t v = dmGetUint32(cKeyLanLinkModeCurrent, &mode, 0) < 0 ? 0 : pellboxMapCurrentMode(mode);
    memcpy(buffer, &v, sizeof v);
    return 0;
}

int setModeConfigured(void*, void* buffer, uint32_t, uint32_t length, uint32_t) {
    if (!buffer || length < sizeof(uint32_t)) return -1;
    memcpy(&gUdrInterfaceModeConfigured, buffer, sizeof(uint32_t));
    if (g_created) dmSetUint32(cKeyLanLinkModeConfigured,
                               pellboxMapPublishedToConfigured(gUdrInterfaceModeConfigured), 0);
    return 0;
}

int setMac(void*, void* buffer, uint32_t, uint32_t length, uint32_t) {
    if (!buffer || length < sizeof(UdrMacAddress)) return -1;
    memcpy(&gUdrInterfaceMacAddress, buffer, sizeof(UdrMacAddress));
    if (g_created) dmSetStruct(cKeyMacAddress, gUdrInterfaceMacAddress.bytes, UDR_MAC_BYTES, 0);
    return 0;
}

int validateMac(uint32_t, const void* value) {
    if (!g_created) return 0;
    UdrMacAddress a;
    memcpy(&a, value, sizeof a);
    return a.length == UDR_MAC_BYTES && (a.bytes[0] & kLocalUnicastMask) == kLocalUnicast ? 0 : -1;
}

struct NumberKey {
    uint32_t key;
    uint32_t* storage;
    DmAccessFn get, set;
};

}  // namespace

int createKeys() {
    int rc = 0;
    auto check = [&rc](int r) {
        if (r != 0) rc = -1;
    };
    check(dmCreateString(UDR_KEY_PERIPH_MODEL, dmGetDefault, dmSetDefault, nullptr, "",
                         kStringRoom, gUdrPeriphModel, 1));
    check(dmCreateString(UDR_KEY_PERIPH_MANUFACTURER, dmGetDefault, dmSetDefault, nullptr, "",
                         kStringRoom, gUdrPeriphManufacturer, 1));
    const NumberKey numbers[] = {
        {UDR_KEY_PERIPH_SUPPORTED_LANG, &gUdrPeriphSupportedLang, dmGetDefault, dmSetDefault},
        {UDR_KEY_PERIPH_CAPABILITIES, &gUdrPeriphCapabilities, dmGetDefault, dmSetDefault},
        {UDR_KEY_EWS_PROXY_PORT, &gUdrSysEWSProxyPort, getProxyPort, dmSetDefault},
        {pellKeyInterfaceState, &gUdrInterfaceState, dmGetDefault, dmSetDefault},
        {pellKeyFpStateToggle, &gUdrFpStateToggle, dmGetDefault, dmSetDefault},
        {UDR_KEY_INTERFACE_INFO_CHANGE, &gUdrInterfaceInfoChange, dmGetDefault, dmSetDefault},
        {UDR_KEY_INTERFACE_MODE_CURRENT, &gUdrInterfaceModeCurrent, getModeCurrent, dmSetDefault},
        {UDR_KEY_INTERFACE_MODE_CONFIGURED, &gUdrInterfaceModeConfigured, dmGetDefault,
         setModeConfigured},
        {UDR_KEY_SNMP_SET_COMMUNITY_SOURCE, &gUdrSnmpSetCommunitySource, dmGetDefault,
         dmSetDefault},
    };
    for (const NumberKey& k : numbers)
        check(dmCreateUint32(k.key, k.get, k.set, nullptr, *k.storage, k.storage, 1));
    UdrMacAddress none{};
    check(dmCreateStruct(UDR_KEY_INTERFACE_MAC, dmGetDefault, setMac, validateMac, &none,
                         sizeof none, &gUdrInterfaceMacAddress, 1));
    UdrMacAddress factory{UDR_MAC_BYTES, {}};
    if (dmGetStruct(cKeyLanFactoryMac, factory.bytes, UDR_MAC_BYTES, 0) < 0) factory.length = 0;
    check(dmCreateStruct(UDR_KEY_INTERFACE_DEFAULT_MAC, dmGetDefault, dmSetDefault, nullptr,
                         &factory, sizeof factory, &gUdrInterfaceDefaultMacAddress, 1));
    g_created = true;
    return rc;
}

}  // namespace pellbox
