// Debug-console command "llc": the LLC stations with their counters and every control block
// with its connection state, as the stack holds them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "llc/llc.h"
#include "llc/llc_private.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "stack/select/select.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"

namespace llc {

namespace {

// Prints the state of the LLC stack and tries out raw MAC sockets from the debug console; a
// constructor at the end registers both commands. llcCommand holds the network lock for its whole
// run, since it walks the stack's own station and block lists, and halves vr and vs to show plain
// sequence numbers. macsockCommand goes through the ordinary socket calls instead, opening its
// sockets with macSocket and closing them itself before it returns.
int llcCommand(const char*) {
    NetGuard g(netLock());
    for (Station* st : stations()) {
        kkprintf("llc: station %s %02x:%02x:%02x:%02x:%02x:%02x %s k %u n2 %u maxI %u queue %u\n",
                 st->ifName.c_str(), st->mac[0], st->mac[1], st->mac[2], st->mac[3], st->mac[4],
                 st->mac[5], st->enabled ? "enabled" : "disabled", st->params.k, st->params.n2,
                 st->params.maxIField, unsigned(st->txq.size()));
        kkprintf("llc: counters");
        for (uint32_t c : st->counters) kkprintf(" %u", c);
        kkprintf("\n");
    }
    for (Pcb* b : blocks()) {
        const OwnSocket* s = b->sock;
        kkprintf("llc: block type %d sap 0x%02x remote 0x%02x state %d flags 0x%x vr %u vs %u "
                 "unacked %u retry %u k %u%s%s rcv %u snd %u\n",
                 b->type, b->lsap, b->rsap, b->state, b->flags, b->vr >> 1, b->vs >> 1,
                 unsigned(b->unacked.size()), b->retry, b->k, b->listener ? " listening" : "",
                 b->inConnList ? " connected" : "", s ? unsigned(s->rcvBytes) : 0u,
                 s ? unsigned(s->snd.size()) : 0u);
    }
    return 0;
}

constexpr uint16_t kTypeEapol = 0x888E;
constexpr uint8_t kPaeGroup[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};

// Returns a bound socket that the caller must close, or -1 with nothing left open. bound needs
// room for kAddrBytes and receives the address actually given, including any SAP the stack chose.
int macSocket(uint16_t type, uint8_t sap, uint8_t* bound) {
    int fd = vx::socket(vx::AF_MAC, vx::SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    uint8_t a[kAddrBytes] = {kAddrBytes, uint8_t(vx::AF_MAC)};
    // The type is stored high byte first, at bytes 8 and 9 after the six address bytes: 0x888E
    // becomes 0x88, 0x8E. The SAP follows at byte 10.
    a[8] = uint8_t(type >> 8);
    a[9] = uint8_t(type);
    a[10] = sap;
    vx::socklen_t n = kAddrBytes;
    if (vx::bind(fd, reinterpret_cast<vx::sockaddr*>(a), kAddrBytes) != 0 ||
        vx::getsockname(fd, reinterpret_cast<vx::sockaddr*>(bound), &n) != 0) {
        vx::close(fd);
        return -1;
    }
    return fd;
}

// macsock eapol MS: an EAPOL-Start to the PAE group on a socket bound to EAPOL's type, then
// the first frame read back within MS milliseconds. macsock saps: two sockets bound to no
// type and no SAP, and the SAPs they were given.
int macsockCommand(const char* args) {
    char word[16] = {};
    int ms = 0;
    // The width 15 leaves room for the terminator in word. Missing arguments leave word empty and
    // ms 0, which ends in the usage line.
    std::sscanf(args ? args : "", "%15s %d", word, &ms);
    uint8_t bound[kAddrBytes] = {};
    if (std::strcmp(word, "saps") == 0) {
        uint8_t second[kAddrBytes] = {};
        // Both sockets are open at the same time, so the second cannot simply be given the SAP the
        // first has released.
        int a = macSocket(0, 0, bound), b = macSocket(0, 0, second);
        kkprintf("macsock: saps %d %d\n", a < 0 ? -1 : bound[10], b < 0 ? -1 : second[10]);
        if (a >= 0) vx::close(a);
        if (b >= 0) vx::close(b);
        return 0;
    }
    if (std::strcmp(word, "eapol") != 0) return kkprintf("macsock: eapol MS | saps\n"), -1;
    int fd = macSocket(kTypeEapol, 0, bound);
    if (fd < 0) return kkprintf("macsock: no socket (errno %d)\n", errnoGet()), -1;
    // A failure is only reported; the start frame is still sent, as sending does not depend on
    // having joined the group.
    if (vx::ioctl(fd, int(kMacAddMulticast), reinterpret_cast<intptr_t>(kPaeGroup)) != 0)
        kkprintf("macsock: no PAE group (errno %d)\n", errnoGet());
    kkprintf("macsock: bound %02x:%02x:%02x:%02x:%02x:%02x type %02x%02x\n", bound[2], bound[3],
             bound[4], bound[5], bound[6], bound[7], bound[8], bound[9]);
    uint8_t to[kAddrBytes] = {kAddrBytes, uint8_t(vx::AF_MAC)};
    std::memcpy(to + 2, kPaeGroup, 6);
    to[8] = uint8_t(kTypeEapol >> 8);
    to[9] = uint8_t(kTypeEapol);
    const uint8_t start[4] = {2, 1, 0, 0};   // version 2, EAPOL-Start, no body
    if (vx::sendto(fd, start, sizeof start, 0, reinterpret_cast<vx::sockaddr*>(to), kAddrBytes) < 0)
        kkprintf("macsock: send failed (errno %d)\n", errnoGet());
    vx::fd_set r;
    vx::fdZero(&r);
    vx::fdSet(fd, &r);
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    vx::timeval t{ms / 1000, (ms % 1000) * 1000};
    // Zero is a timeout and a negative value an error; both print the same line.
    if (vx::select(fd + 1, &r, nullptr, nullptr, &t) <= 0) {
        kkprintf("macsock: nothing within %d ms\n", ms);
        vx::close(fd);
        return 0;
    }
    uint8_t frame[1600];
    uint8_t from[kAddrBytes] = {};
    vx::socklen_t n = kAddrBytes;
    long got = vx::recvfrom(fd, frame, sizeof frame, 0, reinterpret_cast<vx::sockaddr*>(from), &n);
    // Nine bytes are the least that make frame[8] valid: a four-byte EAPOL header, then the EAP
    // code, identifier, two length bytes and type. Anything shorter, or a failed read, prints the
    // count instead.
    if (got >= 9)
        kkprintf("macsock: from %02x:%02x:%02x:%02x:%02x:%02x type %02x%02x eapol %u eap code %u type %u\n",
                 from[2], from[3], from[4], from[5], from[6], from[7], from[8], from[9], frame[1],
                 frame[4], frame[8]);
    else
        kkprintf("macsock: read %ld (errno %d)\n", got, errnoGet());
    vx::close(fd);
    return 0;
}

}  // namespace

}  // namespace llc

ZJ_CTOR(registerLlcCommand) {
    dbgConsoleAddCommand("llc", "llc: the stations, their counters and the control blocks", llc::llcCommand);
    dbgConsoleAddCommand("macsock", "macsock eapol MS | saps: raw MAC sockets", llc::macsockCommand);
}
