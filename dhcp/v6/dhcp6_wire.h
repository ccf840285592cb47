// The DHCPv6 client's messages, options and timing rules (RFC 3315, 3633, 3646, 4704) as
// plain data, for the client task and its tests. Included by dhcp/v6/ and its tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dhcp6 {

enum MsgType : uint8_t {
    kSolicit = 1, kAdvertise = 2, kRequest = 3, kRenew = 5, kRebind = 6, kReply = 7,
    kRelease = 8, kDecline = 9, kInfoRequest = 11,
};
enum Opt : uint16_t {
    kOptClientId = 1, kOptServerId = 2, kOptIaNa = 3, kOptIaAddr = 5, kOptOro = 6,
    kOptPreference = 7, kOptElapsed = 8, kOptStatus = 13, kOptRapidCommit = 14, kOptDns = 23,
    kOptDomains = 24, kOptIaPd = 25, kOptIaPrefix = 26, kOpt35 = 35, kOptFqdn = 39,
};
enum Status : uint16_t { kNoAddrsAvail = 2, kNoBinding = 3 };
constexpr uint32_t kInfinite = 0xffffffffu;

struct Lease {
    uint8_t address[16] = {};
    int prefixLength = 128;   // IAPREFIX only
    uint32_t preferred = 0, valid = 0;
};

struct Ia {
    uint16_t type = kOptIaNa;   // kOptIaNa or kOptIaPd
    uint32_t iaid = 0, t1 = 0, t2 = 0;
    std::vector<Lease> leases;
    std::vector<uint16_t> status;
};

struct Message {
    uint8_t type = 0;
    uint32_t xid = 0;   // 24 bits
    std::vector<uint8_t> clientId, serverId;
    int preference = 0;
    bool rapidCommit = false;
    std::vector<uint16_t> status;
    std::vector<Ia> ias;
    std::vector<std::vector<uint8_t>> dns, opt35;   // 16 bytes each
    std::vector<std::string> domains;
    std::vector<uint8_t> fqdn;   // the option's data
    bool hasFqdn = false;
};

// Refuses (false) a message shorter than 4 bytes and any option or sub-option whose length
// runs past the data that holds it.
bool decode(const uint8_t* data, int length, Message& out);

// What a message to send carries; the fields that are empty are left out.
struct Outgoing {
    uint8_t type = 0;
    uint32_t xid = 0;
    std::vector<uint8_t> clientId, serverId;
    bool rapidCommit = false;
    bool elapsedPresent = true;
    uint16_t elapsed = 0;
    std::vector<uint16_t> oro;
    std::vector<Ia> ias;
    std::vector<uint8_t> fqdn;   // the option's data
};
std::vector<uint8_t> encode(const Outgoing& m);

// DNS wire form of a dotted name: each label as its length byte and characters, then the
// zero label; empty labels are skipped, a label over 63 characters is cut to 63.
std::vector<uint8_t> wireName(const std::string& dotted);
// The client FQDN option's data into buffer (at least 291 bytes): flags byte 1 (the server
// performs the AAAA update), then host.domain in wire form, then a NUL; host alone when the
// domain is empty, the root label alone when both are. Returns buffer.
char* fqdnData(char* buffer, const char* host, const char* domain);
// The names in wire form one after the other (option 24); stops at the first malformed one.
std::vector<std::string> readNames(const uint8_t* data, int length);

// Retransmission (RFC 3315 section 14): the parameters of an exchange and the next time-out.
struct Rt {
    int64_t irt = 0, mrt = 0;   // ms; mrt 0 = no limit
    int mrc = 0;                // 0 = no limit
};
Rt rtFor(uint8_t messageType);
// RAND in [-0.1, +0.1] given in ten-thousandths (-1000..1000); a first Solicit takes it in
// (0, 0.1]. previous is the last RT (ms).
int64_t nextRt(const Rt& p, int64_t previous, bool first, bool solicit, int random);

// T1 and T2 of an IA (seconds) from the Reply's and the shortest preferred lifetime left of
// its leases (seconds, kInfinite for infinite, -1 when it cannot be determined): {t1, t2}.
struct Times {
    uint32_t t1, t2;
};
Times iaTimes(uint32_t t1, uint32_t t2, int64_t shortestPreferred);
// The address formed from a delegated prefix: the prefix, the SLA-ID in the 16 bits after it,
// the 64-bit interface ID in the low half. False (out untouched) when the prefix and the SLA-ID
// leave fewer than 64 bits for the interface ID.
bool prefixAddress(const uint8_t* prefix, int prefixLength, uint16_t slaId, const uint8_t* ifid,
                   uint8_t* out);
// An IA whose T1 exceeds a non-zero T2 is ignored.
inline bool iaAcceptable(uint32_t t1, uint32_t t2) { return t2 == 0 || t1 <= t2; }

}  // namespace dhcp6
