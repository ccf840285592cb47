// The TAP that joins a device to the card's kernel stack: frames the driver received for IPv4,
// ARP and IPv6 are written into it; frames the kernel stack sends are read from it by the
// device's task "tMuxTap" and given to the driver. Its address is the driver's station
// address and its carrier the driver's link.
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/kernel/host_api.h"
#include "stack/mux/mux_private.h"
#include "stack/netcfg/netcfg.h"

namespace mux {
namespace {

constexpr int kTapFrameBytes = 1600;   // a 1514-byte frame with room to spare
constexpr int kTapPoolFrames = 128;
// A large TCP segment the kernel leaves to a controller with large send: up to 64 KiB of IP
// datagram behind the Ethernet header. The driver copies it out at once, so a few serve.
constexpr int kTapLargeBytes = 65536 + 64;
constexpr int kTapLargeFrames = 8;
constexpr uint8_t kGsoTypeMask = 0x7F;   // without the ECN bit
constexpr int kMaxSegments = 64;
constexpr size_t kReaderStack = 64 * 1024;
constexpr uint32_t kBlockedWaitMs = 100;
constexpr int kLinkLocalPrefix = 64;
constexpr int kGratuitousArpBytes = 60;   // padded to the minimum frame

NET_POOL_ID tapPool() {
    static NET_POOL_ID pool = framePool(kTapFrameBytes, kTapPoolFrames);
    return pool;
}

NET_POOL_ID tapLargePool() {
    static NET_POOL_ID pool = framePool(kTapLargeBytes, kTapLargeFrames);
    return pool;
}

// What the kernel left to the controller, from the frame's header into its packet header;
// a checksum the device cannot finish is finished here. False: the frame cannot be sent.
bool takeOffloads(const Device& d, const VnetHeader& h, M_BLK_ID m) {
    if (h.flags & kVnetNeedsChecksum) {
        m->m_pkthdr.csumNeeded = 1;
        m->m_pkthdr.csumStart = h.checksumStart;
        m->m_pkthdr.csumOffset = h.checksumOffset;
    }
    const uint8_t gso = h.gsoType & kGsoTypeMask;
    if (gso != 0) {
        // Only large TCP/IPv4 segments are offered, to a device that cuts them itself.
        if (gso != kVnetTcpv4 || h.segmentSize == 0) return false;
        m->m_pkthdr.segSize = h.segmentSize;
    }
    if (txControllerTakes(d, m)) return true;
    return !m->m_pkthdr.segSize && txFinishChecksum(m);
}

bool ifreqFor(const Device& d, ifreq* ifr) {
    std::memset(ifr, 0, sizeof *ifr);
    if (d.tapName.size() >= IFNAMSIZ) return false;
    std::memcpy(ifr->ifr_name, d.tapName.c_str(), d.tapName.size());
    return true;
}

int controlSocket() { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

uint32_t msToTicks(uint32_t ms) {
    uint32_t rate = host_tick_rate();
    uint32_t t = ms * rate / 1000;
    return t ? t : 1;
}

void reader(void* arg) {
    auto* d = static_cast<Device*>(arg);
    // With large send offered, a frame from the kernel may be a large segment.
    const bool large = (d->end->txOffloads & END_TX_TSO4) != 0;
    NET_POOL_ID pool = large ? tapLargePool() : tapPool();
    const int room = large ? kTapLargeBytes : kTapFrameBytes;
    for (;;) {
        M_BLK_ID m = pool ? netTupleGet(pool, room, M_DONTWAIT, MT_DATA, 1) : nullptr;
        if (!m) {
            host_task_sleep(1);
            continue;
        }
        // The header in front of each frame says what the kernel left to the controller
        // (only what the device's offloads let it leave).
        VnetHeader h;
        iovec iov[2] = {{&h, sizeof h}, {m->m_data, size_t(room)}};
        ssize_t n = readv(d->tapFd, iov, 2);
        if (n < 0 && errno == EAGAIN) {
            pollfd p{d->tapFd, POLLIN, 0};
            uint32_t token = host_block_begin();
            poll(&p, 1, -1);
            host_block_end(token);
            n = readv(d->tapFd, iov, 2);
        }
        if (n > 0) n = n > ssize_t(sizeof h) ? n - ssize_t(sizeof h) : 0;
        if (n <= 0) {
            netMblkClChainFree(m);
            if (n < 0 && errno == EBADF) return;
            continue;
        }
        m->m_len = int(n);
        m->m_pkthdr.len = int(n);
        m->m_flags |= M_PKTHDR;
        if (!takeOffloads(*d, h, m)) {
            d->sendErrors.fetch_add(1, std::memory_order_relaxed);
            netMblkClChainFree(m);
            continue;
        }
        for (;;) {
            int rc = muxSend(&d->end, m);
            if (rc != END_ERR_BLOCK) {
                if (rc == MUX_OK) {
                    d->tapToDriver.fetch_add(1, std::memory_order_relaxed);
                    d->tapToDriverOctets.fetch_add(uint64_t(n), std::memory_order_relaxed);
                }
                break;
            }
            // The ring is full: the chain is still ours until the driver has room again.
            host_sem_timed_wait(&d->txRoom, msToTicks(kBlockedWaitMs));
        }
    }
}

in6_addr linkLocalOf(const uint8_t* mac) {
    in6_addr a{};
    a.s6_addr[0] = 0xFE;
    a.s6_addr[1] = 0x80;
    a.s6_addr[8] = mac[0] ^ 0x02;   // the universal/local bit inverted (modified EUI-64)
    a.s6_addr[9] = mac[1];
    a.s6_addr[10] = mac[2];
    a.s6_addr[11] = 0xFF;
    a.s6_addr[12] = 0xFE;
    a.s6_addr[13] = mac[3];
    a.s6_addr[14] = mac[4];
    a.s6_addr[15] = mac[5];
    return a;
}

// The kernel keeps the link-local address it made from the old station address when the
// address of an interface that is up changes: the old one goes, the new station's comes.
void replaceLinkLocal(const Device& d, const uint8_t* oldMac, const uint8_t* newMac) {
    int s = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    in6_ifreq r{};
    r.ifr6_ifindex = int(if_nametoindex(d.tapName.c_str()));
    r.ifr6_prefixlen = kLinkLocalPrefix;
    r.ifr6_addr = linkLocalOf(oldMac);
    // Only an address the kernel made from the old station is replaced.
    if (r.ifr6_ifindex > 0 && ioctl(s, SIOCDIFADDR, &r) == 0) {
        r.ifr6_addr = linkLocalOf(newMac);
        ioctl(s, SIOCSIFADDR, &r);
    }
    close(s);
}

}  // namespace

int tapOpen(Device& d) {
    ifreq ifr;
    if (!ifreqFor(d, &ifr)) return -1;
    // Non-blocking, so that the kernel builds each written frame around one page fragment:
    // a frame's memory charge then stays within the smallest socket receive buffers.
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        say("mux: cannot open /dev/net/tun: %s\n", strerror(errno));
        return -1;
    }
    // The virtio-net header lets one write carry a burst of received segments.
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI | IFF_VNET_HDR;
    // An existing TAP of that name (made persistent beforehand, with its addresses) is
    // attached to as it is.
    if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
        say("mux: cannot attach the TAP %s: %s\n", d.tapName.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    // The kernel leaves to the controller what its hardware does: the TCP and UDP checksums
    // of IPv4 frames, and the cutting of large TCP/IPv4 segments. Anything else the kernel
    // leaves (IPv6 checksums) the reader finishes.
    unsigned offloads = 0;
    if (d.end->txOffloads & END_TX_CSUM_IP4) {
        offloads |= TUN_F_CSUM;
        if (d.end->txOffloads & END_TX_TSO4) offloads |= TUN_F_TSO4;
    }
    if (offloads && ioctl(fd, TUNSETOFFLOAD, offloads) != 0) {
        say("mux: the TAP %s takes no offloads: %s\n", d.tapName.c_str(), strerror(errno));
        d.end->txOffloads = 0;
    }
    d.tapFd = fd;
    return 0;
}

void tapSyncAddress(Device& d) {
    uint8_t station[ETHER_ADDR_LEN] = {};
    if (d.tapFd < 0 || muxIoctl(&d.end, EIOCGADDR, reinterpret_cast<char*>(station)) != 0) return;
    ifreq ifr;
    ifreqFor(d, &ifr);
    int s = controlSocket();
    if (s < 0) return;
    bool known = ioctl(s, SIOCGIFHWADDR, &ifr) == 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    close(s);
    uint8_t old[ETHER_ADDR_LEN];
    std::memcpy(old, ifr.ifr_hwaddr.sa_data, ETHER_ADDR_LEN);
    bool wasUp = known && (ifr.ifr_flags & IFF_UP);
    bool changed = !known || std::memcmp(old, station, ETHER_ADDR_LEN) != 0;
    if (!changed && wasUp) return;
    // The station address comes before the TAP is up, so that the link-local address is made
    // from it; the TAP is the card's LAN port from then on.
    if (netcfgBringUp(d.tapName.c_str(), station) != 0) {
        say("mux: cannot take %s up with the station address\n", d.tapName.c_str());
        return;
    }
    if (changed && wasUp) replaceLinkLocal(d, old, station);
    // Without carrier the kernel's own announcement of the new address goes nowhere: the
    // MUX sends one when the link is back.
    if (changed && !d.linkUp.load()) d.announce.store(true);
}

void tapAnnounce(Device& d) {
    if (!d.announce.exchange(false)) return;
    uint8_t station[ETHER_ADDR_LEN] = {};
    if (muxIoctl(&d.end, EIOCGADDR, reinterpret_cast<char*>(station)) != 0) return;
    ifreq ifr;
    ifreqFor(d, &ifr);
    int s = controlSocket();
    if (s < 0) return;
    bool have = ioctl(s, SIOCGIFADDR, &ifr) == 0;
    close(s);
    if (!have) return;
    uint8_t ip[4];
    std::memcpy(ip, &reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr, 4);
    M_BLK_ID m = netTupleGet(tapPool(), kTapFrameBytes, M_DONTWAIT, MT_DATA, 1);
    if (!m) return;
    // A gratuitous ARP request: sender and target are the card's own address.
    uint8_t* f = reinterpret_cast<uint8_t*>(m->m_data);
    std::memset(f, 0, kGratuitousArpBytes);
    std::memset(f, 0xFF, ETHER_ADDR_LEN);
    std::memcpy(f + 6, station, ETHER_ADDR_LEN);
    const uint8_t arp[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01};
    std::memcpy(f + 12, arp, sizeof arp);
    std::memcpy(f + 22, station, ETHER_ADDR_LEN);
    std::memcpy(f + 28, ip, 4);
    std::memcpy(f + 38, ip, 4);
    m->m_len = kGratuitousArpBytes;
    m->m_pkthdr.len = kGratuitousArpBytes;
    m->m_flags |= M_PKTHDR;
    if (muxSend(&d.end, m) == END_ERR_BLOCK) netMblkClChainFree(m);
}

void tapSetCarrier(Device& d, bool up) {
    if (d.tapFd < 0) return;
    int on = up ? 1 : 0;
    ioctl(d.tapFd, TUNSETCARRIER, &on);
}

void tapWrite(Device& d, M_BLK_ID chain, bool checked) {
    iovec iov[kMaxSegments + 1];
    // Every frame goes behind the TAP's virtio-net header; a plain one behind an empty one,
    // or one that says its checksum was checked.
    VnetHeader plain{};
    if (checked) plain.flags = kVnetDataValid;
    iov[0] = {&plain, sizeof plain};
    int n = 1;
    size_t bytes = 0;
    for (M_BLK_ID m = chain; m && n <= kMaxSegments; m = m->m_next) {
        if (m->m_len <= 0) continue;
        iov[n].iov_base = m->m_data;
        iov[n].iov_len = size_t(m->m_len);
        bytes += size_t(m->m_len);
        ++n;
    }
    if (n > 1 && writev(d.tapFd, iov, n) == ssize_t(bytes + sizeof plain)) {
        d.driverToTap.fetch_add(1, std::memory_order_relaxed);
        d.driverToTapOctets.fetch_add(bytes, std::memory_order_relaxed);
    }
    netMblkClChainFree(chain);
}

int tapStartReader(Device& d) {
    if (d.readerTid > 0) return MUX_OK;
    int level = netTaskLevel();
    int tid = host_task_start("tMuxTap", level, kReaderStack, reader, &d);
    if (tid == -1) return MUX_ERROR;
    d.readerTid = tid;
    return MUX_OK;
}

}  // namespace mux
