/*
 * Converts DHCPv6 messages between wire bytes and structures, and does the arithmetic a client
 * needs around them: retransmission waits, renewal times, domain names and addresses made from a
 * delegated prefix. Decoding passes through one bounds-checked option walker, which is used again
 * for the options nested in an identity association. Encoding builds inner options first and wraps
 * them, so that their lengths are known. The functions share no state and results go to the
 * caller, so no order of calls is required.
 */
#include "dhcp/v6/dhcp6_wire.h"

#include <cstring>

namespace dhcp6 {

namespace {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x >> 16);
    put16(v, x & 0xffff);
}
// The data must be complete before the call, since its size is written ahead of it. Nested options
// are therefore built in a vector of their own.
void option(std::vector<uint8_t>& v, uint16_t code, const std::vector<uint8_t>& data) {
    put16(v, code);
    put16(v, uint32_t(data.size()));
    v.insert(v.end(), data.begin(), data.end());
}

// Walks the options of data; false when one runs past the end.
template <class F>
bool walk(const uint8_t* data, int length, F f) {
    // An option needs four bytes of header and then its stated length. Comparing with the bytes
    // left avoids adding to a position past the end. The walk also ends with false when f refuses
    // an option, so a bad nested option fails the whole message.
    int at = 0;
    while (at < length) {
        if (length - at < 4) return false;
        const uint16_t code = be16(data + at), len = be16(data + at + 2);
        if (len > length - at - 4) return false;
        if (!f(code, data + at + 4, int(len))) return false;
        at += 4 + len;
    }
    return true;
}

bool decodeIa(uint16_t code, const uint8_t* p, int len, Ia& ia) {
    // Callers pass only kOptIaNa or kOptIaPd, whose head is the id, T1 and T2 of four bytes each.
    // The length test covers the three reads that follow.
    const int head = code == kOptIaNa || code == kOptIaPd ? 12 : 0;
    if (len < head) return false;
    ia.type = code;
    ia.iaid = be32(p);
    ia.t1 = be32(p + 4);
    ia.t2 = be32(p + 8);
    return walk(p + head, len - head, [&](uint16_t c, const uint8_t* d, int l) {
        // An address counts only inside kOptIaNa and a prefix only inside kOptIaPd; a misplaced
        // one is skipped without error. The address takes 16 bytes plus two lifetimes, 24 in all.
        // A prefix puts the lifetimes first and adds a length byte, making 25.
        if (c == kOptIaAddr && code == kOptIaNa) {
            if (l < 24) return false;
            Lease a;
            std::memcpy(a.address, d, 16);
            a.preferred = be32(d + 16);
            a.valid = be32(d + 20);
            ia.leases.push_back(a);
        } else if (c == kOptIaPrefix && code == kOptIaPd) {
            if (l < 25) return false;
            Lease a;
            a.preferred = be32(d);
            a.valid = be32(d + 4);
            a.prefixLength = d[8];
            std::memcpy(a.address, d + 9, 16);
            ia.leases.push_back(a);
        } else if (c == kOptStatus) {
            if (l < 2) return false;
            ia.status.push_back(be16(d));
        }
        return true;
    });
}

}  // namespace

// m is cleared before it is filled, and a false result may leave it partly filled, so it must not
// be used then.
bool decode(const uint8_t* data, int length, Message& m) {
    if (length < 4) return false;
    m = Message{};
    m.type = data[0];
    m.xid = uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
    return walk(data + 4, length - 4, [&](uint16_t code, const uint8_t* p, int len) {
        switch (code) {
        case kOptClientId: m.clientId.assign(p, p + len); break;
        case kOptServerId: m.serverId.assign(p, p + len); break;
        case kOptPreference:
            if (len < 1) return false;
            m.preference = p[0];
            break;
        case kOptRapidCommit: m.rapidCommit = true; break;
        case kOptStatus:
            if (len < 2) return false;
            m.status.push_back(be16(p));
            break;
        case kOptIaNa:
        case kOptIaPd: {
            Ia ia;
            if (!decodeIa(code, p, len, ia)) return false;
            m.ias.push_back(ia);
            break;
        }
        case kOptDns:
        case kOpt35: {
            auto& list = code == kOptDns ? m.dns : m.opt35;
            list.clear();
            // Takes whole addresses of 16 bytes and drops a remainder: 40 bytes give two. If the
            // option is repeated, the last one wins.
            for (int i = 0; i + 16 <= len; i += 16) list.emplace_back(p + i, p + i + 16);
            break;
        }
        case kOptDomains: m.domains = readNames(p, len); break;
        case kOptFqdn:
            m.fqdn.assign(p, p + len);
            m.hasFqdn = true;
            break;
        default: break;
        }
        return true;
    });
}

