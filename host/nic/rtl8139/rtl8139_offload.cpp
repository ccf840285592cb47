// The checksum engine of the controller: IPv4 header, TCP and UDP over IPv4 (the C+ mode's
// engine knows no IPv6).
#include "host/nic/rtl8139/rtl8139_offload.h"

#include <algorithm>

namespace host::nic {
namespace {

// Computes and checks Internet checksums on raw Ethernet frames and cuts large TCP sends into
// pieces. Each entry point first goes through parseIpv4, which bounds the header and total lengths
// by the frame, and works from the Ipv4 it fills in. sum16 gathers an unfolded sum that fold
// reduces, so a TCP or UDP sum can start from pseudoSum. txSegment builds each piece and passes it
// to txFillChecksums; no state survives a call.
constexpr size_t kEthHeader = 14;
constexpr uint8_t kProtoTcp = 6, kProtoUdp = 17;

// Carries pile up in the upper half until fold. A 65535-byte range adds less than 2^31, so 32 bits
// suffice with the pudo-header included. An odd last byte counts as the high half of a word padded
// with zero, so only the final range of a chained sum may have odd length.
uint32_t sum16(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n & 1) sum += uint32_t(p[n - 1]) << 8;
    return sum;
}
// Adding the carry back can carry again, hence the loop: 0x1FFFF gives 0x10000, then 1.
uint16_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

// The IPv4 packet inside a frame: header length and total length checked against the frame.
struct Ipv4 {
    uint8_t* ip = nullptr;
    size_t header = 0, total = 0;
    uint8_t protocol = 0;
    bool fragment = false;
};
// The total length may be shorter than the frame, because short frames are padded: a 40-byte
// packet in a 60-byte frame leaves 6 bytes that must stay out of every sum. out is written only on
// success and points into frame.
bool parseIpv4(uint8_t* frame, size_t length, Ipv4& out) {
    if (length < kEthHeader + 20 || frame[12] != 0x08 || frame[13] != 0x00) return false;
    uint8_t* ip = frame + kEthHeader;
    if ((ip[0] >> 4) != 4) return false;
    size_t header = size_t(ip[0] & 0x0F) * 4;
    size_t total = size_t(ip[2]) << 8 | ip[3];
    if (header < 20 || total < header || kEthHeader + total > length) return false;
    out.ip = ip;
    out.header = header;
    out.total = total;
    out.protocol = ip[9];
    // The 0x3F mask drops the don't-fragment bit, so 0x40 0x00 is still a whole packet.
    out.fragment = ((ip[6] & 0x3F) | ip[7]) != 0;   // more-fragments flag or an offset
    return true;
}
uint32_t pseudoSum(const Ipv4& p) {
    uint32_t sum = sum16(p.ip + 12, 8);
    sum += p.protocol;
    sum += uint32_t(p.total - p.header);
    return sum;
}
size_t l4ChecksumOffset(uint8_t protocol) { return protocol == kProtoTcp ? 16 : 6; }

}  // namespace

uint32_t rxChecksumStatus(const uint8_t* frame, size_t length) {
    Ipv4 p;
    if (!parseIpv4(const_cast<uint8_t*>(frame), length, p)) return 0;
    uint32_t status = 0;
    // Summed with its stored checksum included, an intact header folds to 0xFFFF.
    if (fold(sum16(p.ip, p.header)) != 0xFFFF) status |= kRxIpFail;
    const bool l4 = !p.fragment && (p.protocol == kProtoTcp || p.protocol == kProtoUdp);
    // A fragment holds only part of the segment its checksum covers, so it is reported as plain
    // IP.
    if (!l4) return status | kRxProtoIp << kRxProtoShift;
    const uint8_t* seg = p.ip + p.header;
    const size_t segLen = p.total - p.header;
    if (segLen < l4ChecksumOffset(p.protocol) + 2)
        return status | kRxProtoIp << kRxProtoShift;
    if (p.protocol == kProtoTcp) {
        if (fold(sum16(seg, segLen, pseudoSum(p))) != 0xFFFF) status |= kRxTcpFail;
        return status | kRxProtoTcp << kRxProtoShift;
    }
    const bool noChecksum = seg[6] == 0 && seg[7] == 0;   // UDP over IPv4 may send none
    if (!noChecksum && fold(sum16(seg, segLen, pseudoSum(p))) != 0xFFFF) status |= kRxUdpFail;
    return status | kRxProtoUdp << kRxProtoShift;
}

