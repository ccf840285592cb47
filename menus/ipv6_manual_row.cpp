#include "menus/ipv6_manual_row.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipv6_keys.h"

namespace menus {

namespace {
constexpr size_t kRows = 7, kPrefixAt = 16, kEnabledAt = 20, kTypeAt = 21;
constexpr uint8_t kTypeManual = 4;
constexpr unsigned kDefaultPrefix = 64, kMaxPrefix = 128;
}  // namespace

bool readManualRow(uint8_t (&row)[kIpv6RowBytes]) {
    uint8_t table[kIpv6RowBytes * kRows] = {};
    if (dmGetStruct(cKeyTcpIpv6Addresses, table, sizeof table, 0) < 0) return false;
    for (size_t i = 0; i < kRows; ++i)
        if (table[i * kIpv6RowBytes + kTypeAt] == kTypeManual) {
            memcpy(row, table + i * kIpv6RowBytes, kIpv6RowBytes);
            return true;
        }
    return false;
}

int writeManualRow(const uint8_t (&row)[kIpv6RowBytes]) {
    return dmSetStruct(cKeyIpv6ManualRequest, row, kIpv6RowBytes, 0) < 0 ? -1 : 0;
}

std::string rowText(const uint8_t (&row)[kIpv6RowBytes]) {
    uint16_t prefix = 0;
    memcpy(&prefix, row + kPrefixAt, sizeof prefix);
    char text[INET6_ADDRSTRLEN] = {};
    if (!prefix || !inet_ntop(AF_INET6, row, text, sizeof text)) return "";
    std::string out = text;
    for (char& c : out) c = char(toupper(static_cast<unsigned char>(c)));
    return out + "/" + std::to_string(prefix);
}

bool parseRowText(const std::string& text, uint8_t (&row)[kIpv6RowBytes]) {
    memset(row, 0, kIpv6RowBytes);
    row[kTypeAt] = kTypeManual;
    if (text.empty()) return true;
    size_t slash = text.find('/');
    unsigned prefix = kDefaultPrefix;
    if (slash != std::string::npos) {
        char* end = nullptr;
        std::string p = text.substr(slash + 1);
        prefix = unsigned(strtoul(p.c_str(), &end, 10));
        if (p.empty() || *end || prefix == 0 || prefix > kMaxPrefix) return false;
    }
    if (inet_pton(AF_INET6, text.substr(0, slash).c_str(), row) != 1) return false;
    uint16_t p16 = uint16_t(prefix);
    memcpy(row + kPrefixAt, &p16, sizeof p16);
    row[kEnabledAt] = 1;
    return true;
}

}  // namespace menus
