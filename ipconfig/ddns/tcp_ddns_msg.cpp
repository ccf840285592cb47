/*
 * Builds the two DNS UPDATE messages byte by byte and holds the rules for when a round goes out
 * and when a timed-out one is repeated. Both builders append the 12-byte header, the zone and one
 * record, in that order; the A record points back into the zone at a fixed offset, so nothing may
 * be put before it. No state is kept here: the retry count lives in the caller's Retry.
 * roundWanted has to pass first, since the builders do not check their input and an empty host
 * would write a zero byte that ends the name early.
 */
#include <cstdio>

#include "ipconfig/ipconfig.h"
#include "ipconfig/ddns/tcp_ddns.h"

namespace ddns {

namespace {

// 0x2800 is opcode 5, UPDATE, in bits 11 to 14 of the flags word, with the response bit clear.
constexpr uint16_t kUpdateFlags = 0x2800, kSoa = 6, kA = 1, kPtr = 12, kIn = 1;
constexpr uint32_t kTtl = 15;

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

void label(std::vector<uint8_t>& v, const std::string& text) {
    // Cut at 63 because the two top bits of the length byte mark a compression pointer.
    const size_t n = text.size() > 63 ? 63 : text.size();
    v.push_back(uint8_t(n));
    v.insert(v.end(), text.begin(), text.begin() + long(n));
}

// Labels of a dotted name, empty pieces skipped, without the zero label.
void labels(std::vector<uint8_t>& v, const std::string& dotted) {
    // For "a..b" the middle piece is empty; written as a label it would be a zero byte and end the
    // name.
    size_t at = 0;
    while (at <= dotted.size()) {
        size_t dot = dotted.find('.', at);
        if (dot == std::string::npos) dot = dotted.size();
        if (dot > at) label(v, dotted.substr(at, dot - at));
        at = dot + 1;
    }
}

// Reads memory order, so octet 0 is the first of the dotted address whatever the processor's byte
// order.
uint8_t octet(uint32_t networkOrder, int i) {
    return reinterpret_cast<const uint8_t*>(&networkOrder)[i];
}

std::vector<uint8_t> header(uint16_t id) {
    std::vector<uint8_t> v;
    put16(v, id);
    put16(v, kUpdateFlags);
    put16(v, 1);   // ZOCOUNT
    put16(v, 0);   // PRCOUNT
    put16(v, 1);   // UPCOUNT
    put16(v, 0);   // ADCOUNT
    return v;
}

void zone(std::vector<uint8_t>& v, const std::string& dotted) {
    labels(v, dotted);
    v.push_back(0);
    put16(v, kSoa);
    put16(v, kIn);
}

void rrHead(std::vector<uint8_t>& v, uint16_t type) {
    put16(v, type);
    put16(v, kIn);
    put16(v, kTtl >> 16);
    put16(v, kTtl & 0xffff);
}

}  // namespace

std::string reverseZone(uint32_t address, uint32_t mask) {
    std::string z;
    const uint32_t net = address & mask;
    for (int i = 3; i >= 0; --i) {
        if (octet(mask, i) == 0) continue;
        char t[8];
        std::snprintf(t, sizeof t, "%u.", unsigned(octet(net, i)));
        z += t;
    }
    return z + "in-addr.arpa";
}

std::vector<uint8_t> forwardUpdate(const Registration& r, uint16_t id) {
    std::vector<uint8_t> v = header(id);
    zone(v, r.domain);
    label(v, r.host);
    v.push_back(0xC0);   // the zone name at offset 12
    v.push_back(0x0C);
    rrHead(v, kA);
    put16(v, 4);
    for (int i = 0; i < 4; ++i) v.push_back(octet(r.address, i));
    return v;
}

std::vector<uint8_t> reverseUpdate(const Registration& r, uint16_t id) {
    std::vector<uint8_t> v = header(id);
    zone(v, reverseZone(r.address, r.mask));
    for (int i = 3; i >= 0; --i) label(v, std::to_string(octet(r.address, i)));
    label(v, "in-addr");
    label(v, "arpa");
    v.push_back(0);
    rrHead(v, kPtr);
    std::vector<uint8_t> target;
    label(target, r.host);
    labels(target, r.domain);
    target.push_back(0);
    // The length of the target as written, whatever empty pieces the domain had.
    put16(v, uint32_t(target.size()));
    v.insert(v.end(), target.begin(), target.end());
    return v;
}

bool roundWanted(uint32_t enabled, const Registration& r, uint32_t configuredBy) {
    if (enabled != 1 || r.address == 0 || r.mask == 0) return false;
    if (configuredBy == TCP_METHOD_AUTOIP || configuredBy == TCP_METHOD_DEFAULT) return false;
    // Without a host name or a domain there is no name to register and no zone to ask.
    std::vector<uint8_t> d;
    labels(d, r.domain);
    return !r.host.empty() && !d.empty();
}

// Time-outs 1 and 2 repeat at the primary, 3 moves to the secondary, 4 and 5 repeat there and 6
// gives up; without a secondary the 3rd ends it. Giving up resets r to the primary and 0.
bool onTimeout(Retry& r, bool haveSecondary) {
    ++r.counter;
    if (r.counter < 3) return true;
    if (!haveSecondary || r.counter >= 6) {
        r = Retry{};
        return false;
    }
    r.server = 2;
    return true;
}

}  // namespace ddns