void txFillChecksums(uint8_t* frame, size_t length, bool ip, bool tcp, bool udp) {
    Ipv4 p;
    if (!parseIpv4(frame, length, p)) return;
    if (ip) {
        // The sum covers the checksum field itself, so an old value left there would spoil the
        // result.
        p.ip[10] = p.ip[11] = 0;
        uint16_t c = uint16_t(~fold(sum16(p.ip, p.header)));
        p.ip[10] = uint8_t(c >> 8);
        p.ip[11] = uint8_t(c);
    }
    const bool want = (tcp && p.protocol == kProtoTcp) || (udp && p.protocol == kProtoUdp);
    if (!want || p.fragment) return;
    uint8_t* seg = p.ip + p.header;
    const size_t segLen = p.total - p.header;
    const size_t at = l4ChecksumOffset(p.protocol);
    if (segLen < at + 2) return;
    seg[at] = seg[at + 1] = 0;
    uint16_t c = uint16_t(~fold(sum16(seg, segLen, pseudoSum(p))));
    if (p.protocol == kProtoUdp && c == 0) c = 0xFFFF;   // zero means "no checksum" in UDP
    seg[at] = uint8_t(c >> 8);
    seg[at + 1] = uint8_t(c);
}

// With 3000 payload bytes and an mss of 1460 the pieces carry 1460, 1460 and 80. A frame that
// can't be cut comes back untouched, while one that already fits still gets its checksums.
std::vector<std::vector<uint8_t>> txSegment(const std::vector<uint8_t>& frame, size_t mss) {
    std::vector<uint8_t> copy(frame);
    Ipv4 p;
    if (mss == 0 || !parseIpv4(copy.data(), copy.size(), p) || p.protocol != kProtoTcp ||
        p.fragment)
        return {frame};
    const uint8_t* tcp = p.ip + p.header;
    const size_t tcpHeader = size_t(tcp[12] >> 4) * 4;
    const size_t headers = kEthHeader + p.header + tcpHeader;
    if (tcpHeader < 20 || headers > kEthHeader + p.total) return {frame};
    const size_t payload = kEthHeader + p.total - headers;
    if (payload <= mss) {
        txFillChecksums(copy.data(), copy.size(), true, true, false);
        return {copy};
    }
    constexpr uint8_t kFin = 0x01, kPsh = 0x08;
    const uint16_t id = uint16_t(p.ip[4] << 8 | p.ip[5]);
    const uint32_t seq = uint32_t(tcp[4]) << 24 | uint32_t(tcp[5]) << 16 | uint32_t(tcp[6]) << 8 | tcp[7];
    std::vector<std::vector<uint8_t>> out;
    for (size_t off = 0, k = 0; off < payload; off += mss, ++k) {
        const size_t n = std::min(mss, payload - off);
        std::vector<uint8_t> seg(copy.begin(), copy.begin() + long(headers));
        seg.insert(seg.end(), copy.begin() + long(headers + off), copy.begin() + long(headers + off + n));
        uint8_t* ip = seg.data() + kEthHeader;
        const size_t total = p.header + tcpHeader + n;
        ip[2] = uint8_t(total >> 8);
        ip[3] = uint8_t(total);
        ip[4] = uint8_t((id + k) >> 8);
        ip[5] = uint8_t(id + k);
        uint8_t* t = ip + p.header;
        // Each piece starts off bytes further into the stream; unsigned arithmetic wraps at 2^32
        // as TCP sequence numbers do.
        const uint32_t s = seq + uint32_t(off);
        t[4] = uint8_t(s >> 24);
        t[5] = uint8_t(s >> 16);
        t[6] = uint8_t(s >> 8);
        t[7] = uint8_t(s);
        if (off + n < payload) t[13] &= uint8_t(~(kFin | kPsh));   // only the last piece ends
        // This comes last because the checksums cover the lengths, identification, sequence number
        // and flags set above.
        txFillChecksums(seg.data(), seg.size(), true, true, false);
        out.push_back(std::move(seg));
    }
    return out;
}

}  // namespace host::nic
