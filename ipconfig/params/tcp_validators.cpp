// Checks of addresses, masks, domain names and passwords shared by the configuration paths.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/params/tcp_params.h"
#include "config/keys/printerlink_keys.h"

namespace tcpmgr {

uint32_t hostOrder(uint32_t value) {
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint32_t networkOrder(uint32_t value) {
    const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                          uint8_t(value)};
    uint32_t out;
    std::memcpy(&out, b, 4);
    return out;
}

uint32_t classMask(uint32_t a) {
    if ((a & 0x80000000u) == 0) return 0xff000000u;
    if ((a & 0xc0000000u) == 0x80000000u) return 0xffff0000u;
    if ((a & 0xe0000000u) == 0xc0000000u) return 0xffffff00u;
    return 0xffffffffu;
}

std::string dottedText(uint32_t networkOrderAddress) {
    const uint32_t a = hostOrder(networkOrderAddress);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff,
                  a & 0xff);
    return text;
}

}  // namespace tcpmgr

using tcpmgr::classMask;
using tcpmgr::hostOrder;

extern "C" {

int tcpMgrValidateIP2(uint32_t address, uint32_t mask, uint32_t gateway) {
    const uint32_t a = hostOrder(address), m = hostOrder(mask);
    if (a == 0xffffffffu || a == 0 || address == gateway) return 0;
    const uint32_t cm = classMask(a);
    if (cm == 0xffffffffu) return 0;
    const uint32_t hostPart = a & ~cm;
    if (hostPart == 0 || hostPart == ~cm) return 0;
    if (m != 0) {
        const uint32_t h = a & ~m;
        if (h == 0 || h == ~m) return 0;
    }
    return 1;
}

int tcpMgrValidateIPforAcl(uint32_t address, uint32_t mask) {
    const uint32_t a = hostOrder(address), m = hostOrder(mask);
    if (a == 0xffffffffu) return 0;
    const uint32_t cm = classMask(a);
    if (cm == 0xffffffffu || (a >> 24) == 127) return 0;
    if ((a | cm) == 0xffffffffu) return 0;   // the classful broadcast
    if (m == 0xffffffffu) return 1;
    return (a | m) == 0xffffffffu ? 0 : 1;
}

int tcpValidateIPforAcl(uint32_t address, uint32_t mask) {
    if (hostOrder(mask) != 0xffffffffu && mask != 0 && !tcpMgrValidateSubnetMask(mask)) return 0;
    return tcpMgrValidateIPforAcl(address, mask);
}

int tcpMgrValidateSubnetMask(uint32_t mask) {
    const uint32_t m = hostOrder(mask);
    if (m == 0) return 1;
    if (m == 0xffffffffu || (m & 0x80000000u) == 0) return 0;
    const uint32_t inverted = ~m;
    return (inverted & (inverted + 1)) == 0 ? 1 : 0;   // the ones run from the top
}

int tcpMgrValidateDomainName(const char* name) {
    if (!name || !*name) return 1;
    const char* label = name;
    for (const char* p = name;; ++p) {
        if (*p != '.' && *p != '\0') continue;
        const size_t n = size_t(p - label);
        if (n == 0 || n > 63) return 0;
        if (!std::isalnum(static_cast<unsigned char>(label[0])) ||
            !std::isalnum(static_cast<unsigned char>(label[n - 1])))
            return 0;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(label[i]);
            if (!std::isalnum(c) && c != '-' && c != '_') return 0;
        }
        if (*p == '\0') return 1;
        label = p + 1;
    }
}

int tcpMgrValidatePassword(const char* password) {
    if (!password) return 0;
    const size_t n = strnlen(password, 17);
    if (n > 16) return 0;
    for (size_t i = 0; i < n; ++i)
        if (!std::isprint(static_cast<unsigned char>(password[i]))) return 0;
    return 1;
}

void tcpMgrDefaultHostName(char* buffer, uint32_t size) {
    uint8_t mac[6] = {};
    if (dmGetStruct(0x900c0000u, mac, sizeof mac, 0) < 0) std::memset(mac, 0, sizeof mac);
    std::snprintf(buffer, size, "NQX%02x%02x%02x", mac[3], mac[4], mac[5]);
}

int autoConfiged(uint32_t c) {
    return (c & (TM_CFG_BOOTP | TM_CFG_DHCP | TM_CFG_RARP | TM_CFG_AUTOIP)) != 0 &&
           (c & ~uint32_t(TM_CFG_BOOTP | TM_CFG_DHCP | TM_CFG_RARP | TM_CFG_AUTOIP)) == 0;
}

int manualConfiged(uint32_t c) {
    constexpr uint32_t kManual = TM_CFG_TELNET | TM_CFG_WEB | TM_CFG_PANEL | TM_CFG_SNMP |
                                 TM_CFG_INTERNAL | TM_CFG_USER | TM_CFG_ARP_PING | TM_CFG_XML;
    return (c & kManual) != 0 && (c & ~kManual) == 0;
}

int tcpGetPorts(void) {
    constexpr uint32_t kMaxPorts = 3;
    const uint32_t n = dmGetUint32D(printerlink::key::kBpLinkSeen, 1, 0);
    return n < 1 || n > kMaxPorts ? 1 : int(n);
}

}  // extern "C"
