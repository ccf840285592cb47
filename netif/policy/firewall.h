// The firewall: the tables the policy loader builds, the check records, the rule walk and its
// counters. Included by netif/ and its tests only.
#pragma once

#include <cstdint>

namespace fw {

enum : int {
    kSlots = 25,
    kHiSlots = 13,   // slots 0-12 hold the high-level rules, 13-24 the user rules
    kUserAddresses = 8,
    kHiAddresses = 13,
    kUserServicePolicies = 10,
    kHiServicePolicies = 10,
    kServices = 64,
    kNone = -1,
};
enum : uint32_t { kDrop = 0, kPass = 1 };
enum : uint32_t { kStateReloading = 1, kStateLoaded = 2, kStateDisabled = 3 };
enum : int { kFamily4 = 1, kFamily6 = 2 };

struct Range {
    uint32_t low4 = 0, high4 = 0;   // host order
    uint8_t low6[16] = {}, high6[16] = {};
};

struct AddressPolicy {
    bool inUse = false;
    int family = 0;   // kFamily4, kFamily6 or both (the identifiers of kind 8, "any")
    Range local, remote;
};

struct ServiceEntry {
    bool inUse = false;
    uint32_t protocol = 0;
    uint16_t localLow = 0, localHigh = 0, remoteLow = 0, remoteHigh = 0;
};

struct ServicePolicy {
    bool inUse = false;
    int count = 0;
    int16_t services[kServices] = {};
};

struct Slot {
    bool inUse = false;
    uint32_t action = kPass;
    int address = kNone;   // index into the address policies of the slot's half
    int service = kNone;   // index into the service policies of the slot's half
};

// One complete set of tables. The slot's half (high-level or user) selects which address
// policies, service policies and service table its indexes refer to.
struct Tables {
    Slot slots[kSlots];
    AddressPolicy userAddresses[kUserAddresses], hiAddresses[kHiAddresses];
    ServicePolicy userPolicies[kUserServicePolicies], hiPolicies[kHiServicePolicies];
    ServiceEntry userServices[kServices], hiServices[kServices];
};

struct Check4 {
    uint32_t local = 0, remote = 0;   // network order
    uint16_t localPort = 0, remotePort = 0;
    uint8_t protocol = 0;
};

struct Check6 {
    uint8_t local[16] = {}, remote[16] = {};
    uint16_t localPort = 0, remotePort = 0;
    uint8_t protocol = 0;
};

// The walks over a given set of tables: 1 pass, 0 drop; the deciding slot's counter counts.
int walk4(const Tables& t, const Check4& c);
int walk6(const Tables& t, const Check6& c);
bool servicesMatch(const Tables& t, int slot, uint16_t localPort, uint16_t remotePort,
                   uint8_t protocol);

// Fills t from the policy keys of the data manager (the user tables only when the policy
// state is 1 is the caller's business). Never touches the tables in force.
void buildTables(Tables& t);
// Puts t in force in one step (null: filtering off) and frees the tables it replaces once
// no check uses them any more.
void install(Tables* t);
// A copy of the tables in force: false when filtering is off.
bool snapshot(Tables& out);

// The counters of the firewall data record.
struct Counters {
    uint32_t state;
    uint32_t in4Pass, in4Drop, out4Pass, out4Drop, in6Pass, in6Drop, out6Pass, out6Drop;
    uint32_t slotDrops[kSlots], slotPasses[kSlots];
    uint32_t reloads;
};
Counters counters();
void setState(uint32_t state);
void countReload();

// Builds the check record of a packet from its IP header on, with the transport header at
// offset (the MUX found it behind the options or extension headers).
Check4 record4(const uint8_t* packet, int length, int offset, int protocol, bool input);
Check6 record6(const uint8_t* packet, int length, int offset, int protocol, bool input);

}  // namespace fw

extern "C" {
// The data record, the slot table and the two statistic keys; state 3.
int zjFirewallDataInit(void);
void zjFirewallDataClearStats(void);
// 0 with the value of element index of a statistic key, or -1 with errno 0x03130015.
int zjFirewallDataGet(uint32_t key, uint32_t index, uint32_t* value);
// The rule walk over the tables in force: 1 pass, 0 drop.
int zjFirewallValidateIPv4(const fw::Check4* record);
int zjFirewallValidateIPv6(const fw::Check6* record);
int zjFirewallValidatePortProtocol(int slot, uint16_t localPort, uint16_t remotePort,
                                   uint8_t protocol);
// The MUX's call points: the packet from its IP header on, counted per direction.
int zjFirewallValidateIPv4In(const uint8_t* packet, int length, int offset, int protocol);
int zjFirewallValidateIPv4Out(const uint8_t* packet, int length, int offset, int protocol);
int zjFirewallValidateIPv6In(const uint8_t* packet, int length, int offset, int protocol);
int zjFirewallValidateIPv6Out(const uint8_t* packet, int length, int offset, int protocol);
// The loader: builds the tables from the policy keys apart and swaps them in.
int zjFirewallReconfig(void);
}
