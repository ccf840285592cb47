// The wire of the running card: an AF_PACKET socket on the namespace's wire interface. The
// worker blocks in poll on the socket, a netlink socket for the interface's carrier and an
// eventfd that stops it; received frames go to the sink in batches of one recvmmsg each, and
// sends go out in batches of one sendmmsg each.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "host/nic/wire.h"

namespace host::nic {
namespace {

constexpr int kBatch = 64;
constexpr size_t kSlotBytes = 2048;   // larger than any frame with offloads off
constexpr size_t kNetlinkBytes = 8192;

// Call open() once, then start(). The worker thread then owns receiving and carrier tracking,
// while send() runs on its callers' threads over the same packet socket.
class PacketWire : public Wire {
public:
    ~PacketWire() override {
        // The worker polls these descriptors, so it has to be joined before they are closed. After
        // a failed open() the ones never created are still -1 and are skipped.
        stop();
        for (int fd : {packet_, netlink_, stop_})
            if (fd >= 0) close(fd);
    }

    bool open(const std::string& ifname, std::string* error) {
        ifindex_ = int(if_nametoindex(ifname.c_str()));
        if (ifindex_ == 0) return fail(error, "no interface " + ifname);
        packet_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        if (packet_ < 0) return fail(error, "AF_PACKET socket: " + std::string(strerror(errno)));
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_ALL);
        sll.sll_ifindex = ifindex_;
        if (bind(packet_, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0)
            return fail(error, "bind to " + ifname + ": " + strerror(errno));
        packet_mreq mr{};
        mr.mr_ifindex = ifindex_;
        mr.mr_type = PACKET_MR_PROMISC;
        // Without promiscuous mode the interface would pass up only unicast frames for its own
        // address, and the sink would miss those for other stations. The membership belongs to the
        // socket and ends when it is closed.
        if (setsockopt(packet_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0)
            return fail(error, "promiscuous " + ifname + ": " + strerror(errno));
        // The model's own transmissions are not frames from the wire.
        int one = 1;
        if (setsockopt(packet_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) != 0)
            return fail(error, "PACKET_IGNORE_OUTGOING: " + std::string(strerror(errno)));
        netlink_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl snl{};
        snl.nl_family = AF_NETLINK;
        // Subscribes to link messages, which the kernel sends for all interfaces of the namespace;
        // readNetlink() picks out this one.
        snl.nl_groups = RTMGRP_LINK;
        if (netlink_ < 0 || bind(netlink_, reinterpret_cast<sockaddr*>(&snl), sizeof snl) != 0)
            return fail(error, "netlink: " + std::string(strerror(errno)));
        stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_ < 0) return fail(error, "eventfd: " + std::string(strerror(errno)));
        ifname_ = ifname;
        // Read after the netlink subscription is in place, so a change between the two is queued
        // for the worker instead of being lost. queryCarrier() needs ifname_, hence its assignment
        // first.
        carrier_ = queryCarrier();
        return true;
    }

    void start(Sink sink) override {
        // While a worker runs, a second start is ignored and its sink is dropped.
        if (worker_.joinable()) return;
        sink_ = std::move(sink);
        // noteCarrier() reports changes only, so the sink learns the initial state here, on the
        // caller's thread. sink_ is set before the worker exists and not changed while it runs, so
        // it needs no lock.
        if (sink_.carrier) sink_.carrier(carrier_.load());
        worker_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "tWire");   // its time shows apart from the host's
            run();
        });
    }

    // Once this returns, the worker has ended and makes no more sink calls. It must not be called
    // from the sink, since the worker would then join itself.
    void stop() override {
        if (!worker_.joinable()) return;
        uint64_t one = 1;
        // Makes the eventfd readable, which wakes the worker from a poll that has no timeout.
        if (write(stop_, &one, sizeof one) < 0) {}
        worker_.join();
    }

    size_t send(const FrameRef* frames, size_t count) override {
        size_t sent = 0;
        while (sent < count) {
            mmsghdr msgs[kBatch];
            iovec iov[kBatch];
            unsigned n = 0;
            for (size_t i = sent; i < count && n < kBatch; ++i) {
                if (frames[i].length > kMaxWireFrame || frames[i].length == 0) continue;
                // iovec has no const form; sendmmsg only reads the bytes.
                iov[n] = {const_cast<uint8_t*>(frames[i].data), frames[i].length};
                msgs[n] = {};
                msgs[n].msg_hdr.msg_iov = &iov[n];
                msgs[n].msg_hdr.msg_iovlen = 1;
                ++n;
            }
            size_t consumed = std::min(count - sent, size_t(kBatch));
            // Every frame left in the list was empty or over-long. Stepping past them lets the
            // loop end instead of scanning the same ones forever.
            if (n == 0) {
                sent += consumed;
                continue;
            }
            int r = sendmmsg(packet_, msgs, n, 0);
            // Interrupted before anything went out: sent is unchanged, so the next pass builds the
            // same batch again.
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;   // the link is down or the queue full: the frames are lost
            sent += consumed;
        }
        return sent;
    }

    bool carrier() const override { return carrier_.load(); }