std::vector<uint8_t> encode(const Outgoing& m) {
    std::vector<uint8_t> v{m.type, uint8_t(m.xid >> 16), uint8_t(m.xid >> 8), uint8_t(m.xid)};
    // Empty identifiers are left out rather than sent with length zero; the same goes for the
    // request list and the name further down.
    if (!m.clientId.empty()) option(v, kOptClientId, m.clientId);
    if (!m.serverId.empty()) option(v, kOptServerId, m.serverId);
    if (m.rapidCommit) option(v, kOptRapidCommit, {});
    if (m.elapsedPresent) {
        std::vector<uint8_t> e;
        put16(e, m.elapsed);
        option(v, kOptElapsed, e);
    }
    if (!m.oro.empty()) {
        std::vector<uint8_t> o;
        for (uint16_t c : m.oro) put16(o, c);
        option(v, kOptOro, o);
    }
    for (const Ia& ia : m.ias) {
        std::vector<uint8_t> d;
        put32(d, ia.iaid);
        put32(d, ia.t1);
        put32(d, ia.t2);
        for (const Lease& l : ia.leases) {
            std::vector<uint8_t> s;
            // The order of the fields mirrors what decodeIa reads: address first for kOptIaNa,
            // lifetimes and length first for a prefix.
            if (ia.type == kOptIaNa) {
                s.insert(s.end(), l.address, l.address + 16);
                put32(s, l.preferred);
                put32(s, l.valid);
                option(d, kOptIaAddr, s);
            } else {
                put32(s, l.preferred);
                put32(s, l.valid);
                s.push_back(uint8_t(l.prefixLength));
                s.insert(s.end(), l.address, l.address + 16);
                option(d, kOptIaPrefix, s);
            }
        }
        option(v, ia.type, d);
    }
    if (!m.fqdn.empty()) option(v, kOptFqdn, m.fqdn);
    return v;
}

// Empty labels are skipped, so "a..b." and "a.b" both give 1 a 1 b 0, and an empty name gives the
// root label alone. A label over 63 bytes is cut, as longer lengths are not valid in the wire
// form.
std::vector<uint8_t> wireName(const std::string& dotted) {
    std::vector<uint8_t> v;
    size_t at = 0;
    while (at <= dotted.size()) {
        size_t dot = dotted.find('.', at);
        if (dot == std::string::npos) dot = dotted.size();
        std::string label = dotted.substr(at, dot - at);
        if (label.size() > 63) label.resize(63);
        if (!label.empty()) {
            v.push_back(uint8_t(label.size()));
            v.insert(v.end(), label.begin(), label.end());
        }
        at = dot + 1;
    }
    v.push_back(0);
    return v;
}

// The buffer must hold at least 291 bytes. A name that is too long loses labels from its end, so
// the host part goes last.
char* fqdnData(char* buffer, const char* host, const char* domain) {
    constexpr size_t kMaxName = 289;   // the flags byte and the NUL make 291
    std::string name = host ? host : "";
    if (domain && *domain) name += std::string(".") + domain;
    std::vector<uint8_t> wire = wireName(name);
    if (wire.size() > kMaxName) {
        // Whole labels only, and the root label.
        size_t at = 0;
        while (at < wire.size() && wire[at] && at + 1 + wire[at] + 1 <= kMaxName) at += 1 + wire[at];
        wire.resize(at);
        wire.push_back(0);
    }
    buffer[0] = 1;
    std::memcpy(buffer + 1, wire.data(), wire.size());
    buffer[1 + wire.size()] = 0;
    return buffer;
}

