// The NetBIOS name-service messages of the WINS client: the card's encoded name, the
// registration and refresh requests, the answers to name queries and node-status requests,
// and the reading of received datagrams within their length. No state and no I/O.
// Private to discovery/wins/: included by its own files and tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wins {

constexpr uint16_t kPort = 137;
constexpr size_t kReceiveBytes = 108;
constexpr size_t kEncodedName = 34;   // length byte 32, 32 letters, the root label

enum Flags : uint16_t {
    kResponse = 0x8000,
    kBroadcast = 0x0010,
    kRcode = 0x000F,
    kRegistration = 0x2900,        // opcode 5, recursion desired
    kRefresh = 0x4000,             // opcode 8
    kQueryRecursive = 0x0100,      // a query (opcode 0), recursion desired
    kQueryPlain = 0x0000,
    kRegistrationResponse = 0x2D80,  // without the response bit and the rcode
    kWack = 0x3C00,
};

// The host name as the card's NetBIOS name: upper case, cut or padded with spaces to 15,
// the suffix 0x00.
std::string netbiosName(const std::string& host);
// The first-level encoding of a 16-byte NetBIOS name (kEncodedName bytes).
std::vector<uint8_t> encodeName(const std::string& name16);

// address in host order in every message.
std::vector<uint8_t> nameRequest(bool refresh, uint16_t xid, const std::string& host, uint32_t address);
std::vector<uint8_t> positiveQueryResponse(uint16_t xid, const std::string& host, uint32_t ttl, bool pNode,
                                           uint32_t address);
std::vector<uint8_t> negativeQueryResponse(uint16_t xid, const std::vector<uint8_t>& question);
std::vector<uint8_t> nodeStatusResponse(uint16_t xid, const std::vector<uint8_t>& question, const std::string& host,
                                        bool pNode, const uint8_t (&mac)[6]);

// A received datagram as far as the client reads it.
struct Packet {
    uint16_t xid = 0;
    uint16_t flags = 0;
    std::vector<uint8_t> question;   // the encoded question name, when there is a question
    uint16_t questionType = 0;
    std::vector<uint8_t> answerName; // the encoded name of the first answer record
    uint32_t ttl = 0;                // of the first answer record
    uint32_t address = 0;            // its NB address (host order), when it has one
};
// False for a datagram that ends before a field it announces.
bool parse(const uint8_t* data, size_t length, Packet* out);

// What a request asks: a name query or a node-status request are both opcode 0 (recursion
// desired or not), told apart by the question's type (NB or NBSTAT).
enum class Request { kNone, kNameQuery, kNodeStatus };
Request requestKind(const Packet& p);

// When to refresh a granted TTL and when to register again: milliseconds.
struct Refresh {
    uint64_t halfMs;
    uint64_t fullMs;
};
Refresh refreshTimes(uint32_t ttlSeconds);

}  // namespace wins
