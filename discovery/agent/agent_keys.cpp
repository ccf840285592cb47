// The announcement agent's keys (component 0x60) and their checks.
#include "discovery/agent/agent_keys.h"

#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/zkdap_keys.h"
#include "ipconfig/ipconfig.h"
#include "stack/sockets/sockets.h"

namespace zkdap {

namespace {

// Registers the agent's five keys with the data manager, checks values written to them and gives
// the task its status record. A validator returns 0 to accept, or sets errno through refuse() and
// returns -1. createKeys raises g_starting while it registers, so address texts and records met
// then pass unchecked, whereas the two switches are checked at that time as well.
constexpr int kBadValue = 0x3130015;
constexpr uint32_t kAddressChars = 45;
constexpr uint32_t kMaxStatus = 65, kMaxIndex = 8;

bool g_starting = false;   // the stored values are taken as they are
uint32_t g_announce = 1, g_trusted = 0;
char g_manual[kAddressChars + 2] = {};
AddressRecord g_connected{}, g_status{};

int refuse() {
    errno = kBadValue;
    return -1;
}

int validateSwitch(uint32_t, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    return v <= 1 ? 0 : refuse();
}

// A text with no NUL within its room is refused before it is read as a string; an empty text is
// accepted and stands for no address.
bool textOk(const char* text, size_t room) {
    const size_t n = strnlen(text, room);
    if (n == room || n > kAddressChars) return false;
    return n == 0 || validAddressText(std::string(text, n));
}

int validateManual(uint32_t, const void* value) {
    if (g_starting) return 0;
    return textOk(static_cast<const char*>(value), kAddressChars + 1) ? 0 : refuse();
}

int validateRecord(uint32_t key, const void* value) {
    if (g_starting) return 0;
    AddressRecord r;
    std::memcpy(&r, value, sizeof r);
    // The limits are exclusive: indexes 0 to 7, and status codes up to 64, which is kSucceeded.
    const uint32_t limit = key == zkdapAgentConnectedIP ? kMaxIndex : kMaxStatus;
    return r.number < limit && textOk(r.text, sizeof r.text) ? 0 : refuse();
}

}  // namespace

bool validAddressText(const std::string& text) {
    uint8_t a[16] = {};
    if (vx::inet_pton(vx::AF_INET, text.c_str(), a) == 1) {
        uint32_t n;
        std::memcpy(&n, a, 4);
        return tcpMgrValidateIP2(n, 0, 0) == 1;
    }
    if (vx::inet_pton(vx::AF_INET6, text.c_str(), a) != 1) return false;
    static const uint8_t kZero[16] = {};
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a, kZero, 16) != 0 && std::memcmp(a, kLoopback, 16) != 0 && a[0] != 0xFF;
}

int createKeys() {
    g_starting = true;
    const AddressRecord zero{};
    int rc = 0;
    rc |= dmCreateUint32(zkdapAgentAnnounceState, dmGetDefault, dmSetDefault, validateSwitch, 1, &g_announce, 1);
    rc |= dmCreateUint32(zkdapAgentRequireTrustedAuth, dmGetDefault, dmSetDefault, validateSwitch, 0, &g_trusted, 1);
    rc |= dmCreateString(zkdapAgentManualAddr, dmGetDefault, dmSetDefault, validateManual, "", kAddressChars, g_manual, 1);
    rc |= dmCreateStruct(zkdapAgentConnectedIP, dmGetDefault, dmSetDefault, validateRecord, &zero, sizeof zero,
                         &g_connected, 1);
    rc |= dmCreateStruct(zkdapAgentCurrentStatus, dmGetDefault, dmSetDefault, validateRecord, &zero, sizeof zero,
                         &g_status, 1);
    g_starting = false;
    // A negative result keeps its sign through the ORs, so one failure shows here though the later
    // keys were still tried.
    return rc < 0 ? -1 : 0;
}

void setStatus(uint32_t code, const std::string& text) {
    AddressRecord r{};
    // The zeroed record keeps a NUL after at most 45 copied characters.
    std::strncpy(r.text, text.c_str(), kAddressChars);
    r.number = code;
    dmSetStruct(zkdapAgentCurrentStatus, &r, sizeof r, 0);
}

uint32_t statusCode() {
    AddressRecord r{};
    // An unreadable record gives 0, which matches none of the Status codes.
    return dmGetStruct(zkdapAgentCurrentStatus, &r, sizeof r, 0) < 0 ? 0 : r.number;
}

}  // namespace zkdap
