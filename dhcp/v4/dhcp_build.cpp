// DHCPv4 messages a client sends: the request list and extra options, the message of each
// state, the IPv4 and UDP headers of a broadcast, the transaction identifier and the wait
// sequences of the retransmissions.
#include <algorithm>
#include <cstring>

#include "dhcp/v4/dhcp_msg.h"

namespace dhcp4 {
namespace {

// Keeps the option lists of a Request and turns them, with the addresses in BuildArgs, into the
// bytes of a client message. optionSet and optionAdd check tag, length and remaining space when an
// option is recorded, so build only has to copy the lists and test once at its end that everything
// fitted. ipUdpHeaders wraps the finished message, and must run after build because its UDP
// checksum covers the message bytes. The wait functions hold no timer: they compute the next step
// from the state or the seconds left that the caller passes in.
constexpr int kAccount = 264 + 24;   // header, cookie and the fixed options of a message

// Refuses 50 to 53, 55 to 57 and 60 to 63 as well as the pad and end tags; 54, 58 and 59 may be
// requested. The range test comes first, so the casts to uint8_t in optionSet lose nothing.
bool refusedForList(int tag) {
    return tag <= 0 || tag > 254 || (tag >= TAG_REQUESTED_ADDRESS && tag <= TAG_MESSAGE_TYPE) ||
           (tag >= TAG_PARAMETER_LIST && tag <= TAG_MAX_SIZE) || (tag >= TAG_VENDOR_CLASS && tag <= 63);
}
// Refuses tags that build writes itself or that would change how the message is read. Tag 50
// passes, because a DISCOVER may take its requested address from the extra options.
bool refusedForAdd(int tag) {
    return tag <= 0 || tag > 254 || tag == TAG_OVERLOAD || tag == TAG_MESSAGE_TYPE || tag == TAG_SERVER_ID ||
           tag == TAG_MAX_SIZE || tag == 62 || tag == 63;
}

enum LenRule { L_ONE, L_TWO, L_FOUR, L_LIST4, L_LIST8, L_LIST2, L_ANY };
// A tag missing from these cases falls to L_ANY, which lets optionAdd accept 1 to 255 bytes and
// replace the value instead of appending to it.
LenRule rule(int tag) {
    switch (tag) {
    case 19: case 20: case 23: case 27: case 29: case 30: case 31: case 34: case 36: case 37:
    case 39: case 46: case 52:
        return L_ONE;
    case 13: case 22: case 26: case 57:
        return L_TWO;
    case 1: case 2: case 16: case 24: case 28: case 32: case 35: case 38: case 50: case 51:
    case 54: case 58: case 59:
        return L_FOUR;
    case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 41: case 42:
    case 44: case 45: case 48: case 49: case 65: case 68: case 69: case 70: case 71: case 72:
    case 73: case 74: case 75: case 76:
        return L_LIST4;
    case 21: case 33:
        return L_LIST8;
    case 25:
        return L_LIST2;
    default:
        return L_ANY;
    }
}
bool lengthFits(int tag, int length) {
    switch (rule(tag)) {
    case L_ONE: return length == 1;
    case L_TWO: return length == 2;
    case L_FOUR: return length == 4;
    case L_LIST4: return length > 0 && length % 4 == 0;
    case L_LIST8: return length > 0 && length % 8 == 0;
    case L_LIST2: return length > 0 && length % 2 == 0;
    default: return length >= 1 && length <= 255;
    }
}
bool isList(int tag) {
    const LenRule r = rule(tag);
    return r == L_LIST4 || r == L_LIST8 || r == L_LIST2;
}

// Counts the two bytes of tag and length with each value: values of 4 and 6 bytes cost 14.
int extraBytes(const Request& r) {
    int n = 0;
    for (const auto& [tag, v] : r.extra) n += 2 + int(v.size());
    return n;
}

// A write that does not fit is dropped whole and clears ok, which is not set again. Later, smaller
// options may still be written after a failure, so the output is usable only if ok holds at the
// end.
struct Writer {
    uint8_t* out;
    int room, at;
    bool ok = true;
    void byte(uint8_t b) {
        if (at < room) out[at++] = b;
        else ok = false;
    }
    void option(uint8_t tag, const void* data, int length) {
        if (length > 255 || at + 2 + length > room) {
            ok = false;
            return;
        }
        out[at++] = tag;
        out[at++] = uint8_t(length);
        std::memcpy(out + at, data, size_t(length));
        at += length;
    }
    void address(uint8_t tag, uint32_t a) { option(tag, &a, 4); }
    void bytes(const std::vector<uint8_t>& v) {
        if (at + int(v.size()) > room) {
            ok = false;
            return;
        }
        if (!v.empty()) std::memcpy(out + at, v.data(), v.size());
        at += int(v.size());
    }
};

}  // namespace

int optionSet(Request& r, int tag) {
    if (refusedForList(tag)) return OPT_BAD;
    // A tag already listed succeeds before the space check, so repeating a request works even when
    // the message is full.
    if (std::find(r.prl.begin(), r.prl.end(), uint8_t(tag)) != r.prl.end()) return OPT_OK;
    // With the default maxSize of 576, 576 - 288 leaves 288 bytes for the listed tags and the
    // extra options together.
    if (extraBytes(r) + kAccount + int(r.prl.size()) + 1 > r.maxSize) return OPT_NO_ROOM;
    r.prl.push_back(uint8_t(tag));
    return OPT_OK;
}

int optionAdd(Request& r, int tag, int length, const uint8_t* data) {
    if (refusedForAdd(tag) || !data || !lengthFits(tag, length)) return OPT_BAD;
    auto it = r.extra.find(uint8_t(tag));
    // A list grows with each add; any other option is replaced, so that a second client
    // identifier never runs into the first.
    const bool append = it != r.extra.end() && isList(tag);
    // The limit applies to the whole value because its length is sent in one byte: 252 bytes of
    // addresses plus 4 more give 256 and are refused.
    const int grown = append ? int(it->second.size()) + length : length;
    if (grown > 255) return OPT_NO_ROOM;
    // The old entry's cost is taken off before the new one is added. Appending 4 bytes to a 4-byte
    // list takes off 6 and adds 10, a growth of 4.
    const int before = it == r.extra.end() ? 0 : 2 + int(it->second.size());
    if (extraBytes(r) - before + 2 + grown + kAccount + int(r.prl.size()) > r.maxSize)
        return OPT_NO_ROOM;
    // The map entry is created only after all checks have passed, so a refused add leaves the
    // request unchanged.
    std::vector<uint8_t>& v = r.extra[uint8_t(tag)];
    if (!append) v.clear();
    v.insert(v.end(), data, data + length);
    return OPT_OK;
}

// maxSize survives, so a limit set earlier also governs the options recorded next.
void optionClear(Request& r) {
    r.prl.clear();
    r.extra.clear();
    r.field.clear();
}

std::vector<uint8_t> optionField(const Request& r) {
    std::vector<uint8_t> f;
    for (const auto& [tag, v] : r.extra) {   // the map keeps ascending tag order
        f.push_back(tag);
        f.push_back(uint8_t(v.size()));
        f.insert(f.end(), v.begin(), v.end());
    }
    return f;
}

int build(Build kind, const BuildArgs& a, uint8_t* out, int room) {
    // Room for the fixed header, the cookie and 4 more bytes is required before anything is
    // written, since the header stores below are not checked.
    if (room < kOptionsAt + 4) return -1;
    // Fields not set below go out as zero, and a DECLINE lengthened at the end gets its padding
    // from here.
    std::memset(out, 0, size_t(room));
    out[0] = 1;
    out[1] = a.htype;
    // The limit of 16 keeps the copy from chaddr inside its array.
    out[2] = a.hlen > 16 ? 16 : a.hlen;
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(a.xid >> (24 - 8 * i));
    out[8] = uint8_t(a.secs >> 8);
    out[9] = uint8_t(a.secs);
    const bool leased = kind == B_RENEWING || kind == B_REBINDING || kind == B_VERIFYING ||
                        kind == B_RELEASE || kind == B_INFORM;
    // Addresses are held in network order and copied as they are, whereas xid and secs are split
    // into bytes by shifting.
    if (leased) std::memcpy(out + 12, &a.ciaddr, 4);
    if (kind == B_DECLINE) std::memcpy(out + 24, &a.giaddr, 4);
    std::memcpy(out + 28, a.chaddr, out[2]);
    std::memcpy(out + kFixedHeader, kCookie, 4);
    Writer w{out, room, kOptionsAt};
    // Indexed by Build, so its order has to follow that enum: the five kinds from B_REQUESTING to
    // B_VERIFYING are all sent as REQUEST.
    static const uint8_t kType[] = {DISCOVER, REQUEST, REQUEST, REQUEST, REQUEST, REQUEST,
                                    DECLINE, RELEASE, INFORM};
    w.option(TAG_MESSAGE_TYPE, &kType[kind], 1);
    const bool needsServer = kind == B_REQUESTING || kind == B_VERIFYING || kind == B_DECLINE ||
                             kind == B_RELEASE;
    const bool needsRequested = kind == B_REQUESTING || kind == B_REBOOT_VERIFY || kind == B_DECLINE;
    // This returns after out has been partly written; on -1 the buffer holds no usable message.
    if ((needsServer && a.serverId == 0) || (needsRequested && a.requested == 0)) return -1;
    if (kind == B_DISCOVER && a.requested) w.address(TAG_REQUESTED_ADDRESS, a.requested);
    if (needsRequested) w.address(TAG_REQUESTED_ADDRESS, a.requested);
    if (kind == B_DECLINE || kind == B_RELEASE) {
        if (!a.clientId.empty()) w.option(TAG_CLIENT_ID, a.clientId.data(), int(a.clientId.size()));
        w.address(TAG_SERVER_ID, a.serverId);
        w.option(TAG_MESSAGE, a.message.data(), int(std::min<size_t>(a.message.size(), 255)));
    } else {
        if (kind == B_REQUESTING || kind == B_VERIFYING) w.address(TAG_SERVER_ID, a.serverId);
        // The size goes out high byte first: 576 becomes 2 and 64.
        const uint8_t size[2] = {uint8_t(a.request ? a.request->maxSize >> 8 : kMaxMessage >> 8),
                                 uint8_t(a.request ? a.request->maxSize : kMaxMessage & 0xff)};
        w.option(TAG_MAX_SIZE, size, 2);
        if (a.request && !a.request->prl.empty())
            w.option(TAG_PARAMETER_LIST, a.request->prl.data(), int(a.request->prl.size()));
        // The requested address of the extra options goes only into a DISCOVER: the other
        // messages carry their own requested address, or none beside a leased ciaddr.
        if (a.request)
            for (const auto& [tag, v] : a.request->extra)
                if (tag != TAG_REQUESTED_ADDRESS || (kind == B_DISCOVER && !a.requested)) w.option(tag, v.data(), int(v.size()));
    }
    w.byte(TAG_END);
    if (!w.ok) return -1;
    int length = w.at;
    if (kind == B_DECLINE && length < kDeclineMinimum) length = kDeclineMinimum;   // zero padded
    return length;
}

// Adds big-endian 16-bit pairs to the starting sum, an odd last byte counting as the high half,
// then folds the carries: 0xffff + 0x0002 = 0x10001 folds to 2, and the complement is 0xfffd.
uint16_t inetChecksum(const uint8_t* p, int n, uint32_t sum) {
    for (int i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += uint32_t(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

void ipUdpHeaders(uint8_t* out, uint32_t source, uint32_t destination, int dhcpLength,
                  const uint8_t* dhcp, uint16_t ipId) {
    std::memset(out, 0, 28);
    // A message of 300 bytes gives a total of 328 and a UDP length of 308.
    const int total = dhcpLength + 28, udpLength = dhcpLength + 8;
    out[0] = 0x45;
    out[2] = uint8_t(total >> 8);
    out[3] = uint8_t(total);
    out[4] = uint8_t(ipId >> 8);
    out[5] = uint8_t(ipId);
    out[6] = 0x40;   // DF
    out[8] = 32;
    out[9] = 17;
    std::memcpy(out + 12, &source, 4);
    std::memcpy(out + 16, &destination, 4);
    // The checksum's own bytes are still zero here, as the calculation requires; they are filled
    // in afterwards.
    const uint16_t ipSum = inetChecksum(out, 20);
    out[10] = uint8_t(ipSum >> 8);
    out[11] = uint8_t(ipSum);
    uint8_t* u = out + 20;
    u[1] = 68;
    u[3] = 67;
    u[4] = uint8_t(udpLength >> 8);
    u[5] = uint8_t(udpLength);
    // The pseudo-header, the UDP header and the message.
    uint32_t sum = 0;
    for (int i = 12; i < 20; i += 2) sum += uint32_t(out[i] << 8 | out[i + 1]);
    sum += 17 + uint32_t(udpLength);
    for (int i = 0; i < 8; i += 2) sum += uint32_t(u[i] << 8 | u[i + 1]);
    uint16_t udpSum = inetChecksum(dhcp, dhcpLength, sum);
    // In UDP over IPv4 a checksum field of 0 means that none was computed, so a computed 0 is sent
    // as its equivalent 0xffff.
    if (udpSum == 0) udpSum = 0xffff;
    u[6] = uint8_t(udpSum >> 8);
    u[7] = uint8_t(udpSum);
}

// The same address, second and tag give the same identifier. The two lower checksums may carry
// into the upper half, and the sum wraps at 32 bits.
uint32_t transactionId(const uint8_t* mac, uint32_t nowSeconds, uint32_t interfaceTag) {
    uint8_t t[4], i[4];
    std::memcpy(t, &nowSeconds, 4);
    std::memcpy(i, &interfaceTag, 4);
    return (uint32_t(inetChecksum(mac, 6)) << 16) + inetChecksum(t, 4) + inetChecksum(i, 4);
}

uint8_t hardwareType(int mibType) {
    switch (mibType) {
    case 6: return 1;
    case 7: case 8: case 9: case 10: return 6;
    case 11: return 9;
    case 12: case 13: return 4;
    case 14: return 8;
    case 22: case 23: case 28: return 20;
    case 26: return 2;
    case 29: return 13;
    case 32: return 15;
    default: return 0xff;
    }
}

// From the initial 4 the base runs 8, 16, 32, 64, 128, 256. The seventh time-out restarts the
// count at 0 with 150 doubled to 300, and the ones after it give 304 until the next seventh.
int discoverTimeout(WaitState& s) {
    int n = s.retries + 1;
    s.longRetry = n >= 7;   // set at the seventh, cleared by any earlier count
    if (s.longRetry) {
        n = 0;
        s.timeout = 150;
    }
    s.timeout = std::min<uint32_t>(s.timeout * 2, 304);
    s.retries = n;
    return n;
}

bool requestTimeout(WaitState& s) {
    const int n = s.retries + 1;
    // Giving up leaves the state unchanged, so further calls also return false until the caller
    // resets it. From 4, the four accepted time-outs give 8, 16, 32 and 64.
    if (n >= 5) return false;
    if (s.timeout < 304) s.timeout = std::min<uint32_t>(s.timeout * 2, 304);
    s.retries = n;
    return true;
}

// With 100 seconds left the waits are 50, 25 and 12, then the remaining 13 in one piece. Nothing
// left gives 1, so the caller is not handed a zero wait.
uint32_t renewalWait(uint32_t left) {
    if (left >= 16) return left / 2;
    return left ? std::min<uint32_t>(left, 15) : 1;
}

}  // namespace dhcp4
