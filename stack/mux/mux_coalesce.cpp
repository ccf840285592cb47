// Received TCP segments of one IPv4 flow that follow each other in a burst of the driver go
// into the TAP as one large segment behind a virtio-net header, the form the kernel's own
// receive offload gives its stack: a burst then costs one write and one pass through the
// kernel's TCP, and the kernel acknowledges it once. Only segments whose checksum is right
// are joined (the joined segment's checksum is the kernel's to finish); anything else, and
// every frame outside the network task, goes into the TAP as it came, in order.
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "stack/mux/mux_checksum.h"
#include "stack/mux/mux_private.h"

namespace mux {
namespace {

constexpr size_t kEthBytes = 14, kIpBytes = 20, kTcpBytes = 20;
constexpr size_t kMaxIpTotal = 65535;
constexpr size_t kMaxJoined = 44;        // segments in one large segment
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kTcpAck = 0x10, kTcpPsh = 0x08;
constexpr uint16_t kTypeIpv4 = 0x0800;

thread_local bool tl_joining = false;   // set on the network task only

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

uint32_t pseudoHeader(const uint8_t* ip, size_t tcpLength) {
    return addWords(ip + 12, 8, 0) + kProtoTcp + uint32_t(tcpLength);
}

// A segment that may be joined: IPv4 without options or fragments, TCP carrying data with
// no flag but ACK (and PSH, which ends a burst), and a checksum that holds: the controller's
// verdict where it gave one (verdict 1 right, 0 wrong), else counted here (verdict -1).
struct Segment {
    const uint8_t* ip = nullptr;
    size_t tcpHeader = 0, payload = 0;
    uint32_t seq = 0;
    bool push = false;
};

bool joinable(const uint8_t* frame, size_t length, int verdict, Segment* s) {
    if (length < kEthBytes + kIpBytes + kTcpBytes || be16(frame + 12) != kTypeIpv4) return false;
    const uint8_t* ip = frame + kEthBytes;
    if (ip[0] != 0x45 || ip[9] != kProtoTcp) return false;
    if ((be16(ip + 6) & 0x3FFF) != 0) return false;   // a fragment
    const size_t total = be16(ip + 2);
    if (total > length - kEthBytes || total < kIpBytes + kTcpBytes) return false;
    const uint8_t* tcp = ip + kIpBytes;
    const size_t tcpHeader = size_t(tcp[12] >> 4) * 4;
    if (tcpHeader < kTcpBytes || kIpBytes + tcpHeader >= total) return false;
    if ((tcp[13] & ~kTcpPsh) != kTcpAck) return false;
    if (fold(addWords(ip, kIpBytes, 0)) != 0xFFFF) return false;
    const size_t tcpLength = total - kIpBytes;
    if (verdict == 0) return false;
    if (verdict < 0 && fold(addWords(tcp, tcpLength, pseudoHeader(ip, tcpLength))) != 0xFFFF)
        return false;
    s->ip = ip;
    s->tcpHeader = tcpHeader;
    s->payload = tcpLength - tcpHeader;
    s->seq = be32(tcp + 4);
    s->push = (tcp[13] & kTcpPsh) != 0;
    return true;
}

// The segment continues the burst: same flow and headers (TOS, TTL, DF; acknowledgement,
// flags but PSH, window, options), the next sequence number, and room left.
bool continues(const RxBatch& b, const Segment& s) {
    const uint8_t* first = b.frame.data() + kEthBytes;
    const uint8_t* t0 = first + kIpBytes;
    const uint8_t* t1 = s.ip + kIpBytes;
    if (s.seq != b.nextSeq || s.tcpHeader != b.tcpHeader || s.payload > b.mss) return false;
    if (b.frame.size() - kEthBytes + s.payload > kMaxIpTotal || b.segments >= kMaxJoined) return false;
    if (first[1] != s.ip[1] || first[8] != s.ip[8] || (first[6] & 0x40) != (s.ip[6] & 0x40)) return false;
    if (std::memcmp(first + 12, s.ip + 12, 8) != 0 || std::memcmp(t0, t1, 4) != 0) return false;
    if (std::memcmp(t0 + 8, t1 + 8, 4) != 0 || t0[12] != t1[12] ||
        (t0[13] & ~kTcpPsh) != (t1[13] & ~kTcpPsh) || std::memcmp(t0 + 14, t1 + 14, 2) != 0)
        return false;
    return std::memcmp(t0 + kTcpBytes, t1 + kTcpBytes, s.tcpHeader - kTcpBytes) == 0;
}

void writeFrame(Device& d, const VnetHeader& h, const uint8_t* frame, size_t length) {
    iovec iov[2] = {{const_cast<VnetHeader*>(&h), sizeof h},
                    {const_cast<uint8_t*>(frame), length}};
    if (writev(d.tapFd, iov, 2) == ssize_t(sizeof h + length)) {
        d.driverToTap.fetch_add(1, std::memory_order_relaxed);
        d.driverToTapOctets.fetch_add(length, std::memory_order_relaxed);
    }
}

void flushLocked(Device& d) {
    RxBatch& b = d.rxBatch;
    if (!b.segments) return;
    VnetHeader h{};
    h.flags = kVnetDataValid;   // a joinable segment's checksum was found right
    if (b.segments > 1) {
        uint8_t* ip = b.frame.data() + kEthBytes;
        const size_t total = b.frame.size() - kEthBytes;
        put16(ip + 2, uint16_t(total));
        put16(ip + 10, 0);
        put16(ip + 10, uint16_t(~fold(addWords(ip, kIpBytes, 0))));
        if (b.push) ip[kIpBytes + 13] |= kTcpPsh;
        // The pseudo-header sum of the whole, for the kernel to finish over the data.
        put16(ip + kIpBytes + 16, fold(pseudoHeader(ip, total - kIpBytes)));
        h.flags = kVnetNeedsChecksum;
        h.gsoType = kVnetTcpv4;
        h.headerBytes = uint16_t(kEthBytes + kIpBytes + b.tcpHeader);
        h.segmentSize = uint16_t(b.mss);
        h.checksumStart = uint16_t(kEthBytes + kIpBytes);
        h.checksumOffset = 16;
    }
    writeFrame(d, h, b.frame.data(), b.frame.size());
    b.segments = 0;
    b.frame.clear();
}

}  // namespace

bool rxJoin(Device& d, M_BLK_ID chain, int verdict) {
    if (!tl_joining || !chain || chain->m_next) return false;
    const auto* frame = reinterpret_cast<const uint8_t*>(chain->m_data);
    const size_t length = size_t(chain->m_len);
    Segment s;
    std::lock_guard<std::mutex> lk(d.rxBatchMutex);
    RxBatch& b = d.rxBatch;
    if (!joinable(frame, length, verdict, &s)) {
        flushLocked(d);   // what comes after a burst follows it into the TAP
        return false;
    }
    if (b.segments && continues(b, s)) {
        b.frame.insert(b.frame.end(), s.ip + kIpBytes + s.tcpHeader,
                       s.ip + kIpBytes + s.tcpHeader + s.payload);
        ++b.segments;
    } else {
        flushLocked(d);
        b.frame.assign(frame, frame + kEthBytes + kIpBytes + s.tcpHeader + s.payload);
        b.segments = 1;
        b.mss = s.payload;
        b.tcpHeader = s.tcpHeader;
        b.push = false;
    }
    b.nextSeq = s.seq + uint32_t(s.payload);
    // A short segment or a push ends the burst: the sender waits for what it sent.
    if (s.push || s.payload < b.mss) {
        b.push = s.push;
        flushLocked(d);
    }
    netMblkClChainFree(chain);
    return true;
}

void rxFlush(Device& d) {
    std::lock_guard<std::mutex> lk(d.rxBatchMutex);
    flushLocked(d);
}

void rxFlushAll() {
    std::vector<Device*> all;
    {
        std::lock_guard<std::mutex> lk(tableMutex());
        all = devices();
    }
    for (Device* d : all) rxFlush(*d);
}

void rxJoinHere() { tl_joining = true; }

}  // namespace mux
