// Value text conversion for the configuration language: a value typed as text is converted by
// its key's type (or the key's own words) and staged in the caller's session; the access-list
// and raw-port list helpers stage their lists.
#include <cctype>
#include <charconv>
#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/access_list_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/p9100_keys.h"
#include "config/keys/syslog_keys.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/params/tcp_params.h"
#include "stack/sockets/socket_api.h"

namespace {

constexpr uint32_t kInvalid = TM_E_INVALID;
constexpr uint32_t kNoText = TM_E_LENGTH;
constexpr uint32_t kBadSize = 0xa000000du;
constexpr uint32_t kBeyondList = 0xa0000012u;
constexpr uint32_t kBadIndex = 0xa0000010u;
constexpr uint32_t kDuplicate = 0xa0000014u;
constexpr uint32_t kAllOnes = 0xffffffffu;
constexpr uint32_t kAclEntries = 10;
constexpr uint32_t kRawPortsMax = 2;
constexpr uint32_t kRawPortLowest = 3000, kRawPortHighest = 9000;

constexpr uint32_t kKeyIpConfig = cKeyTcpMethod;
constexpr uint32_t kKeyFacility = kKeySyslogFacility;
constexpr uint32_t kKeyTftpAttribute = cKeyTcpTftpAttribute;
constexpr uint32_t kKeyBufferPacking = cKeyTcpBufferPacking;
constexpr uint32_t kKeyIp = pellKeyTcpConfigIP;
constexpr uint32_t kKeyMask = cKeyTcpSubnetMask;

std::string upper(const char* text) {
    std::string s(text);
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool wholeNumber(const std::string& s, int64_t* out, bool allowSign) {
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    if (*b == '+' && allowSign) ++b;
    auto r = std::from_chars(b, e, *out);
    return r.ec == std::errc() && r.ptr == e && (allowSign || s[0] != '-');
}

// The key's own words: true when the key has them; *value holds the number to store, or
// *refused is set.
bool specialWords(uint32_t key, const std::string& u, uint32_t* value, bool* refused) {
    struct Word { uint32_t key; const char* text; uint32_t value; };
    static const Word kWords[] = {
        {kKeyIpConfig, "BOOTP", 8}, {kKeyIpConfig, "BOOTP-ONLY", 8},
        {kKeyIpConfig, "DHCP", 0x10}, {kKeyIpConfig, "DHCP-ONLY", 0x10},
        {kKeyIpConfig, "USER", 0x8000}, {kKeyIpConfig, "USER SPECIFIED", 0x8000},
        {kKeyIpConfig, "MANUAL", 0x8000}, {kKeyIpConfig, "AUTO_IP", 0x80},
        {kKeyIpConfig, "AUTO IP", 0x80}, {kKeyIpConfig, "AUTOIP", 0x80},
        {kKeyTftpAttribute, "TFTP-RW", 0}, {kKeyTftpAttribute, "1", 0},
        {kKeyTftpAttribute, "MANUAL-RO", 1}, {kKeyTftpAttribute, "2", 1},
        {kKeyTftpAttribute, "TFTP-RO", 2}, {kKeyTftpAttribute, "3", 2},
        {0x88012018u, "AUTO IP", 1}, {0x88012018u, "AUTO_IP", 1},
        {0x88012018u, "DEFAULT IP", 2}, {0x88012018u, "DEFAULT_IP", 2},
        {kKeyFacility, "LOG_LPR", 6}, {kKeyFacility, "LOG_LPD", 6},
    };
    bool known = false;
    for (const Word& w : kWords) {
        if (w.key != key) continue;
        known = true;
        if (u == w.text) {
            *value = w.value;
            return true;
        }
    }
    if (key == kKeyFacility) {
        // A number, or LOCAL0 ... LOCAL7 (also with a blank before the digit).
        int64_t n;
        if (wholeNumber(u, &n, false)) {
            *value = uint32_t(n);
            return true;
        }
        std::string s = u;
        if (s.rfind("LOCAL ", 0) == 0) s.erase(5, 1);
        if (s.size() == 6 && s.rfind("LOCAL", 0) == 0 && s[5] >= '0' && s[5] <= '7') {
            *value = 16u + uint32_t(s[5] - '0');
            return true;
        }
        *refused = true;
        return true;
    }
    if (key == kKeyBufferPacking) {
        if (u.rfind("ENABLE", 0) == 0 || u == "0") *value = 0;
        else if (u.rfind("DISABLE", 0) == 0 || u == "1") *value = 1;
        else *refused = true;
        return true;
    }
    if (known) *refused = true;
    return known;
}

bool onOffWord(const std::string& u, uint32_t* value) {
    if (u == "TRUE" || u == "ENABLE" || u == "ON" || u == "1") *value = 1;
    else if (u == "FALSE" || u == "DISABLE" || u == "OFF" || u == "0") *value = 0;
    else return false;
    return true;
}

uint32_t readCount(tmSession_t session, uint32_t key, uint32_t* count) {
    *count = 0;
    return tmGetValue(session, key, count, 4, 0, 0);
}

}  // namespace

extern "C" {

int zkUtilTcpValidateIP(const char* text, uint32_t* address) {
    // Four groups of 1 to 3 decimal digits, each below 256, between exactly three dots; a
    // leading zero is a digit like any other (010 is 10).
    if (!text) return 0;
    uint32_t value = 0;
    const char* p = text;
    for (int group = 0; group < 4; ++group) {
        if (group > 0 && *p++ != '.') return 0;
        int digits = 0;
        uint32_t n = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 4) n = n * 10 + uint32_t(*p++ - '0'), ++digits;
        if (digits == 0 || digits > 3 || n > 255) return 0;
        value = value << 8 | n;
    }
    if (*p != 0) return 0;
    if (address) *address = tcpmgr::networkOrder(value);
    return 1;
}

uint32_t zkUtilSetStrValue(tmSession_t session, uint32_t key, const char* text, uint32_t size,
                           uint32_t index) {
    if (!text) return kNoText;
    const std::string u = upper(text);
    uint32_t number = 0;
    bool refused = false;
    if (uint32_t r = 0; tcpmgr::stageOwnForm(session, key, text, u, index, &r)) return r;
    const int type = zkDataGetType(key);
    if (type == 0 || type == 5) {
        if (specialWords(key, u, &number, &refused)) {
            if (refused) return kInvalid;
        } else if (type == 5) {
            if (!onOffWord(u, &number)) return kInvalid;
        } else {
            const tcpmgr::ParamRow* row = tcpmgr::findRow(key);
            const bool isSigned = row && row->kind == tcpmgr::Kind::I32;
            int64_t n;
            if (!wholeNumber(u, &n, isSigned)) return kInvalid;
            if (n > int64_t(0xffffffffu) || n < INT32_MIN) return kInvalid;
            number = uint32_t(n);
        }
        return tmSetValue(session, key, &number, 4, index, index != 0);
    }
    if (type == 4) {
        uint32_t address = 0;
        if (u == "NOT SPECIFIED") {
            address = 0;
        } else if (!zkUtilTcpValidateIP(text, &address)) {
            return kInvalid;
        }
        if (key == kKeyIp && address == 0) return kInvalid;
        if (key != kKeyMask && address == kAllOnes) return kInvalid;
        return tmSetValue(session, key, &address, 4, index, index != 0);
    }
    if (type == 1) {
        const uint32_t length = uint32_t(strnlen(text, size ? size : 4096));
        std::string value(text, length);
        return tmSetValue(session, key, value.data(), length + 1, index, index != 0);
    }
    return kInvalid;   // structures have no text form
}

uint32_t zkUtilProcessAccessList(tmSession_t session, uint32_t key, const void* entry,
                                 uint32_t size, uint32_t index) {
    if (key != pellKeyAccessListEntries || size != 8) return kBadSize;
    if (index >= kAclEntries) return kBeyondList;
    uint32_t address, mask;
    std::memcpy(&address, entry, 4);
    std::memcpy(&mask, static_cast<const uint8_t*>(entry) + 4, 4);
    uint32_t count = 0;
    uint32_t r = readCount(session, pellKeyAccessListIndex, &count);
    if (r != TM_OK) return r;
    if (address == 0 && mask == 0) {
        const uint8_t empty[8] = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
        for (uint32_t i = 0; i < kAclEntries && r == TM_OK; ++i)
            r = tmSetValue(session, key, const_cast<uint8_t*>(empty), 8, i, 1);
        uint32_t zero = 0;
        return r == TM_OK ? tmSetValue(session, pellKeyAccessListIndex, &zero, 4, 0, 0) : r;
    }
    if (address == 0) {
        if (count == 0) return kInvalid;
        uint8_t last[8];
        r = tmGetValue(session, key, last, 8, count - 1, 1);
        if (!tmReadOk(r)) return r;
        std::memcpy(last + 4, &mask, 4);
        return tmSetValue(session, key, last, 8, count - 1, 1);
    }
    if (mask == 0) mask = kAllOnes;
    if (count >= kAclEntries) return kBeyondList;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t e[8];
        if (!tmReadOk(tmGetValue(session, key, e, 8, i, 1))) continue;
        if (std::memcmp(e, &address, 4) == 0 && std::memcmp(e + 4, &mask, 4) == 0)
            return kDuplicate;
    }
    uint8_t record[8];
    std::memcpy(record, &address, 4);
    std::memcpy(record + 4, &mask, 4);
    r = tmSetValue(session, key, record, 8, count, 1);
    if (r != TM_OK) return r;
    ++count;
    return tmSetValue(session, pellKeyAccessListIndex, &count, 4, 0, 0);
}

