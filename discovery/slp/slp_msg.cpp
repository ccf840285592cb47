// The SLPv1 attribute request checks and the attribute reply.
#include "discovery/slp/slp_msg.h"

#include <cstdio>
#include <cstring>

namespace slp {

namespace {

// Turns a received datagram into a yes or no plus an XID, and a card's identity into reply bytes.
// acceptRequest checks the 12-byte header, walks four counted strings behind it and hands a
// non-empty responder list to addressInList. attributeReply puts the header in front of the text
// from attributeList. The caller carries the XID from the one to the other.
constexpr uint8_t kVersion = 1, kAttrRqst = 6, kAttrRply = 7;
constexpr uint16_t kEncoding = 3;   // US-ASCII
constexpr size_t kHeader = 12;
constexpr size_t kMaxDeviceId = 1024;

uint16_t word(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

void putWord(std::vector<uint8_t>& m, uint16_t v) {
    m.push_back(uint8_t(v >> 8));
    m.push_back(uint8_t(v));
}

// Each snprintf writes two digits and a terminator that the next pass overwrites, so six bytes
// need 13 characters.
std::string hex(const uint8_t (&bytes)[6]) {
    char text[13];
    for (int i = 0; i < 6; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
}

}  // namespace

std::string attributeList(const Identity& id) {
    char ip[16];
    std::snprintf(ip, sizeof ip, "%03u.%03u.%03u.%03u", unsigned(id.address >> 24),
                  unsigned(id.address >> 16 & 0xff), unsigned(id.address >> 8 & 0xff),
                  unsigned(id.address & 0xff));
    // An ID over the limit is replaced by "0", not cut short.
    const bool idUsable = !id.deviceId.empty() && id.deviceId.size() <= kMaxDeviceId;
    std::string s = "(x-zk-ver=01)";
    s += "(x-zk-prod_id=" + id.partNumber + ")";
    s += "(x-zk-guid=" + hex(id.guid) + ")";
    s += "(x-zk-mac=" + hex(id.mac) + ")";
    s += "(x-zk-num_port=0" + std::to_string(id.ports) + ")";
    s += std::string("(x-zk-ip=") + ip + ")";
    s += "(x-zk-hn=" + (id.hostName.empty() ? std::string("0") : id.hostName) + ")";
    s += "(x-zk-p1=" + (idUsable ? id.deviceId : std::string("0")) + ")";
    return s;
}

std::vector<uint8_t> attributeReply(const Identity& id, uint16_t xid) {
    const std::string list = attributeList(id);
    // The 4 counts the error code and the list length word. A list of 1442 bytes passes (1446 <
    // 1447), one of 1443 does not.
    if (list.size() + 4 >= kMaxBody || id.ports > 3) return {};
    std::vector<uint8_t> m;
    const size_t total = kHeader + 4 + list.size();
    m.push_back(kVersion);
    m.push_back(kAttrRply);
    putWord(m, uint16_t(total));
    m.push_back(0);   // flags
    m.push_back(0);   // dialect
    m.push_back('e');
    m.push_back('n');
    putWord(m, kEncoding);
    putWord(m, xid);
    putWord(m, 0);    // error code
    putWord(m, uint16_t(list.size()));
    m.insert(m.end(), list.begin(), list.end());
    return m;
}

bool addressInList(const std::string& list, uint32_t address, bool* parsed) {
    *parsed = true;
    bool found = false;
    size_t at = 0;
    // The <= lets a trailing comma yield a last, empty item, which is refused. An empty list fails
    // the same way, so acceptRequest skips the call for it.
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(at, end - at);
        unsigned a[4];
        char tail;
        // %c matches only when something follows the fourth number; the count is then 5 and the
        // item is refused.
        if (item.empty() || std::sscanf(item.c_str(), "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4 ||
            a[0] > 255 || a[1] > 255 || a[2] > 255 || a[3] > 255) {
            *parsed = false;
            return false;
        }
        // The scan goes on after a match, so a malformed item further on still rejects the whole
        // list.
        if ((a[0] << 24 | a[1] << 16 | a[2] << 8 | a[3]) == address) found = true;
        at = end + 1;
    }
    return found;
}

bool acceptRequest(const uint8_t* p, size_t n, uint32_t cardAddress, uint16_t* xid) {
    if (n < kHeader) return false;
    const size_t length = word(p + 2);
    // The length field names the message; what it claims beyond the datagram was never received.
    if (length < kHeader || length > n || length - kHeader >= kMaxBody) return false;
    if (p[0] != kVersion || p[1] != kAttrRqst || p[5] != 0 || p[6] != 'e' || p[7] != 'n' ||
        word(p + 8) != kEncoding)
        return false;
    size_t at = kHeader;
    // Four counted strings: previous responders, URL, scopes, tags.
    std::string fields[4];
    for (std::string& f : fields) {
        if (at + 2 > length) return false;
        const size_t size = word(p + at);
        at += 2;
        if (at + size > length) return false;
        f.assign(reinterpret_cast<const char*>(p + at), size);
        at += size;
    }
    // The four strings must fill the stated length exactly.
    if (at != length) return false;
    if (fields[1] != kServiceUrl || !fields[2].empty() || !fields[3].empty()) return false;
    if (!fields[0].empty()) {
        bool parsed = false;
        if (addressInList(fields[0], cardAddress, &parsed) || !parsed) return false;
    }
    *xid = word(p + 10);
    return true;
}

}  // namespace slp
