// MAC address text, hexadecimal text and the MAC checks of the ARP-ping path.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/pellbox_keys.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/acquisition/tcp_acquisition.h"
#include "services/pellbox/pellbox.h"

namespace {

constexpr uint32_t kBadMacText = 0x90000009u;
constexpr size_t kMacRecordBytes = 8;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char u = char(std::toupper(static_cast<unsigned char>(c)));
    return u >= 'A' && u <= 'F' ? u - 'A' + 10 : -1;
}

bool readMac(uint32_t key, UdrMacAddress* out) {
    *out = UdrMacAddress{};
    return dmGetStruct(key, out, sizeof *out, 0) >= 0 && out->length <= kMacRecordBytes;
}

}  // namespace

extern "C" {

const char* zkUtilTcpMacString(int selector) {
    static char text[3 * kMacRecordBytes];
    text[0] = 0;
    UdrMacAddress mac;
    if (!readMac(selector ? UDR_KEY_INTERFACE_DEFAULT_MAC : UDR_KEY_INTERFACE_MAC, &mac)) return text;
    char* p = text;
    for (uint32_t i = 0; i < mac.length; ++i)
        p += std::snprintf(p, sizeof text - size_t(p - text), i ? ":%02X" : "%02X", mac.bytes[i]);
    return text;
}

const char* zkUtilTcpGetMAC(void) { return zkUtilTcpMacString(0); }

const uint8_t* zkUtilTcpMacStringToStruct(char* text, uint32_t* error) {
    static uint8_t bytes[kMacRecordBytes];
    std::memset(bytes, 0, sizeof bytes);
    const size_t n = text ? std::strlen(text) : 0;
    bool ok = n == 12 || n == 16;
    for (size_t i = 0; ok && i < n; ++i) {
        ok = hexDigit(text[i]) >= 0;
        text[i] = char(std::toupper(static_cast<unsigned char>(text[i])));
    }
    if (!ok) {
        if (error) *error = kBadMacText;
        return bytes;
    }
    for (size_t i = 0; i < n / 2; ++i) bytes[i] = uint8_t(hexDigit(text[2 * i]) << 4 | hexDigit(text[2 * i + 1]));
    if (error) *error = 0;
    return bytes;
}

int zkUtilConvertHex(const char* text, uint8_t* out, int size) {
    if (!text || !out || size <= 0) return -1;
    int n = 0;
    for (const char* p = text; *p; p += 2) {
        const int high = hexDigit(p[0]);
        const int low = p[1] ? hexDigit(p[1]) : -2;
        if (high < 0 || low == -1 || n >= size) {
            std::memset(out, 0, size_t(size));
            return -1;
        }
        out[n++] = uint8_t(low == -2 ? high : high << 4 | low);   // a last single digit stands alone
        if (!p[1]) break;
    }
    return n;
}

int tcpValidateSrcMAC(const uint8_t* mac) {
    static const uint8_t zero[6] = {}, ones[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    return mac && std::memcmp(mac, zero, 6) != 0 && std::memcmp(mac, ones, 6) != 0 ? 1 : 0;
}

int tcpValidateDstMAC(const uint8_t* mac) {
    if (!tcpValidateSrcMAC(mac)) return 0;
    uint8_t own[6];
    return tcpOwnMac(own) == 0 && std::memcmp(mac, own, 6) != 0 ? 1 : 0;
}

}  // extern "C"
