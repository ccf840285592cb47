// The IPv6 configuration manager: its address table, the stack's event messages and the
// calls between the manager, the DHCPv6 glue and the router-solicitation client.
// Private to ipconfig/: included by its own files, dhcp/ glue callers and tests only.
#pragma once

#include <cstdint>
#include <cstring>

namespace ipv6mgr {

enum : int8_t { kTypeFree = 0, kTypeLinkLocal = 1, kTypeStateless = 2, kTypeDhcp = 3, kTypeManual = 4 };
enum : uint32_t {
    kTableSlots = 7,
    kEntryBytes = 24,
    kMessageBytes = 82,
    kWarnDadDhcp = 0x64,
    kWarnDadLinkLocal = 0x63,
    kWarnDadStateless = 0x65,
    kWarnDadManual = 0x66,
};

// zkIPv6AddrInfo_t: address and prefix (20 bytes), state, type, padding.
struct Entry {
    uint8_t address[16];
    uint16_t prefix;
    uint8_t pad[2];
    int8_t state;   // 0 tentative or unset, 1 valid
    int8_t type;    // kType*
    uint8_t pad2[2];
};
static_assert(sizeof(Entry) == kEntryBytes, "the stored layout");

inline bool sameAddress(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }
inline bool zeroAddress(const uint8_t* a) {
    static const uint8_t z[16] = {};
    return sameAddress(a, z);
}
inline bool linkLocal(const uint8_t* a) { return a[0] == 0xfe && (a[1] & 0xc0) == 0x80; }

// The seven slots of the address table; the stack side of a removal goes through purge.
class Table {
public:
    Entry slots[kTableSlots] = {};
    // State of the first entry of the type from index on, -1 (and a zeroed out) when none.
    int matchByType(int8_t type, Entry* out, int* index, int from = 0) const;
    int matchByAddress(const uint8_t* address, Entry* out, int* index) const;
    // Updates the entry with the address or fills the first free slot: its index, or -1.
    int set(const uint8_t* address, int prefix, int8_t type, int8_t state);
    // Clears the entry (type 0: any but the manual one; DHCPv6 and manual entries keep their
    // slot with state 0 when keepTyped). The index it cleared, or -1.
    int remove(const uint8_t* address, int8_t type, bool keepTyped = false);
};

// ipv6Message (82 bytes), as the hooks write it on the local connection.
struct Message {
    uint8_t type;      // 0 router discovery, 1 DAD state, 2 address update
    uint8_t subtype;
    uint8_t address[16];
    uint16_t prefix;
    int32_t lifetime;
    char ifName[9];
};
void encodeMessage(const Message& m, uint8_t (&out)[kMessageBytes]);
Message decodeMessage(const uint8_t (&in)[kMessageBytes]);

// What the DHCPv6 glue is told (tcpDHCPv6SetStatus).
enum : int { kDhcpStop = 1, kDhcpStateful = 2, kDhcpStateless = 3, kDhcpDadOk = 4, kDhcpDadFailed = 5 };
// The DHCPv6 decision for the M/O flags (subtype 1-3) under a policy, from the glue's state:
// the status codes to apply, in order (0 ends the list).
struct Decision {
    int codes[2] = {0, 0};
};
Decision moDecision(int subtype, uint32_t policy, int dhcpState);
Decision policyDecision(uint32_t policy, int dhcpState);

}  // namespace ipv6mgr

extern "C" {
// The stack's side (0 or -1): address programmed with its prefix, purged.
int ipv6_stack_program_address(const ipv6mgr::Entry* entry);
int ipv6_stack_purge_address(const ipv6mgr::Entry* entry);
int ipv6_stack_program_lifetimes(const ipv6mgr::Entry* entry, uint32_t valid, uint32_t preferred);
int ipv6_accept_rtadv(int on);
int zj_ipv6_up(void);
int zj_ipv6_down(void);
int brantle_configure_link_local_address(void);
int brantle_start_rtsol(void);
int brantle_stop_rtsol(void);
int ifConfigSetIPv6Proto(int on);
// The LAN device's name (the card's interface).
int tcpGetFpDev(char* name, unsigned size);

// Hooks of the stack and the router-solicitation client: 0 sent, -1 not.
int zj_ipv6_rs_finished(const char* ifName);
int zj_ipv6_mo_flag_status(const char* ifName, int m, int o);
int zj_ipv6_address_update(const char* ifName, const char* address, int event, int prefix, int lifetime);
int zj_ipv6_dad_state(const char* ifName, const char* address, int prefix, int state);
int open_ipv6_mgr_connection(void);
void close_ipv6_mgr_connection(void);
void* get_ipv6_mgr_s_socket(void);
void* get_ipv6_mgr_c_socket(void);

// DHCPv6 glue (tcp_dhcp6*.cpp).
int tcpDHCPv6SetStatus(int code);
int tcpDHCPv6GetState(void);
int tcpDHCPv6GetAddressIndex(ipv6mgr::Entry entry);

// Registers the manager and its objects with the transaction manager.
uint32_t ipv6TransMgrReg(void);
int create_ipv6_keys(void);
int ipv6MgrInit(void);
int ipv6MgrActv(void);
}
