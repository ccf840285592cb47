// The announcement agent's assessment request and answer. Private to discovery/agent and its
// tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zkdap {

constexpr size_t kRequestBytes = 287;   // no element may end at or beyond byte 288
constexpr size_t kHeaderBytes = 12;
constexpr size_t kAnswerBytes = 12;

// What the request names of the card.
struct Identity {
    std::string product;            // the printer's model name
    std::string mac;                // 12 uppercase hex digits
    std::string local;              // the address the card connects from
    std::string serial;
    bool haveHost = false;
    std::string host;
    bool haveDigest = false;        // the password digest goes only to a verified server
    std::string digest;             // 64 uppercase hex digits
};

// The request: header (version 1, CRC-32 over the request with its field 0, length) and the
// elements in their order. False when the product name is empty or an element does not fit.
bool buildRequest(const Identity& id, std::vector<uint8_t>* out);
// The CRC-32 of IEEE 802.3 over bytes.
uint32_t crc32Of(const uint8_t* bytes, size_t length);
// SHA-256 of a zero byte followed by the password, as 64 uppercase hex digits.
std::string passwordDigest(const std::string& password);
std::string macText(const uint8_t* mac);
// A printer text object's value without its two-byte symbol-set prefix: false when shorter.
bool printerText(const uint8_t* value, int length, std::string* out);
// The server accepted the card: byte 2 of the answer is 0.
inline bool accepted(const uint8_t* answer) { return answer[2] == 0; }

}  // namespace zkdap
