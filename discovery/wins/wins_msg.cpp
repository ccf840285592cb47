// NetBIOS name-service messages (RFC 1001/1002) of the WINS client.
#include "discovery/wins/wins_msg.h"

#include <cctype>

namespace wins {

namespace {

constexpr uint16_t kTypeNb = 0x0020, kTypeNbstat = 0x0021, kTypeNull = 0x000A, kClassIn = 0x0001;
constexpr uint16_t kPNode = 0x2000, kActive = 0x0400;
// The transaction id, the flags and four record counts, two bytes each.
constexpr size_t kHeader = 12;
constexpr uint64_t kMinRefreshMs = 30000;

// Appends in network order and keeps just the low 16 bits of V, which is what lets put32 hand over
// its low half unmasked.
void put16(std::vector<uint8_t>& m, uint32_t v) {
    m.push_back(uint8_t(v >> 8));
    m.push_back(uint8_t(v));
}

void put32(std::vector<uint8_t>& m, uint32_t v) {
    put16(m, v >> 16);
    put16(m, v);
}

// The counts are only announced here; the caller must append the records that go with them.
std::vector<uint8_t> header(uint16_t xid, uint16_t flags, int qd, int an, int ns, int ar) {
    std::vector<uint8_t> m;
    put16(m, xid);
    put16(m, flags);
    for (int c : {qd, an, ns, ar}) put16(m, uint32_t(c));
    return m;
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) { return uint32_t(get16(p)) << 16 | get16(p + 2); }

// A name at *at: the labels up to the root, or a pointer; the bytes as they stand.
bool readName(const uint8_t* p, size_t n, size_t* at, std::vector<uint8_t>* name) {
    const size_t start = *at;
    for (;;) {
        if (*at >= n) return false;
        const uint8_t len = p[*at];
        // The top two bits set mark a two-byte compression pointer, which ends the name. It is not
        // followed: the caller gets the pointer bytes themselves.
        if ((len & 0xC0) == 0xC0) {
            if (*at + 2 > n) return false;
            *at += 2;
            break;
        }
        // The two remaining patterns of the top bits are no plain label length, so the datagram is
        // refused.
        if (len & 0xC0) return false;
        *at += 1 + len;
        if (len == 0) break;
    }
    if (*at > n) return false;
    name->assign(p + start, p + *at);
    return true;
}

}  // namespace

std::string netbiosName(const std::string& host) {
    std::string s = host.substr(0, 15);
    // toupper is undefined for negative values, which a plain char above 0x7F may have, hence the
    // cast.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    // After the cut to 15 this can only pad, so the result always has 16 bytes with the suffix at
    // index 15.
    s.resize(15, ' ');
    s.push_back('\0');
    return s;
}

std::vector<uint8_t> encodeName(const std::string& name16) {
    // The length byte counts the letters of a 16-byte name, two for each byte; a NAME16 of another
    // size would contradict it.
    std::vector<uint8_t> m = {32};
    for (unsigned char c : name16) {
        m.push_back(uint8_t('A' + (c >> 4)));
        m.push_back(uint8_t('A' + (c & 0x0F)));
    }
    m.push_back(0);
    return m;
}

std::vector<uint8_t> nameRequest(bool refresh, uint16_t xid, const std::string& host, uint32_t address) {
    std::vector<uint8_t> m = header(xid, refresh ? kRefresh : kRegistration, 1, 0, 0, 1);
    const std::vector<uint8_t> name = encodeName(netbiosName(host));
    m.insert(m.end(), name.begin(), name.end());
    put16(m, kTypeNb);
    put16(m, kClassIn);
    // 0xC000 marks a pointer and 0x00C is offset 12, the end of the header where the question's
    // name starts. Anything put before that name would break it.
    put16(m, 0xC00C);   // the question's name
    put16(m, kTypeNb);
    put16(m, kClassIn);
    put32(m, 0x00FFFF00u);
    put16(m, 6);
    put16(m, kPNode);
    put32(m, address);
    return m;
}

std::vector<uint8_t> positiveQueryResponse(uint16_t xid, const std::string& host, uint32_t ttl, bool pNode,
                                           uint32_t address) {
    // Response, authoritative and recursion desired, with a single answer record and no question.
    std::vector<uint8_t> m = header(xid, 0x8500, 0, 1, 0, 0);
    const std::vector<uint8_t> name = encodeName(netbiosName(host));
    m.insert(m.end(), name.begin(), name.end());
    put16(m, kTypeNb);
    put16(m, kClassIn);
    put32(m, ttl);
    put16(m, 6);
    put16(m, pNode ? kPNode : 0);
    put32(m, address);
    return m;
}

std::vector<uint8_t> negativeQueryResponse(uint16_t xid, const std::vector<uint8_t>& question) {
    // All four counts are zero although a null record follows, so parse() would stop after the
    // header of such a message.
    std::vector<uint8_t> m = header(xid, 0x8503, 0, 0, 0, 0);
    m.insert(m.end(), question.begin(), question.end());
    put16(m, kTypeNull);
    put16(m, kClassIn);
    put32(m, 0);
    put16(m, 0);
    return m;
}

std::vector<uint8_t> nodeStatusResponse(uint16_t xid, const std::vector<uint8_t>& question, const std::string& host,
                                        bool pNode, const uint8_t (&mac)[6]) {
    std::vector<uint8_t> m = header(xid, 0x8400, 0, 1, 0, 0);
    m.insert(m.end(), question.begin(), question.end());
    put16(m, kTypeNbstat);
    put16(m, kClassIn);
    put32(m, 0);
    // 1 count byte + 16 of name + 2 of flags + 6 of station address + 40 of zeros; it must change
    // with anything appended below.
    put16(m, 65);
    m.push_back(1);   // one name
    const std::string name = netbiosName(host);
    m.insert(m.end(), name.begin(), name.end());
    put16(m, pNode ? (kActive | kPNode) : kActive);
    m.insert(m.end(), mac, mac + 6);
    m.insert(m.end(), 40, 0);
    return m;
}

bool parse(const uint8_t* p, size_t n, Packet* out) {
    if (n < kHeader) return false;
    // Filled on the side, so that *out keeps its old content when the datagram is refused.
    Packet k;
    k.xid = get16(p);
    k.flags = get16(p + 2);
    const uint16_t qd = get16(p + 4), an = get16(p + 6);
    size_t at = kHeader;
    if (qd > 0) {
        // The 4 bytes are the question's type and class; their presence is checked before they are
        // read.
        if (!readName(p, n, &at, &k.question) || at + 4 > n) return false;
        k.questionType = get16(p + at);
        at += 4;
    }
    if (an > 0) {
        // The 10 bytes are type, class, TTL (at offset 4) and data length (at offset 8).
        if (!readName(p, n, &at, &k.answerName) || at + 10 > n) return false;
        k.ttl = get32(p + at + 4);
        const uint16_t rdlength = get16(p + at + 8);
        at += 10;
        if (at + rdlength > n) return false;
        // The address follows two bytes of name flags. Shorter data is accepted and leaves the
        // address 0.
        if (rdlength >= 6) k.address = get32(p + at + 2);
    }
    *out = k;
    return true;
}

Request requestKind(const Packet& p) {
    // The other bits must match exactly: 0x0110 becomes 0x0100 and passes, while 0x2900 (a
    // registration) and 0x0500 do not. The response bit is dropped here, so telling responses
    // apart is the caller's task.
    const uint16_t op = p.flags & uint16_t(~(kResponse | kBroadcast));
    if ((op != kQueryRecursive && op != kQueryPlain) || p.question.empty()) return Request::kNone;
    if (p.questionType == kTypeNb) return Request::kNameQuery;
    if (p.questionType == kTypeNbstat) return Request::kNodeStatus;
    return Request::kNone;
}

Refresh refreshTimes(uint32_t ttl) {
    // Half the TTL rounded up to the half second; a short lease still gets its refresh.
    uint64_t half = uint64_t(ttl) * 500;
    if (half < kMinRefreshMs) half = kMinRefreshMs;
    uint64_t full = uint64_t(ttl) * 1000;
    // Keeps the full time at twice the half time when the floor applies: a TTL of 10 s gives 30000
    // and 60000 ms instead of 5000 and 10000.
    if (full < 2 * half) full = 2 * half;
    return {half, full};
}

}  // namespace wins