// A name is kept only once its closing zero byte is seen. A length above 63, which includes
// compression pointers, or a label past the end stops the reading; names completed before it are
// still returned.
std::vector<std::string> readNames(const uint8_t* p, int len) {
    std::vector<std::string> names;
    std::string name;
    for (int at = 0; at < len;) {
        const int l = p[at];
        if (l == 0) {
            if (!name.empty()) names.push_back(name);
            name.clear();
            ++at;
            continue;
        }
        if (l > 63 || at + 1 + l > len) break;
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(p + at + 1), size_t(l));
        at += 1 + l;
    }
    return names;
}

// The first two values are the initial wait and the cap in milliseconds, where a cap of 0 means
// none to nextRt.
Rt rtFor(uint8_t type) {
    switch (type) {
    case kSolicit:
    case kInfoRequest: return {1000, 120000, 0};
    case kRequest: return {1000, 30000, 10};
    case kRenew:
    case kRebind: return {10000, 600000, 0};
    default: return {1000, 0, 5};   // Release, Decline
    }
}

// r is the random part in ten-thousandths. An initial 1000 with r = -500 gives 950, and 950 with r
// = 1000 then gives 1900 + 95 = 1995. The cap is randomised too, so 30000 with r = 1000 becomes
// 33000.
int64_t nextRt(const Rt& p, int64_t previous, bool first, bool solicit, int r) {
    if (first && solicit && r <= 0) r = 10;   // RAND in (0, 0.1] for the first Solicit: 1 ms at least
    int64_t rt = first ? p.irt + p.irt * r / 10000 : 2 * previous + previous * r / 10000;
    if (p.mrt && rt > p.mrt) rt = p.mrt + p.mrt * r / 10000;
    return rt;
}

// Fills in times the server left at 0 from the shortest lifetime; a negative one means that none
// is known and counts as 1800, giving 900 and 1440. A T1 beyond T2 becomes five eighths of it, 500
// for a T2 of 800. The floor of 30 comes last and so overrides the rest.
Times iaTimes(uint32_t t1, uint32_t t2, int64_t shortest) {
    if (t1 == 0 || t2 == 0) {
        const uint32_t d = shortest < 0 ? 1800 : uint32_t(shortest);
        if (d == kInfinite) {
            t1 = t2 = kInfinite;
        } else {
            t1 = d / 2;
            t2 = uint32_t(uint64_t(d) * 4 / 5);
        }
    }
    if (t2 != kInfinite && t2 < t1) t1 = uint32_t(uint64_t(t2) * 5 / 8);
    if (t2 < 30) {
        t2 = 30;
        t1 = 18;
    }
    return {t1, t2};
}

bool prefixAddress(const uint8_t* prefix, int prefixLength, uint16_t slaId, const uint8_t* ifid,
                   uint8_t* out) {
    // The 16 subnet bits must fit in front of the 64-bit interface id, so a prefix may have at
    // most 48 bits.
    if (prefixLength < 0 || prefixLength + 16 > 64) return false;
    uint8_t a[16] = {};
    // Copies just the prefix's own bits, so stray bits after its length do not mix with the subnet
    // id. With a 40-bit prefix the subnet id fills bits 40 to 55, and bits 56 to 63 stay zero.
    for (int bit = 0; bit < prefixLength; ++bit)
        if (prefix[bit / 8] & (0x80 >> (bit % 8))) a[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    for (int k = 0; k < 16; ++k) {
        const int bit = prefixLength + k;
        if (slaId & (0x8000 >> k)) a[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    }
    std::memcpy(a + 8, ifid, 8);
    // The address is built in a local array and copied at the end, so out is untouched on failure
    // and may be the same memory as prefix.
    std::memcpy(out, a, 16);
    return true;
}

}  // namespace dhcp6
