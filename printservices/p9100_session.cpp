// One raw print connection: client bytes to the job stream, the printer's back channel to
// the client, the end of the job, the idle timer and the reset.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "netif/netif.h"
#include "printservices/p9100.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/tcp_stat_keys.h"

namespace p9100 {

const char* const kReasonLocal = "local application reset";
const char* const kReasonIdle = "idle timeout";
const char* const kReasonPeripheral = "peripheral error";
const char* const kReasonUnknown = "unknown error";

namespace {

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

uint32_t key(uint32_t k) { return dmGetUint32D(k, 0, 0); }

// Statistics are written when their keys exist; a card without them still prints.
void count(uint32_t k, int32_t amount = 1) { dmIncrement(k, amount, 0); }
void setStat(uint32_t k, uint32_t v) { dmSetUint32(k, v, 0); }
void setAddr(uint32_t k, uint32_t v) { dmSetIpAddr(k, v, 0); }

}  // namespace

uint32_t waitSetOf(uint32_t s) {
    uint32_t w = 0;
    if ((s & (kListening | kEojWritten | kEojDue)) == kListening) w |= kWaitListener;
    if ((s & (kInterlockWait | kEojWritten | kConnected | kBufferEmpty | kEojDue)) ==
        (kConnected | kBufferEmpty))
        w |= kWaitClientRead;
    if ((s & (kConnected | kBackFree)) == kConnected) w |= kWaitClientWrite;
    if ((s & kStreamOpen) && !((s & kBufferEmpty) && !(s & kEojDue))) w |= kWaitStreamWrite;
    if ((s & (kStreamOpen | kBackFree)) == (kStreamOpen | kBackFree)) w |= kWaitStreamRead;
    if ((s & (kConnected | kTimerArmed)) == (kConnected | kTimerArmed)) w |= kWaitTimer;
    return w;
}

namespace {

// The peer's port and, for an IPv4 or IPv4-mapped peer, its IPv4 address (network order; else
// 0) or else its IPv6 address: AF_INET, AF_INET6, or 0 for another family.
int decodePeer(const uint8_t* peer, uint32_t* v4, uint32_t* port, uint8_t (&v6)[16]) {
    *v4 = 0;
    *port = 0;
    vx::sockaddr_storage ss;
    std::memcpy(&ss, peer, sizeof ss);
    if (ss.ss_family == vx::AF_INET) {
        vx::sockaddr_in in;
        std::memcpy(&in, peer, sizeof in);
        *v4 = in.sin_addr.s_addr;
        *port = vx::ntohs(in.sin_port);
        return vx::AF_INET;
    }
    if (ss.ss_family != vx::AF_INET6) return 0;
    vx::sockaddr_in6 in6;
    std::memcpy(&in6, peer, sizeof in6);
    *port = vx::ntohs(in6.sin6_port);
    if (std::memcmp(in6.sin6_addr.s6_addr, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        std::memcpy(v4, in6.sin6_addr.s6_addr + 12, 4);
        return vx::AF_INET;
    }
    std::memcpy(v6, in6.sin6_addr.s6_addr, sizeof v6);
    return vx::AF_INET6;
}

}  // namespace

void rememberPeer(PrintPort& p) {
    uint8_t v6[16];
    p.nativeV6 = decodePeer(p.peer, &p.clientV4, &p.clientPort, v6) == vx::AF_INET6;
}

void formatPeer(const uint8_t* peer, char* out, int size) {
    uint32_t v4 = 0, port = 0;
    uint8_t v6[16];
    char host[64] = "?";
    const int family = decodePeer(peer, &v4, &port, v6);
    if (family == vx::AF_INET) zkInet_ntop(vx::AF_INET, &v4, host, sizeof host);
    else if (family == vx::AF_INET6) zkInet_ntop(vx::AF_INET6, v6, host, sizeof host);
    std::snprintf(out, size_t(size), "%s:%d", host, int(port));
}

void Session::lowerActive() {
    uint32_t active = 0;
    if (dmGetUint32(kStatActive, &active, 0) >= 0 && active > 0) count(kStatActive, -1);
}

void Session::recordEnd(PrintPort& p) {
    // Once per connection: a port closed or reset after its client left keeps that client's
    // figures.
    if (!p.endDue) return;
    p.endDue = false;
    setAddr(kStatLastAddr, p.clientV4);
    setStat(kStatLastPort, p.clientPort);
    setStat(kStatLastBytesIn, p.bytesIn);
    setStat(kStatLastBytesOut, p.bytesOut);
    p.bytesIn = p.bytesOut = 0;
}

void Session::dropClient(PrintPort& p) {
    io_.closeClient(p, false);
    p.clientOpen = false;
    setAddr(kStatCurrentAddr, 0);
    lowerActive();
}

void Session::acceptConnection(PrintPort& p) {
    if (!io_.accept(p)) {
        count(kStatAcceptFailures);
        return;
    }
    p.clientOpen = true;
    p.endDue = true;
    count(kStatActive);
    setStat(kStatLastBytesIn, 0);
    setStat(kStatLastBytesOut, 0);
    p.bytesIn = p.bytesOut = 0;
    rememberPeer(p);
    if (p.clientV4) {
        setAddr(kStatAcceptedAddr, p.clientV4);
        setAddr(kStatCurrentAddr, p.clientV4);
    }
    vx::sockaddr_storage peer;
    std::memcpy(&peer, p.peer, sizeof peer);
    if (!validateIpHost(peer)) {
        count(kStatRefused);
        setAddr(kStatRefusedAddr, p.clientV4);
        dropClient(p);
        return;
    }
    p.recvLimit = key(cKeyTcpWindowSize);
    p.writeMode = key(cKeyTcpWriteMode);
    p.idleSeconds = key(cKeyTcpIdleTimeout);
    if (!io_.configureClient(p)) {
        dropClient(p);
        return;
    }
    count(kStatAccepted);
    if (p.nativeV6) count(kStatAcceptedIpv6);
    p.state = (p.state | kConnected) & ~kListening;
    dropClientData(p);
    if (!io_.openStream(p)) {
        reset(p, kReasonPeripheral);
        return;
    }
    p.streamOpen = true;
    p.state |= kStreamOpen;
    ++jobAttempts_;
    count(kStatPrintConnections);
    interlockMode_ = key(pellKeyTcpConfigInterLockMode);
    p.state &= ~kInterlockWait;
    timerStart(p);
    p.flushEachWrite = key(cKeyTcpBufferPacking);
    setStat(pellKeyp9100Busy, 1);
}

void Session::clientGone(PrintPort& p) {
    p.state |= kBufferEmpty;
    interlockMode_ = key(pellKeyTcpConfigInterLockMode);
    if (!interlockMode_) {
        releaseClient(p);
        p.state = (p.state & ~kConnected) | kListening;
        timerCancel(p);
        // Nobody is left to take what the printer still sends.
        p.state = (p.state | kBackFree) & ~kBackData;
        p.backCount = p.backOffset = 0;
    } else {
        p.state |= kInterlockWait;
        timerRestart(p);
        // Back-channel bytes still waiting stay for the client, which is listening.
        if (!(p.state & kBackData)) p.state |= kBackFree;
    }
    p.state |= kEojDue;
}

int Session::readClient(PrintPort& p) {
    // A window below one segment still reads: the client's data never waits on the limit.
    const uint32_t limit = p.recvLimit ? p.recvLimit : uint32_t(kSegment);
    uint32_t gathered = 0;
    bool ended = false;
    for (int i = 0; i < kMaxGathers && gathered < limit; ++i) {
        ZBUF_ID part = 0;
        const int n = io_.recvZbuf(p, int(limit - gathered), &part);
        if (n == kIoWouldBlock) break;   // drained for now, not an error
        if (n < 0) return -1;
        if (n == 0) {
            ended = true;
            break;
        }
        // The window goes to the printer as one buffer of the parts received.
        if (!p.zbuf) p.zbuf = part;
        else if (zbufAppend(p.zbuf, part) < 0) {
            zbufDelete(part);
            return -1;
        }
        gathered += uint32_t(n);
        p.bytesIn += uint32_t(n);
    }
    if (gathered == 0) {
        if (ended) clientGone(p);
        return 0;
    }
    // An end seen behind data is read again once the data is with the printer.
    p.state = (p.state & ~kBufferEmpty) | kDataWaiting;
    p.pending = gathered;
    p.offset = 0;
    timerTouch(p);
    return int(gathered);
}

int Session::writePrinter(PrintPort& p) {
    while (p.pending) {
        const int n = io_.writeStreamZbuf(p, p.zbuf, int(p.pending));
        if (n < 0) return -1;
        if (n == 0) break;   // the channel takes more once it is writable again
        p.offset += uint32_t(n);
        p.pending -= uint32_t(n);
        p.totalToPrinter += uint32_t(n);
        // A buffer taken whole is the channel's: the port forgets it.
        if (!p.pending) p.zbuf = 0;
        if (p.flushEachWrite && !io_.flushStream(p)) return -1;
    }
    if (p.pending == 0) {
        p.state = (p.state | kBufferEmpty) & ~kDataWaiting;
        p.offset = 0;
    }
    return 0;
}

int Session::writeEoj(PrintPort& p) {
    if (!io_.writeEoj(p, false)) return -1;
    p.state &= ~kEojDue;
    p.pending = 0;
    if (!p.clientOpen) {
        p.state = (p.state | kBackFree) & ~(kBackData | kStreamOpen);
        p.backCount = p.backOffset = 0;
        io_.closeStream(p);
        p.streamOpen = false;
    } else {
        p.state |= kEojWritten;
    }
    return 0;
}

void Session::printerEnded(PrintPort& p) {
    p.state = (p.state | kBackFree) & ~kBackData;
    p.backCount = p.backOffset = 0;
    p.printerEojHeld = false;
    if ((p.state & kEojWritten) || !interlockMode_) {
        p.state &= ~kEojWritten;
        if (p.clientOpen) endSuccessfully(p);
    }
    io_.closeStream(p);
    p.streamOpen = false;
    p.state &= ~(kStreamOpen | kEojDue);
}

int Session::readPrinter(PrintPort& p) {
    p.backCount = p.backOffset = 0;
    int total = 0;
    while (p.backCount < uint32_t(kBackChannelBytes)) {
        const int n = io_.readStream(p, p.back + p.backCount, kBackChannelBytes - int(p.backCount));
        if (n > 0) {
            total += n;
            if (p.clientOpen) {
                if (!p.backCount) p.backTakenMs = io_.nowMs();
                p.backCount += uint32_t(n);
                p.state = (p.state | kBackData) & ~kBackFree;
            }
            continue;
        }
        if (n == kIoWouldBlock) break;
        if (n == kIoPrinterEoj) {
            // The client gets the bytes read before the printer's end first.
            if (p.backCount) {
                p.printerEojHeld = true;
                break;
            }
            printerEnded(p);
            return total;
        }
        // A channel that fails keeps reporting ready: nothing read means the job is lost.
        return total ? total : -1;
    }
    return total;
}

int Session::sendClient(PrintPort& p) {
    const int n = io_.send(p, p.back + p.backOffset, int(p.backCount - p.backOffset));
    if (n == kIoWouldBlock) return 0;
    if (n < 0) return -1;
    if (n > 0) p.backTakenMs = io_.nowMs();
    p.backOffset += uint32_t(n);
    p.bytesOut += uint32_t(n);
    p.totalToClient += uint32_t(n);
    if (p.backOffset < p.backCount) return n;
    p.state = (p.state | kBackFree) & ~kBackData;
    p.backCount = p.backOffset = 0;
    if (p.printerEojHeld) printerEnded(p);
    else if ((p.state & kInterlockWait) && !p.streamOpen) endSuccessfully(p);
    return n;
}

void Session::releaseClient(PrintPort& p) {
    dropClient(p);
    setStat(pellKeyp9100Busy, 0);
    recordEnd(p);
}

void Session::endSuccessfully(PrintPort& p) {
    releaseClient(p);
    // What the client sent and the printer will no longer take goes with it; a port that
    // kept it would never listen again.
    dropClientData(p);
    p.state = (p.state | kListening | kBufferEmpty) & ~(kConnected | kInterlockWait | kDataWaiting);
    timerCancel(p);
}

void Session::reset(PrintPort& p, const char* reason) {
    dmSetString(kStatResetReason, reason, 0);
    timerCancel(p);
    std::memset(p.back, 0, sizeof p.back);
    p.backCount = p.backOffset = 0;
    p.printerEojHeld = false;
    p.state = (p.state | kBackFree) & ~(kBackData | kEojWritten | kEojDue | kInterlockWait);
    const bool hadClient = p.clientOpen;
    if (hadClient) {
        char text[80];
        formatPeer(p.peer, text, sizeof text);
        io_.logAbort(text);
        io_.closeClient(p, true);
        p.clientOpen = false;
    }
    p.state = (p.state | kBufferEmpty) & ~(kConnected | kDataWaiting);
    dropClientData(p);
    if (p.streamOpen) {
        io_.writeEoj(p, true);
        io_.closeStream(p);
        p.streamOpen = false;
        p.state &= ~kStreamOpen;
    }
    if (hadClient) lowerActive();
    setStat(pellKeyp9100Busy, 0);
    setAddr(kStatCurrentAddr, 0);
    recordEnd(p);
    count(kStatResets);
    p.state |= kListening;
}

uint32_t Session::idleMs(const PrintPort& p) {
    uint32_t seconds = p.idleSeconds;
    if (p.state & kInterlockWait) seconds *= 2;
    return seconds * 1000;
}

void Session::timerRestart(PrintPort& p) {
    if (p.state & kTimerArmed) timerCancel(p);
    if (p.state & kIdleSuspended) return;
    const uint32_t ms = idleMs(p);
    if (!ms) return;
    p.lastActivityMs = io_.nowMs();
    io_.armTimer(p, ms);
    p.state |= kTimerArmed;
}

void Session::timerTouch(PrintPort& p) {
    // Re-arming at every read would cost the data path two timer calls per window.
    if ((p.state & kTimerArmed) && !(p.state & kIdleSuspended)) p.lastActivityMs = io_.nowMs();
    else timerRestart(p);
}

void Session::timerStart(PrintPort& p) {
    if (p.state & kConnected) timerRestart(p);
}

void Session::dropClientData(PrintPort& p) {
    if (p.zbuf) zbufDelete(p.zbuf);
    p.zbuf = 0;
    p.pending = p.offset = 0;
}

void Session::timerCancel(PrintPort& p) {
    io_.cancelTimer(p);
    p.state &= ~kTimerArmed;
}

void Session::idleExpired(PrintPort& p) {
    p.state &= ~kTimerArmed;
    const uint32_t limit = idleMs(p), now = io_.nowMs(), quiet = now - p.lastActivityMs;
    const bool timing = limit && !(p.state & kIdleSuspended);
    uint32_t rest = quiet < limit ? limit - quiet : 0;
    // Back-channel bytes the client leaves untaken for the whole time-out end the connection
    // however busily it sends: the printer's data for it would wait for ever.
    if (timing && (p.state & kBackData)) {
        const uint32_t stuck = now - p.backTakenMs;
        if (stuck >= limit) return reset(p, kReasonIdle);
        rest = std::min(rest ? rest : limit, limit - stuck);
        if (!(p.streamOpen && (p.state & kDataWaiting)) && quiet >= limit) return reset(p, kReasonIdle);
    }
    if (timing && rest) {
        io_.armTimer(p, rest);
        p.state |= kTimerArmed;
        return;
    }
    // A job waiting for the channel (or a busy printer) is not idle.
    if (p.streamOpen && (p.state & kDataWaiting)) timerRestart(p);
    else reset(p, kReasonIdle);
}

void Session::serve(PrintPort& p, uint32_t ready) {
    if ((ready & kWaitListener) && (p.state & kListening) && !p.clientOpen) acceptConnection(p);
    if ((ready & kWaitClientWrite) && p.clientOpen && (p.state & kBackData)) {
        if (sendClient(p) < 0) reset(p, kReasonUnknown);
    }
    if ((ready & kWaitStreamRead) && p.streamOpen && (p.state & kBackFree)) {
        const int n = readPrinter(p);
        if (n < 0) reset(p, kReasonPeripheral);
        else if (n > 0) count(kStatBytesFromPrinter, n);
    }
    if ((ready & kWaitStreamWrite) && p.streamOpen) {
        int rc = 0;
        if (p.state & kEojDue) rc = (p.state & kEojWritten) ? 0 : writeEoj(p);
        else rc = writePrinter(p);
        if (rc < 0) reset(p, kReasonPeripheral);
    }
    if ((ready & kWaitClientRead) && p.clientOpen && (waitSetOf(p.state) & kWaitClientRead)) {
        const int n = readClient(p);
        if (n < 0) reset(p, kReasonUnknown);
        else if (n > 0) count(kStatBytesFromClients, n);
    }
    if ((ready & (kWaitClientRead | kWaitStreamWrite)) && !(ready & kWaitTimer)) pumpData(p);
    if ((ready & kWaitTimer) && (p.state & kTimerArmed) && io_.takeTimerExpiry(p)) idleExpired(p);
}

void Session::pumpData(PrintPort& p) {
    // While both sides keep up, the data moves on without a wait in between: each wait costs
    // the client a round trip of its window.
    for (int round = 0; round < kPumpRounds && p.clientOpen && p.streamOpen; ++round) {
        if (p.state & kDataWaiting) {
            if (writePrinter(p) < 0) {
                reset(p, kReasonPeripheral);
                return;
            }
            if (p.state & kDataWaiting) return;
        }
        if (!(waitSetOf(p.state) & kWaitClientRead)) return;
        const int n = readClient(p);
        if (n < 0) {
            reset(p, kReasonUnknown);
            return;
        }
        if (n == 0) return;
        count(kStatBytesFromClients, n);
    }
}

}  // namespace p9100