private:
    static bool fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }

    bool queryCarrier() const {
        ifreq ifr{};
        // ifr starts zeroed and at most IFNAMSIZ - 1 characters are copied, so the name stays
        // terminated.
        std::strncpy(ifr.ifr_name, ifname_.c_str(), IFNAMSIZ - 1);
        // A failed ioctl counts as no carrier.
        return ioctl(packet_, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING) != 0;
    }

    void noteCarrier(bool up) {
        // The exchange lets through real changes only. A link message for some other attribute,
        // with the interface still running, swaps true for true and the sink hears nothing.
        if (carrier_.exchange(up) != up && sink_.carrier) sink_.carrier(up);
    }

    void run() {
        pollfd fds[3] = {{packet_, POLLIN, 0}, {netlink_, POLLIN, 0}, {stop_, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at first, so frames or events found by the same poll do not put off a stop.
            if (fds[2].revents) return;
            // Handled before the frames, so the sink knows of a carrier change by the time it gets
            // frames from the same wake-up.
            if (fds[1].revents & POLLIN) readNetlink();
            if (fds[0].revents & POLLIN) readFrames();
        }
    }

    void readFrames() {
        // Drains what is queued, one system call per batch.
        for (;;) {
            mmsghdr msgs[kBatch];
            iovec iov[kBatch];
            for (int i = 0; i < kBatch; ++i) {
                iov[i] = {rx_[i], kSlotBytes};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            // MSG_DONTWAIT makes an empty queue return -1 instead of blocking the worker here,
            // where the stop eventfd could not wake it.
            int n = recvmmsg(packet_, msgs, kBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0) return;
            FrameRef refs[kBatch];
            for (int i = 0; i < n; ++i)
                refs[i] = {rx_[i], std::min<size_t>(msgs[i].msg_len, kSlotBytes)};
            // The references point into rx_, which the next recvmmsg overwrites, so the sink must
            // use or copy the frames before it returns.
            if (sink_.frames) sink_.frames(refs, size_t(n));
            // A short batch means the queue ran dry, which saves a last empty call. With 70 frames
            // queued, the calls take 64 and 6 and the loop ends; with exactly 128, a third call
            // finds nothing.
            if (n < kBatch) return;
        }
    }

    void readNetlink() {
        // Aligned because the buffer is read in place as nlmsghdr structures.
        alignas(nlmsghdr) char buf[kNetlinkBytes];
        for (;;) {
            ssize_t len = recv(netlink_, buf, sizeof buf, MSG_DONTWAIT);
            if (len < 0 && errno == ENOBUFS) {
                // Events were lost: the interface's flags tell the carrier now.
                noteCarrier(queryCarrier());
                continue;
            }
            if (len <= 0) return;
            // One datagram can hold several messages; NLMSG_NEXT takes each one's length off len,
            // and NLMSG_OK ends the walk when no whole message is left.
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, size_t(len));
                 h = NLMSG_NEXT(h, len)) {
                if (h->nlmsg_type != RTM_NEWLINK) continue;
                auto* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(h));
                if (ifi->ifi_index != ifindex_) continue;
                noteCarrier((ifi->ifi_flags & IFF_RUNNING) != 0);
            }
        }
    }

    std::string ifname_;
    int ifindex_ = 0;
    int packet_ = -1, netlink_ = -1, stop_ = -1;
    // Atomic because carrier() may be asked on other threads while the worker updates it.
    std::atomic<bool> carrier_{false};
    Sink sink_;
    std::thread worker_;
    // Receive slots, used by the worker alone. At 64 times 2048 bytes they take 128 KiB, kept in
    // the object and not on the worker's stack.
    uint8_t rx_[kBatch][kSlotBytes];
};

}  // namespace

std::unique_ptr<Wire> openPacketWire(const std::string& ifname, std::string* error) {
    auto w = std::make_unique<PacketWire>();
    // On failure the half-opened wire is destroyed here, which closes whatever it had opened;
    // error holds the reason.
    if (!w->open(ifname, error)) return nullptr;
    return w;
}

}  // namespace host::nic
