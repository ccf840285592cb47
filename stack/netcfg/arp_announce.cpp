// The gratuitous ARP the stack sends for an address it takes: neighbours that cached the
// address under another link-level address (the card's previous station) learn the new one at
// once, without waiting for their entry to age.
#include "stack/netcfg/netcfg.h"

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stack/sockets/socket_numbers.h"

namespace {

struct ArpFrame {
    uint16_t hardware, protocol;
    uint8_t hardwareLength, protocolLength;
    uint16_t operation;
    uint8_t senderMac[ETH_ALEN], senderIp[4], targetMac[ETH_ALEN], targetIp[4];
} __attribute__((packed));

}  // namespace

extern "C" int netcfgAnnounceIpv4(const char* name, uint32_t address) {
    if (!name || address == 0) return stack::failWith(stack::kVxEinval);
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (fd < 0) return stack::fail();
    ifreq r{};
    std::strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    int rc = -1;
    if (::ioctl(fd, SIOCGIFHWADDR, &r) == 0) {
        ArpFrame f{};
        f.hardware = htons(ARPHRD_ETHER);
        f.protocol = htons(ETH_P_IP);
        f.hardwareLength = ETH_ALEN;
        f.protocolLength = 4;
        f.operation = htons(ARPOP_REQUEST);
        std::memcpy(f.senderMac, r.ifr_hwaddr.sa_data, ETH_ALEN);
        std::memcpy(f.senderIp, &address, 4);
        std::memcpy(f.targetIp, &address, 4);
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_protocol = htons(ETH_P_ARP);
        to.sll_ifindex = int(if_nametoindex(name));
        to.sll_halen = ETH_ALEN;
        std::memset(to.sll_addr, 0xff, ETH_ALEN);
        if (to.sll_ifindex > 0 &&
            ::sendto(fd, &f, sizeof f, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(sizeof f))
            rc = 0;
    }
    if (rc != 0) rc = stack::fail();
    ::close(fd);
    return rc;
}
