// Dynamic DNS updates (task "tTcpDdns"): the RFC 2136 UPDATE messages that register the
// card's IPv4 address (A) and its reverse name (PTR), and what decides that a round is sent.
// Private to ipconfig/: included by its own room and the rooms above it, and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ddns {

// Addresses and masks in network order.
struct Registration {
    std::string host, domain;
    uint32_t address = 0, mask = 0;
};

// The reverse zone of the network: the octets the mask covers, last first, then
// "in-addr.arpa" (10.77.0.2/24: 0.77.10.in-addr.arpa).
std::string reverseZone(uint32_t address, uint32_t mask);
std::vector<uint8_t> forwardUpdate(const Registration& r, uint16_t id);
// The PTR record names the address of the same registration the A record carried.
std::vector<uint8_t> reverseUpdate(const Registration& r, uint16_t id);

// Whether a round is sent: the switch on, an address and mask, a host name and a domain, and
// an address not taken by AutoIP or the default address (configuredBy, the method's bit).
bool roundWanted(uint32_t enabled, const Registration& r, uint32_t configuredBy);

// Retries of one round: sends to the primary (server 1) at most 3 times, then to the
// secondary at most 3 times, 10 s apart.
struct Retry {
    int server = 1;   // 1 primary, 2 secondary
    int counter = 0;  // time-outs of the round (0-6)
};
// A time-out: true when the round is sent again (to r.server), false when it gives up.
bool onTimeout(Retry& r, bool haveSecondary);

}  // namespace ddns

extern "C" int AppDdnsStart(void);
