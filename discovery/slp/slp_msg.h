// The SLPv1 messages of the responder: the checks an attribute request passes and the
// attribute reply that identifies the card. No state and no I/O, so that the task and the
// tests build and read the same bytes.
// Private to discovery/slp/: included by its own files and tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace slp {

constexpr uint16_t kPort = 427;
constexpr uint32_t kDiscoveryGroup = 0xE000013Cu;   // 224.0.1.60, host order
constexpr uint32_t kAllHostsGroup = 0xE0000001u;    // 224.0.0.1, host order
constexpr size_t kReceiveBytes = 1458;
constexpr size_t kMaxBody = 1447;                    // the body after the 12-byte header stays below
constexpr char kServiceUrl[] = "service:x-zknp-discover:";

// What the attribute list tells of the card.
struct Identity {
    std::string partNumber;
    uint8_t guid[6] = {};      // the interface's default MAC address
    uint8_t mac[6] = {};       // the station MAC address
    int ports = 1;             // job-stream ports
    uint32_t address = 0;      // IPv4, host order
    std::string hostName;
    std::string deviceId;
};

std::string attributeList(const Identity& id);
// The whole attribute reply, or empty when it must not be sent (a list too long for one
// message, more than three ports).
std::vector<uint8_t> attributeReply(const Identity& id, uint16_t xid);

// True when the datagram is an attribute request for the card's service that names the card
// nowhere in its previous-responder list; *xid gets its XID. cardAddress in host order.
bool acceptRequest(const uint8_t* data, size_t length, uint32_t cardAddress, uint16_t* xid);

// Whether a previous-responder list (comma-separated dotted IPv4 addresses) holds the
// address; false in *parsed when the list is not such a list.
bool addressInList(const std::string& list, uint32_t address, bool* parsed);

}  // namespace slp
