// The ping engine: ICMP and ICMPv6 echo requests on a raw socket of the card's stack, one a
// second, each waiting up to its time-out for the reply that carries its identifier and
// sequence number. Round-trip times are measured on the monotonic clock, not in ticks.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "maintenance/diag/diag.h"
#include "maintenance/maintenance.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "stack/select/select.h"
#include "stack/sockets/sockets.h"

namespace diag {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kEchoRequest4 = 8, kEchoReply4 = 0;
constexpr uint8_t kEchoRequest6 = 128, kEchoReply6 = 129;
constexpr size_t kIcmpHeader = 8;
constexpr int kSliceMs = 100;          // the stop flag is looked at this often
constexpr int kIntervalMs = 1000;      // between requests
constexpr size_t kFromText = 46;

// The Internet checksum over big-endian 16-bit words, with the carries folded back in. The
// checksum field must still be 0: for 08 00 00 00 00 01 00 01 the sum is 0x0802 and the result
// 0xF7FD.
uint16_t checksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
    // An odd last byte counts as the high half of a word whose low half is 0.
    if (length & 1) sum += uint32_t(data[length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

struct Target {
    bool ipv6 = false;
    alignas(8) vx::sockaddr_storage address{};   // read as sockaddr_in or sockaddr_in6
    vx::socklen_t length = 0;
};

// Takes numeric addresses only; a host name does not parse and gives false, as does the IPv4
// address 0.0.0.0.
bool resolve(const PingRequest& r, Target* t) {
    t->ipv6 = r.ipv6;
    if (r.ipv6) {
        auto* a = reinterpret_cast<vx::sockaddr_in6*>(&t->address);
        a->sin6_len = sizeof *a;
        a->sin6_family = vx::AF_INET6;
        if (vx::inet_pton(vx::AF_INET6, r.destination.c_str(), &a->sin6_addr) != 1) return false;
        const uint8_t* b = a->sin6_addr.s6_addr;
        // Matches fe80::/10, so fe80::1 and febf::1 but not fec0::1. A link-local address is
        // ambiguous without its interface, hence the scope.
        if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) a->sin6_scope_id = maintenanceLinkScope();
        t->length = sizeof *a;
        return true;
    }
    auto* a = reinterpret_cast<vx::sockaddr_in*>(&t->address);
    a->sin_len = sizeof *a;
    a->sin_family = vx::AF_INET;
    if (vx::inet_pton(vx::AF_INET, r.destination.c_str(), &a->sin_addr) != 1 || a->sin_addr.s_addr == 0)
        return false;
    t->length = sizeof *a;
    return true;
}

// The family is taken from the received address itself. The buffer starts zeroed, so a failed
// conversion gives an empty text.
std::string senderText(const vx::sockaddr_storage& from) {
    char text[vx::INET6_ADDRSTRLEN] = {};
    if (from.ss_family == vx::AF_INET6)
        vx::inet_ntop(vx::AF_INET6, &reinterpret_cast<const vx::sockaddr_in6*>(&from)->sin6_addr, text,
                      sizeof text);
    else
        vx::inet_ntop(vx::AF_INET, &reinterpret_cast<const vx::sockaddr_in*>(&from)->sin_addr, text,
                      sizeof text);
    std::string s = text;
    if (s.size() > kFromText) s.resize(kFromText);
    return s;
}

std::vector<uint8_t> echoRequest(bool ipv6, uint16_t id, uint16_t sequence, uint32_t size) {
    // The vector starts zeroed, which leaves the code and the checksum at 0 as checksum() needs
    // them.
    std::vector<uint8_t> m(kIcmpHeader + size);
    m[0] = ipv6 ? kEchoRequest6 : kEchoRequest4;
    m[4] = uint8_t(id >> 8);
    m[5] = uint8_t(id);
    m[6] = uint8_t(sequence >> 8);
    m[7] = uint8_t(sequence);
    // The payload counts 0 to 255 and starts over, so byte 256 is 0 again.
    for (uint32_t i = 0; i < size; ++i) m[kIcmpHeader + i] = uint8_t(i);
    if (!ipv6) {   // the stack fills ICMPv6 checksums itself
        const uint16_t sum = checksum(m.data(), m.size());
        m[2] = uint8_t(sum >> 8);
        m[3] = uint8_t(sum);
    }
    return m;
}

// What one received datagram says about the request (id, sequence).
enum class Match { kNone, kReply, kShort, kOtherType };

// The meaning of length depends on match: the payload of a reply, but the whole ICMP length of a
// short message. The type is filled in for kOtherType only, and ttl stays 0 for IPv6, where no IP
// header is delivered.
struct Received {
    Match match = Match::kNone;
    int length = 0, ttl = 0, type = 0;
};

// The echo header of a returned request inside an error message: at offset `at` of icmp.
bool carriesOurs(const uint8_t* icmp, size_t length, bool ipv6, uint16_t id, uint16_t sequence) {
    // An error message has its own 8-byte header, followed by the IP header of the request and
    // then the echo header. With a plain 20-byte IPv4 header that is at offset 28, with IPv6 at
    // 48.
    size_t at = kIcmpHeader;
    if (!ipv6) {
        // The length nibble may only be read once a minimum IPv4 header is known to be there.
        if (length < at + 20) return false;
        // The header length is given in 4-byte units: 5 means 20 bytes, 6 means 24 with options.
        at += size_t(icmp[at] & 0x0F) * 4;
    } else {
        at += 40;
    }
    // Tested again, since the offset has moved by a length taken from the packet.
    if (length < at + kIcmpHeader) return false;
    const uint8_t* e = icmp + at;
    return e[0] == (ipv6 ? kEchoRequest6 : kEchoRequest4) && (e[4] << 8 | e[5]) == id &&
           (e[6] << 8 | e[7]) == sequence;
}

// Sorts a datagram by what it says about one request; kNone means that the caller should keep
// waiting. Raw sockets also deliver the ICMP traffic of others, so most of the work is telling
// that apart.
Received classify(const uint8_t* packet, size_t length, bool ipv6, uint16_t id, uint16_t sequence) {
    Received r;
    const uint8_t* icmp = packet;
    if (!ipv6) {   // raw IPv4 sockets deliver the IP header
        if (length < 20) return r;
        const size_t header = size_t(packet[0] & 0x0F) * 4;
        if (length < header) return r;
        r.ttl = packet[8];
        icmp = packet + header;
        length -= header;
    }
    // Too short to hold an identifier, so it can't be matched to a request and is reported as it
    // is.
    if (length < kIcmpHeader) {
        r.match = Match::kShort;
        r.length = int(length);
        return r;
    }
    const uint8_t type = icmp[0];
    const uint16_t rid = uint16_t(icmp[4] << 8 | icmp[5]), rseq = uint16_t(icmp[6] << 8 | icmp[7]);
    if (type == (ipv6 ? kEchoReply6 : kEchoReply4)) {
        // A reply to another program or to an earlier request that has already timed out.
        if (rid != id || rseq != sequence) return r;
        r.match = Match::kReply;
        r.length = int(length - kIcmpHeader);
        return r;
    }
    // When the card pings itself, the raw socket may also deliver the outgoing request; it must
    // not be examined as an error message.
    if (type == (ipv6 ? kEchoRequest6 : kEchoRequest4)) return r;   // a request to ourselves
    if (!carriesOurs(icmp, length, ipv6, id, sequence)) return r;
    r.match = Match::kOtherType;
    r.type = type;
    return r;
}

int elapsedMs(Clock::time_point since) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Waits until the stop flag or the deadline; false when stopped.
bool pause(const std::atomic<bool>& stop, Clock::time_point until) {
    while (Clock::now() < until) {
        if (stop.load()) return false;
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        // At least one tick: 5 ms at 60 ticks a second would round down to 0, and the loop would
        // spin without giving up the processor.
        taskDelay(std::max(1, std::min(left, kSliceMs) * sysClkRateGet() / 1000));
    }
    return !stop.load();
}

}  // namespace

// False means that the destination did not parse or no socket could be opened. A run that is
// stopped, or that gets no answer at all, returns true, with the totals up to that point.
bool runPing(const PingRequest& request, const std::atomic<bool>& stop,
             std::vector<PingReply>* replies, PingTotals* totals) {
    replies->clear();
    *totals = PingTotals{};
    Target target;
    if (!resolve(request, &target)) return false;
    const int fd = vx::socket(target.ipv6 ? vx::AF_INET6 : vx::AF_INET, vx::SOCK_RAW,
                              target.ipv6 ? vx::IPPROTO_ICMPV6 : vx::IPPROTO_ICMP);
    if (fd < 0) return false;
    // Task id and tick count together set this run's replies apart from those of other pings on
    // the card.
    const uint16_t id = uint16_t(taskIdSelf() ^ uint32_t(tickGet()));
    // Room for the ICMP header, the largest payload of 2048 and the longest IPv4 header of 60
    // bytes, with 64 to spare.
    std::vector<uint8_t> buffer(kIcmpHeader + 2048 + 60 + 64);
    for (uint32_t n = 0; request.count == 0 || n < request.count; ++n) {
        if (stop.load()) break;
        // Counts from 1 and wraps after 65535; an endless run reuses numbers only long after their
        // replies are due.
        const uint16_t sequence = uint16_t(n + 1);
        const std::vector<uint8_t> m = echoRequest(target.ipv6, id, sequence, request.size);
        const Clock::time_point sent = Clock::now();
        if (vx::sendto(fd, m.data(), m.size(), 0, reinterpret_cast<const vx::sockaddr*>(&target.address),
                       target.length) < 0) {
            // A request that could not be sent counts as sent and unanswered, so it shows up as
            // lost. The interval is still kept, or a missing route would make the loop race.
            PingReply failed;
            failed.rtt = -1;
            if (replies->size() < size_t(kReplyRecords)) replies->push_back(failed);
            ++totals->sent;
            if (!pause(stop, sent + std::chrono::milliseconds(kIntervalMs))) break;
            continue;
        }
        ++totals->sent;
        const Clock::time_point deadline = sent + std::chrono::seconds(request.timeoutSeconds);
        PingReply reply;
        reply.rtt = -1;
        bool answered = false;
        while (!answered && !stop.load() && Clock::now() < deadline) {
            vx::fd_set readable;
            vx::fdZero(&readable);
            vx::fdSet(fd, &readable);
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            // The remainder can round down to 0 just before the deadline; waiting at least 1 ms
            // avoids a busy loop, and the upper limit keeps the stop flag in view.
            const int wait = std::max(1, std::min(left, kSliceMs));
            vx::timeval tv{wait / 1000, (wait % 1000) * 1000};
            if (vx::select(fd + 1, &readable, nullptr, nullptr, &tv) <= 0) continue;
            alignas(8) vx::sockaddr_storage from{};
            vx::socklen_t fromLength = sizeof from;
            const long got = vx::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<vx::sockaddr*>(&from), &fromLength);
            if (got < 0) continue;
            const Received r = classify(buffer.data(), size_t(got), target.ipv6, id, sequence);
            // Foreign traffic leads back to the same deadline, so it can't extend the time-out.
            if (r.match == Match::kNone) continue;
            answered = true;
            reply.from = senderText(from);
            reply.ttl = r.ttl;
            // Negative times are codes: -1 for no answer, -2 for a short message, -3 for another
            // ICMP type, whose number then stands in length. None of them adds to the received
            // count.
            if (r.match == Match::kShort) {
                reply.rtt = -2;
                reply.length = r.length;
            } else if (r.match == Match::kOtherType) {
                reply.rtt = -3;
                reply.length = r.type;
            } else {
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
                // Rounded to the nearest millisecond: 1499 us give 1, 1500 us give 2. The cap
                // matches the largest time that validateResult() accepts.
                const uint32_t ms = uint32_t(std::min<long long>((us + 500) / 1000, 4096));
                reply.rtt = int(ms);
                reply.length = r.length;
                // The first reply sets the minimum outright, because the starting value was not
                // measured. The test needs the old count, so received is raised only after it.
                totals->minimum = totals->received == 0 ? ms : std::min(totals->minimum, ms);
                totals->maximum = std::max(totals->maximum, ms);
                totals->total += ms;
                ++totals->received;
            }
        }
        // The list stops growing at kReplyRecords, while the totals go on counting, so an endless
        // run does not use up the memory.
        if (replies->size() < size_t(kReplyRecords)) replies->push_back(reply);
        // Leaves before the pause, so the result is not held back by an interval that no request
        // follows.
        if (request.count != 0 && n + 1 == request.count) break;
        // Requests start one second apart: after a reply in 200 ms the pause lasts about 800 ms.
        // If the wait took 3 seconds, the next request follows at once.
        if (!pause(stop, sent + std::chrono::milliseconds(std::max(kIntervalMs, elapsedMs(sent)))))
            break;
    }
    vx::close(fd);
    return true;
}

}  // namespace diag
