// The DHCPv4 client's wire: the lease's capture unit of "/bpf/dhcpc" and its reply filter,
// broadcasts through that device, unicasts through the client's UDP socket, the ARP check of
// an offered address through "/bpf/arp", and the warnings on the IPv4 status key.
#include <cstdio>
#include <cstring>

#include "config/attr/attr.h"
#include "config/keys/attr_keys.h"
#include "dhcp/v4/dhcpc_private.h"
#include "netif/bpf/bpf_devices.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "stack/select/select.h"
#include "stack/sockets/sockets.h"

namespace dhcpc {
namespace {

// Carries the lease's DHCP traffic for the state handlers. openCapture attaches a non-blocking
// capture unit to the interface, and installFilter narrows it to replies with the lease's
// transaction identifier, so it has to run again when that identifier changes. Outgoing messages
// leave either as ready-made IP packets through the capture device or as datagrams from the
// library's UDP socket. Nothing is retried here: failures come back as -1.
constexpr int kLinkHeader = 14, kHeaders = 28;
constexpr char kDhcpDevice[] = "/bpf/dhcpc0", kArpDevice[] = "/bpf/arp0";
constexpr int kArpWaitMs = 500, kArpBufferBytes = 512;

int setFilter(int fd, const char* expression) {
    BpfInsn* insns = nullptr;
    const int n = bpfCompile(expression, &insns);
    if (n < 0) return -1;
    BpfProgram p{unsigned(n), insns};
    const int rc = vx::ioctl(fd, int(BIOCSETF), reinterpret_cast<intptr_t>(&p));
    bpfProgramFree(insns);
    return rc;
}

uint16_t freshIpId() {
    static uint32_t x = 0x1c0f;
    // The low bits of such a generator repeat after short periods, so the high half is folded into
    // the 16 bits returned.
    x = x * 1103515245u + 12345u;
    return uint16_t(~(x + (x >> 16)));
}

}  // namespace

int openCapture(DhcpLease& l) {
    l.bpf = vx::open(kDhcpDevice, 2, 0);
    if (l.bpf < 0) return -1;
    // Room for several replies between two reads of the receive task.
    int bytes = kSlotBytes;
    // BPF takes a new buffer length only before the unit is attached, so this precedes BIOCSETIF.
    // The size equals readSize below because a BPF read has to ask for the whole buffer.
    vx::ioctl(l.bpf, int(BIOCSBLEN), reinterpret_cast<intptr_t>(&bytes));
    char name[16] = {};
    std::strncpy(name, l.ifName, sizeof name - 1);
    if (vx::ioctl(l.bpf, int(BIOCSETIF), reinterpret_cast<intptr_t>(name)) != 0 ||
        bpfStationAddress(l.ifName, l.mac) != 0) {
        vx::close(l.bpf);
        l.bpf = -1;
        return -1;
    }
    int on = 1;
    vx::ioctl(l.bpf, int(FIONBIO), reinterpret_cast<intptr_t>(&on));
    // Immediate mode makes a packet readable on arrival instead of when the buffer fills, so the
    // receive task's select wakes promptly.
    vx::ioctl(l.bpf, int(BIOCIMMEDIATE), reinterpret_cast<intptr_t>(&on));
    l.htype = dhcp4::hardwareType(6);
    l.hlen = 6;
    l.readSize = kSlotBytes;
    return 0;
}

int installFilter(DhcpLease& l) {
    if (l.bpf < 0) return -1;
    char expression[320];
    // Later fragments are dropped because they hold no UDP header. A reply has at least 236 bytes
    // of BOOTP fields and a 4-byte cookie: 240, with UDP 248, with IP 268. Offsets count from the
    // UDP header, so the transaction identifier is at 8 + 4 = 12 and the cookie at 8 + 236 = 244.
    std::snprintf(expression, sizeof expression,
                  "ip and udp and ip[6:2] & 0x1fff = 0 and udp dst port %u and ip[2:2] >= 268 and "
                  "udp[4:2] >= 248 and udp[8] = 2 and udp[12:4] = 0x%08x and udp[244:4] = 0x63825363",
                  unsigned(lib().clientPort), unsigned(l.xid));
    return setFilter(l.bpf, expression);
}

void flushCapture(DhcpLease& l) {
    if (l.bpf >= 0) vx::ioctl(l.bpf, int(BIOCFLUSH), 0);
}

int broadcast(DhcpLease& l, const uint8_t* dhcp, int length, uint32_t source) {
    DhcpLease* carrier = tcpDhcpGetLease();
    char dev[16] = {};
    // The packet leaves through the unit of the lease that tcpDhcpGetLease returns, not through l.
    // The length bound keeps the memcpy inside packet.
    if (!carrier || carrier->bpf < 0 || tcpGetFpDev(dev) != 0 || length <= 0 ||
        length > dhcp4::kMaxMessage)
        return -1;
    uint8_t packet[kHeaders + dhcp4::kMaxMessage];
    std::memcpy(packet + kHeaders, dhcp, size_t(length));
    dhcp4::ipUdpHeaders(packet, source, 0xffffffffu, length, packet + kHeaders, freshIpId());
    vx::sockaddr_in to{};
    to.sin_len = sizeof to;
    to.sin_family = vx::AF_INET;
    to.sin_addr.s_addr = 0xffffffffu;
    BpfDhcpWrite w{dev, &to, packet, 1};
    (void)l;
    return vx::write(carrier->bpf, reinterpret_cast<const char*>(&w), size_t(length + kHeaders)) == 0 ? 0 : -1;
}

int unicast(const uint8_t* dhcp, int length, uint32_t server) {
    if (server == 0) return -1;
    int bytes = length;
    if (vx::setsockopt(lib().dataSocket, vx::SOL_SOCKET, vx::SO_SNDBUF, &bytes, sizeof bytes) != 0) {
        const int e = errnoGet();
        kkprintf("setsockopt error %d (%x).\n", e, unsigned(e));
        return -1;
    }
    vx::sockaddr_in to{};
    to.sin_len = sizeof to;
    to.sin_family = vx::AF_INET;
    to.sin_port = vx::htons(lib().serverPort);
    to.sin_addr.s_addr = server;
    vx::iovec v{const_cast<uint8_t*>(dhcp), size_t(length)};
    vx::msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    if (vx::sendmsg(lib().dataSocket, &m, 0) != length) {
        const int e = errnoGet();
        kkprintf("sendmsg error %d (0x%x).\n", e, unsigned(e));
        return -1;
    }
    return 0;
}

// Sends an ARP request for the address and waits up to half a second: silence gives 0, a reply
// gives -1. A device that cannot be opened or set up also gives -1, so the caller sees an
// unchecked address as one in use.
int arpCheck(uint32_t address, const DhcpLease& l) {
    char dev[16] = {};
    if (tcpGetFpDev(dev) != 0) return -1;
    int fd = vx::open(kArpDevice, 2, 0);
    if (fd < 0) return -1;
    char name[16] = {};
    std::strncpy(name, dev, sizeof name - 1);
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&address);
    char expression[128];
    // The bytes are printed in memory order: 1, 2, 3, 4 give 0x01020304, which is how BPF loads
    // the sender address of a reply.
    std::snprintf(expression, sizeof expression, "arp and arp[6:2] = 2 and arp[14:4] = 0x%02x%02x%02x%02x",
                  a[0], a[1], a[2], a[3]);
    int rc = -1;
    // Room for a whole ARP frame behind its record header (the device's default is less).
    int bytes = kArpBufferBytes;
    vx::ioctl(fd, int(BIOCSBLEN), reinterpret_cast<intptr_t>(&bytes));
    if (vx::ioctl(fd, int(BIOCSETIF), reinterpret_cast<intptr_t>(name)) == 0 &&
        setFilter(fd, expression) == 0) {
        // The sender's IP address at offset 14 stays zero, so the probe does not claim the address
        // in other hosts' ARP caches.
        uint8_t arp[28] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
        std::memcpy(arp + 8, l.mac, 6);
        std::memcpy(arp + 24, &address, 4);
        BpfArpWrite w{dev, arp};
        if (vx::write(fd, reinterpret_cast<const char*>(&w), sizeof arp) >= 0) {
            vx::fd_set r{};
            vx::fdSet(fd, &r);
            vx::timeval t{0, kArpWaitMs * 1000};
            rc = vx::select(fd + 1, &r, nullptr, nullptr, &t) > 0 ? -1 : 0;
            vx::ioctl(fd, int(BIOCFLUSH), 0);
        }
    }
    vx::close(fd);
    return rc;
}

void warn(uint32_t code, const char* text) {
    if (text) statusWarnX(cKeyStatusWarningsIPv4, code, 0, text);
    else statusWarn(cKeyStatusWarningsIPv4, code, 0);
}
void clearWarning(uint32_t code) { statusClear(cKeyStatusWarningsIPv4, code, 0); }

}  // namespace dhcpc
