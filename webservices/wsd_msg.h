// The messages of the WS-Discovery target service (the April 2005 edition): which Probes and
// Resolves the card answers, and the texts of its Hello, Bye and matches.
// Private to webservices/ and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "webservices/soap_reader.h"

namespace wsd {

extern const char kDiscoveryNs[];
extern const char kDiscoveryTo[];      // the To of multicast messages
extern const char kVendorNs[];         // the zkd prefix: the card's own types and extension

// What the card says of itself.
struct Identity {
    std::string endpoint;           // "uuid:..."
    uint32_t instanceId = 0;
    uint32_t messageNumber = 0;     // of the message being built
    uint32_t metadataVersion = 1;
    std::string hardwareAddress;    // lower-case hex digits
    std::string ipv4;               // dotted, "" when none
    std::vector<std::string> ipv6;  // usable addresses, listed when IPv6 is on
    std::string hostName;
    std::string deviceId;           // the IEEE 1284 device ID
    std::string xaddrs;             // where the card's metadata is fetched, "" while nobody serves it
};

// Where a request came from: the multicast group over IPv4 or IPv6, or the web server.
enum class Path { kUdp4, kUdp6, kHttp };

enum class Kind { kNone, kProbeMatch, kResolveMatch };

// The card's answer to one received message, when it gives one.
struct Answer {
    Kind kind = Kind::kNone;
    std::string relatesTo;      // the request's MessageID
    bool vendorExtension = false;
};

// Decides on a received message (already parsed): Probes that pass the header check and name
// the card's types, and Resolves for the card's own endpoint, get an answer; everything else
// (Hello, Bye, matches of other devices, anything malformed) gets none.
Answer decide(const ws::XmlElement& root, const Identity& self, Path path);

// The texts sent. The message identifiers are fresh.
std::string hello(const Identity& self);
std::string bye(const Identity& self);
std::string probeMatches(const Identity& self, const Answer& answer, Path path);
std::string resolveMatches(const Identity& self, const Answer& answer);

// The fields "MFG:", "MDL:" and "DES:" of a device ID, each with its ";".
std::string deviceIdFields(const std::string& deviceId);

}  // namespace wsd
