// Checksums the controller does for the stack: the receive-checksum hooks, which take the
// controller's word in front of a received frame as the verdict on its TCP, UDP or IPv4
// header checksum (and count again in software only where the word says it failed or there
// is none), and the software finish of a checksum the kernel left to a controller that cannot
// do it.
#include <cstring>

#include "stack/mux/mux_checksum.h"
#include "stack/mux/mux_private.h"

namespace mux {
namespace {

constexpr size_t kEthBytes = 14, kIpBytes = 20;
constexpr uint16_t kTypeIpv4 = 0x0800;
constexpr uint8_t kProtoTcp = 6, kProtoUdp = 17;
// The C+ status bits (END_RX_CSUM_STATUS).
constexpr uint16_t kTcpFailed = 0x1, kUdpFailed = 0x2, kIpFailed = 0x4;
constexpr int kProtoShift = 3;
constexpr uint16_t kProtoMask = 0x3, kIsTcp = 1, kIsUdp = 2;



// The IPv4 datagram of a frame: its header and the transport segment's length, when the frame
// holds a whole, unfragmented one of the protocol.
struct Datagram {
    const uint8_t* ip = nullptr;
    size_t header = 0, segment = 0;
};
bool datagramOf(const uint8_t* frame, size_t length, uint8_t proto, Datagram* out) {
    if (length < kEthBytes + kIpBytes || be16(frame + 12) != kTypeIpv4) return false;
    const uint8_t* ip = frame + kEthBytes;
    const size_t header = size_t(ip[0] & 0xF) * 4;
    const size_t total = be16(ip + 2);
    if ((ip[0] >> 4) != 4 || header < kIpBytes || total < header || total > length - kEthBytes)
        return false;
    if (ip[9] != proto || (be16(ip + 6) & 0x3FFF) != 0) return false;
    out->ip = ip;
    out->header = header;
    out->segment = total - header;
    return true;
}

uint32_t pseudoHeader(const Datagram& g) {
    return addWords(g.ip + 12, 8, 0) + g.ip[9] + uint32_t(g.segment);
}

// 0 when the transport checksum counted in software holds. A UDP datagram without a checksum
// holds too.
int softwareCheck(const Datagram& g) {
    const uint8_t* l4 = g.ip + g.header;
    if (g.ip[9] == kProtoUdp && g.segment >= 8 && be16(l4 + 6) == 0) return 0;
    return fold(addWords(l4, g.segment, pseudoHeader(g))) == 0xFFFF ? 0 : 1;
}

uint16_t wordOf(M_BLK_ID m) {
    uint16_t w;
    std::memcpy(&w, m->m_data - sizeof w, sizeof w);
    return w;
}

int transportCheck(M_BLK_ID m, uint8_t proto, uint16_t failedBit, uint16_t protoValue) {
    const auto* frame = reinterpret_cast<const uint8_t*>(m->m_data);
    Datagram g;
    if (!datagramOf(frame, size_t(m->m_len), proto, &g)) return 1;
    const uint16_t w = wordOf(m);
    if (((w >> kProtoShift) & kProtoMask) == protoValue && !(w & failedBit)) return 0;
    return softwareCheck(g);
}

}  // namespace

}  // namespace mux

using namespace mux;

// The hooks answer for a frame that is one mBlk and has the controller's word in front of
// it; 0 means the checksum is right.
extern "C" int in_rcvtcp_cksum(M_BLK_ID m) { return transportCheck(m, kProtoTcp, kTcpFailed, kIsTcp); }

extern "C" int in_rcvudp_cksum(M_BLK_ID m) { return transportCheck(m, kProtoUdp, kUdpFailed, kIsUdp); }

extern "C" int in_rcvip_cksum(M_BLK_ID m) {
    if (!(wordOf(m) & kIpFailed)) return 0;
    const auto* frame = reinterpret_cast<const uint8_t*>(m->m_data);
    if (size_t(m->m_len) < kEthBytes + kIpBytes) return 1;
    const size_t header = size_t(frame[kEthBytes] & 0xF) * 4;
    if (header < kIpBytes || size_t(m->m_len) < kEthBytes + header) return 1;
    return fold(addWords(frame + kEthBytes, header, 0)) == 0xFFFF ? 0 : 1;
}

// The integrated MAC's word is the sum of the transport segment: with the pseudo-header it
// must fold to all ones. A sum that does not is counted again.
extern "C" int in_rcv_cksum_umac(M_BLK_ID m) {
    const auto* frame = reinterpret_cast<const uint8_t*>(m->m_data);
    Datagram g;
    if (!datagramOf(frame, size_t(m->m_len), kProtoTcp, &g) &&
        !datagramOf(frame, size_t(m->m_len), kProtoUdp, &g))
        return 1;
    if (g.ip[9] == kProtoUdp && g.segment >= 8 && be16(g.ip + g.header + 6) == 0) return 0;
    if (fold(uint32_t(wordOf(m)) + pseudoHeader(g)) == 0xFFFF) return 0;
    return softwareCheck(g);
}

namespace mux {

bool rxTransportChecked(const Device& d, M_BLK_ID m, bool* tcp) {
    const int kind = d.end->rxChecksumWord;
    *tcp = false;
    if (kind == END_RX_CSUM_NONE || m->m_next) return false;
    const auto* frame = reinterpret_cast<const uint8_t*>(m->m_data);
    if (size_t(m->m_len) < kEthBytes + kIpBytes || be16(frame + 12) != kTypeIpv4) return false;
    const uint8_t proto = frame[kEthBytes + 9];
    if (proto != kProtoTcp && proto != kProtoUdp) return false;
    *tcp = proto == kProtoTcp;
    if (kind == END_RX_CSUM_SUM) return in_rcv_cksum_umac(m) == 0;
    return (proto == kProtoTcp ? in_rcvtcp_cksum(m) : in_rcvudp_cksum(m)) == 0;
}

bool txFinishChecksum(M_BLK_ID m) {
    const size_t length = size_t(m->m_len);
    const size_t start = m->m_pkthdr.csumStart, at = start + m->m_pkthdr.csumOffset;
    if (m->m_next || at + 2 > length || start >= length) return false;
    auto* p = reinterpret_cast<uint8_t*>(m->m_data);
    // The field holds the pseudo-header sum: the sum over the rest completes it.
    const uint16_t sum = uint16_t(~fold(addWords(p + start, length - start, 0)));
    const bool udp = m->m_pkthdr.csumOffset == 6;
    const uint16_t stored = udp && sum == 0 ? 0xFFFF : sum;   // UDP sends a zero sum as all ones
    p[at] = uint8_t(stored >> 8);
    p[at + 1] = uint8_t(stored);
    m->m_pkthdr.csumNeeded = 0;
    return true;
}

bool txControllerTakes(const Device& d, M_BLK_ID m) {
    const uint32_t caps = d.end->txOffloads;
    if (m->m_pkthdr.segSize) return (caps & END_TX_TSO4) != 0;
    if (!m->m_pkthdr.csumNeeded) return true;
    if (!(caps & END_TX_CSUM_IP4)) return false;
    const auto* frame = reinterpret_cast<const uint8_t*>(m->m_data);
    Datagram g;
    return datagramOf(frame, size_t(m->m_len), kProtoTcp, &g) ||
           datagramOf(frame, size_t(m->m_len), kProtoUdp, &g);
}

}  // namespace mux
