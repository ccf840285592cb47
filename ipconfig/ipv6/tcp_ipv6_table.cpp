// The IPv6 manager's address table, its event messages and its DHCPv6 decisions: plain data,
// used by the manager's task and its tests.
#include "ipconfig/ipv6/tcp_ipv6.h"

namespace ipv6mgr {

// Returns the entry's state, so 0 is a found entry that is not valid and -1 means none. On a miss
// the outputs are reset, to an empty entry and index -1. Passing the last index plus 1 as from
// continues a search.
int Table::matchByType(int8_t type, Entry* out, int* index, int from) const {
    for (int i = from < 0 ? 0 : from; i < int(kTableSlots); ++i) {
        if (slots[i].type != type) continue;
        if (out) *out = slots[i];
        if (index) *index = i;
        return slots[i].state;
    }
    if (out) *out = Entry{};
    if (index) *index = -1;
    return -1;
}

// Free slots are skipped, as otherwise an all-zero address would match the first empty one.
int Table::matchByAddress(const uint8_t* address, Entry* out, int* index) const {
    for (int i = 0; i < int(kTableSlots); ++i) {
        if (slots[i].type == kTypeFree || !sameAddress(slots[i].address, address)) continue;
        if (out) *out = slots[i];
        if (index) *index = i;
        return slots[i].state;
    }
    if (out) *out = Entry{};
    if (index) *index = -1;
    return -1;
}

// Takes the slot that already holds the address, whatever its type, then one reserved for the
// type, then the first free one. Setting a stateless entry's address as kTypeDhcp thus changes
// that entry and makes no second one. A full table gives -1 and stays unchanged.
int Table::set(const uint8_t* address, int prefix, int8_t type, int8_t state) {
    int slot = -1;
    matchByAddress(address, nullptr, &slot);
    // A DHCPv6 or manual entry whose state was reset keeps its slot for its address.
    if (slot < 0 && (type == kTypeDhcp || type == kTypeManual)) {
        for (int i = 0; i < int(kTableSlots) && slot < 0; ++i)
            if (slots[i].type == type && zeroAddress(slots[i].address)) slot = i;
    }
    for (int i = 0; i < int(kTableSlots) && slot < 0; ++i)
        if (slots[i].type == kTypeFree) slot = i;
    if (slot < 0) return -1;
    Entry& e = slots[slot];
    std::memcpy(e.address, address, 16);
    e.prefix = uint16_t(prefix);
    e.type = type;
    e.state = state;
    return slot;
}

// A type of kTypeFree stands for any type but manual. Only the first match is treated, and its
// slot is returned even if the entry is kept, so that the caller knows to publish.
int Table::remove(const uint8_t* address, int8_t type, bool keepTyped) {
    for (int i = 0; i < int(kTableSlots); ++i) {
        Entry& e = slots[i];
        if (e.type == kTypeFree || !sameAddress(e.address, address)) continue;
        if (type == kTypeFree && e.type == kTypeManual) continue;
        if (type != kTypeFree && e.type != type) continue;
        // A kept entry holds on to its address and only its state falls to 0, so the address can
        // be found and tried again.
        if (keepTyped && (e.type == kTypeDhcp || e.type == kTypeManual)) e.state = 0;
        else e = Entry{};
        return i;
    }
    return -1;
}

// The prefix lies at byte 18, the lifetime at 22 and the interface name at 26. The numbers are
// copied in the machine's own byte order, so both ends must share it.
void encodeMessage(const Message& m, uint8_t (&out)[kMessageBytes]) {
    std::memset(out, 0, sizeof out);
    out[0] = m.type;
    out[1] = m.subtype;
    if (m.type == 0) {
        std::memcpy(out + 2, m.ifName, 8);
    } else {
        std::memcpy(out + 2, m.address, 16);
        // A link-local address travels without its embedded scope.
        if (linkLocal(out + 2)) out[4] = out[5] = 0;
    }
    std::memcpy(out + 18, &m.prefix, 2);
    std::memcpy(out + 22, &m.lifetime, 4);
    std::memcpy(out + 26, m.ifName, 8);
}

Message decodeMessage(const uint8_t (&in)[kMessageBytes]) {
    Message m{};
    m.type = in[0];
    m.subtype = in[1];
    // In a message of type 0 these bytes hold the interface name, so the address is left all zero.
    if (m.type != 0) std::memcpy(m.address, in + 2, 16);
    std::memcpy(&m.prefix, in + 18, 2);
    std::memcpy(&m.lifetime, in + 22, 4);
    std::memcpy(m.ifName, in + 26, 8);
    // The name may fill all 8 bytes of the message without a terminator, so one is added here.
    m.ifName[8] = 0;
    return m;
}

// Under a policy other than 1 the stack's events have no say and no code is set. For subtype 2 a
// client in state 1 gets a stop and then the stateful start; one in state 0 gets the start alone.
Decision moDecision(int subtype, uint32_t policy, int dhcpState) {
    Decision d;
    if (policy != 1) return d;
    int n = 0;
    if (subtype == 2) {
        if (dhcpState == 1 || dhcpState == 2) d.codes[n++] = kDhcpStop;
        d.codes[n] = kDhcpStateful;
    } else if (subtype == 3) {
        // Only state 1 needs the stop here, whereas subtype 2 also stops a client in state 2.
        if (dhcpState == 1) d.codes[n++] = kDhcpStop;
        d.codes[n] = kDhcpStateless;
    }
    return d;
}

Decision policyDecision(uint32_t policy, int dhcpState) {
    Decision d;
    // Policy 1 only stops the client; a later advertisement event may start it again through
    // moDecision. Policy 0 stops it and starts it afresh as stateful.
    if (policy == 1) d.codes[0] = kDhcpStop;
    else if (policy == 0) d.codes[0] = kDhcpStop, d.codes[1] = kDhcpStateful;
    else if (policy == 2) d.codes[0] = dhcpState == 3 ? kDhcpStateful : kDhcpStop;
    return d;
}

}  // namespace ipv6mgr
