// Value text for the listings and the menu editor: a key's value as the language writes it,
// and the friendly forms of the "/" listing. Secrets never leave as text.
#include <cstdio>
#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/snmp_keys.h"
#include "ipconfig/ipconfig.h"
#include "services/zk/zk.h"
#include "telnet/session/tt_session.h"

namespace telnet {

namespace {

// Turns configuration values into text in two steps. zkUtilGetStrValue reads a key through the
// transaction session and writes its raw form, choosing the conversion by the key's data type;
// friendlyValue then turns that raw text into what a listing shows and hides secrets.
// tcpTelnetRoMsg adds the tag for rows that cannot be changed.
constexpr uint32_t kKeyPassword = pellKeyTcpconfigPasswdAdmin;
constexpr uint32_t kKeyMultTcp = cKeyTcpMultTcpConn, kKeyPacking = cKeyTcpBufferPacking;
constexpr uint32_t kKeyTtlSlp = cKeyTcpTtlSlp;
constexpr uint32_t kSecondsKeys[] = {0x88011014u, 0x88011019u, 0x8801101au, 0x8801102bu,
                                     0x48030045u, 0x48030044u};

// Gives null for a value outside the table, which makes the caller print the plain number instead.
const char* methodText(uint32_t v) {
    switch (v) {
    case 0x8: return "BOOTP";
    case 0x10: return "DHCP";
    case 0x20: return "DEFAULT";
    case 0x40: return "RARP";
    case 0x80: return "AUTO_IP";
    case 0x8000: return "MANUAL";
    default: return nullptr;
    }
}

}  // namespace

bool isSecretKey(uint32_t key) {
    return key == kKeyPassword || key == cKeySnmpSetCommunity || key == cKeySnmpGetCommunity;
}

// Returns false with empty text for a type it cannot show or a failed read. The raw text of a
// secret key is returned too, so a listing must pass it through friendlyValue before printing.
bool zkUtilGetStrValue(tmSession_t session, uint32_t key, char* text, int size, uint32_t index,
                       int* lock) {
    if (lock) *lock = 0;
    text[0] = 0;
    const int type = zkDataGetType(key);
    tmSessionObject_t o{};
    o.key = key;
    o.index = index;
    o.multi = dmNumObjects(key) > 1 ? 1 : 0;
    uint32_t word = 0;
    char buffer[282] = {};
    if (type == 1) {
        o.type = ZK_TYPE_STRING;
        o.value = buffer;
        // One byte less than the zeroed buffer, so the string stays terminated even at full
        // length.
        o.length = sizeof buffer - 1;
    } else if (type == 0 || type == 4 || type == 5) {
        o.type = type == 4 ? ZK_TYPE_STRUCT : ZK_TYPE_UINT32;
        o.value = &word;
        o.length = 4;
    } else {
        return false;   // structures have no one-line text
    }
    if (tmGet(session, &o) != TM_OK) return false;
    if (lock) *lock = o.precedence ? 1 : 0;
    if (type == 1) {
        std::snprintf(text, size_t(size), "%s", buffer);
        // The local copy may have held a password or community name, so it is wiped.
        std::memset(buffer, 0, sizeof buffer);
    } else if (type == 4) {
        zkInet_ntop(vx::AF_INET, &word, text, size);
    } else if (type == 5) {
        std::snprintf(text, size_t(size), "%u", word ? 1u : 0u);
    } else if (key == cKeyTcpMethod && methodText(word)) {
        std::snprintf(text, size_t(size), "%s", methodText(word));
    } else {
        std::snprintf(text, size_t(size), "%u", word);
    }
    return true;
}

void friendlyValue(const CliRow* row, const char* raw, char* text, int size) {
    const uint32_t key = row->key;
    const int type = zkDataGetType(key);
    // Secrets are handled before all other forms, so their raw text cannot reach the copy at the
    // end.
    if (isSecretKey(key)) {
        std::snprintf(text, size_t(size), "%s", raw[0] ? "Specified" : "Not Specified");
        return;
    }
    if ((type == 4 && std::strcmp(raw, "0.0.0.0") == 0) || (type == 1 && !raw[0])) {
        std::snprintf(text, size_t(size), "Not Specified");
        return;
    }
    if (type == 5) {
        bool on = std::strcmp(raw, "0") != 0;
        // These two keys have the opposite sense: raw "1" shows as Disabled and "0" as Enabled.
        if (key == kKeyMultTcp || key == kKeyPacking) on = !on;
        std::snprintf(text, size_t(size), "%s", on ? "Enabled" : "Disabled");
        return;
    }
    for (uint32_t k : kSecondsKeys) {
        if (k == key) {
            std::snprintf(text, size_t(size), "%s Seconds", raw);
            return;
        }
    }
    if (key == kKeyTtlSlp && std::strcmp(raw, "Disabled") != 0) {
        std::snprintf(text, size_t(size), "%s Hops", raw);
        return;
    }
    std::snprintf(text, size_t(size), "%s", raw);
}

// Leaves out empty for a writable row. Otherwise a positive column is padded to 42 and three
// blanks follow: column 30 gives 12 + 3 = 15 blanks, column 50 only the three. Column 0 gives the
// bare text.
const char* tcpTelnetRoMsg(int lock, const CliRow* row, const char* text, int column, char* out,
                           int size) {
    out[0] = 0;
    if (!zkUtilTcpReadOnly(lock, row, CLI_SRC_TELNET, TcpTelnet::admin)) return out;
    std::string tag;
    if (column > 0) tag.assign(column < 42 ? size_t(42 - column) : 0, ' ');
    if (column > 0) tag += "   ";
    tag += text;
    std::snprintf(out, size_t(size), "%s", tag.c_str());
    return out;
}

}  // namespace telnet