uint32_t zkUtilProcess9100RawPortList(tmSession_t session, uint32_t key, const char* text,
                                      uint32_t, uint32_t index) {
    if (!text) return kNoText;
    int64_t n;
    if (!wholeNumber(text, &n, false)) return kBadSize;
    uint32_t count = 0;
    uint32_t r = readCount(session, p9100::pellKeyp9100RawPortIndex, &count);
    if (r != TM_OK) return r;
    if (key == p9100::pellKeyp9100BPPort) {
        if (index >= kRawPortsMax) return kBeyondList;
        uint32_t port = uint32_t(n);
        return tmSetValue(session, key, &port, 4, index, 1);
    }
    if (key != p9100::pellKeyp9100RawPort) return kInvalid;
    if (n == 0) {
        uint32_t zero = 0;
        for (uint32_t i = 0; i < kRawPortsMax && r == TM_OK; ++i)
            r = tmSetValue(session, key, &zero, 4, i, 1);
        return r == TM_OK ? tmSetValue(session, p9100::pellKeyp9100RawPortIndex, &zero, 4, 0, 0) : r;
    }
    if (n < kRawPortLowest || n > kRawPortHighest) return kInvalid;
    if (count >= kRawPortsMax) return kBeyondList;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t existing = 0;
        if (tmReadOk(tmGetValue(session, key, &existing, 4, i, 1)) && existing == uint32_t(n))
            return kDuplicate;
    }
    uint32_t port = uint32_t(n);
    r = tmSetValue(session, key, &port, 4, count, 1);
    if (r != TM_OK) return r;
    ++count;
    return tmSetValue(session, p9100::pellKeyp9100RawPortIndex, &count, 4, 0, 0);
}

}  // extern "C"
