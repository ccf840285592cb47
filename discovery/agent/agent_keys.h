// The announcement agent's keys: their records, checks and the status the task writes.
// Private to discovery/agent and its tests.
#pragma once

#include <cstdint>
#include <string>

namespace zkdap {

// zkdapAgentConnectedIP and zkdapAgentCurrentStatus: an address text and a number.
struct AddressRecord {
    char text[48];
    uint32_t number;
};
static_assert(sizeof(AddressRecord) == 52, "the record's size is stored");

enum Status : uint32_t {
    kDisabled = 1, kChecking = 2, kNoCa = 4, kAssessing = 8, kFailed = 0x10, kFailedTrusted = 0x20, kSucceeded = 0x40,
};

// zkdapAgentValidateIpAddress: an IPv4 address the TCP/IP manager accepts, or an IPv6 address
// that is not unspecified, loopback or multicast.
bool validAddressText(const std::string& text);

int createKeys();
void setStatus(uint32_t code, const std::string& text);
uint32_t statusCode();

}  // namespace zkdap
