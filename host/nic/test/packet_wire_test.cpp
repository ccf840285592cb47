// The AF_PACKET wire on a veth pair of the test's own namespace: frames both ways in batches,
// the wire's own sends not seen as received, the carrier following the peer's link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "host/nic/wire.h"
#include "tests/support/netns_child.h"

namespace {

using host::nic::FrameRef;

std::vector<uint8_t> frame(uint8_t tag, size_t length) {
    std::vector<uint8_t> f(length, tag);
    const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x01}, src[6] = {0x02, 0, 0, 0, 0, 0x02};
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, src, 6);
    f[12] = 0x88;   // a local experimental EtherType: no stack answers it
    f[13] = 0xB5;
    return f;
}

int rawSocket(const char* ifname) {
    int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = int(if_nametoindex(ifname));
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&sll), sizeof sll) != 0) return -1;
    return s;
}

struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<size_t> batches;
    std::vector<bool> carrier;

    template <class Pred>
    bool waitFor(Pred pred) {
        std::unique_lock<std::mutex> lk(mutex);
        return cv.wait_for(lk, std::chrono::seconds(5), pred);
    }
};

int wireChecks() {
    int bad = 0;
    if (std::system("ip link add w0 type veth peer name w1 && ip link set w0 up && "
                    "ip link set w1 up") != 0)
        return 50;
    std::string error;
    auto wire = host::nic::openPacketWire("w0", &error);
    bad += NS_CHECK(wire != nullptr);
    if (!wire) return bad;
    bad += NS_CHECK(!host::nic::openPacketWire("nosuch0", &error) && !error.empty());

    Received got;
    host::nic::Wire::Sink sink;
    sink.frames = [&](const FrameRef* frames, size_t n) {
        std::lock_guard<std::mutex> lk(got.mutex);
        for (size_t i = 0; i < n; ++i)
            got.frames.emplace_back(frames[i].data, frames[i].data + frames[i].length);
        got.batches.push_back(n);
        got.cv.notify_all();
    };
    sink.carrier = [&](bool up) {
        std::lock_guard<std::mutex> lk(got.mutex);
        got.carrier.push_back(up);
        got.cv.notify_all();
    };
    wire->start(sink);
    bad += NS_CHECK(got.waitFor([&] { return !got.carrier.empty() && got.carrier.back(); }));

    // From the peer to the wire: every frame, whatever its destination (promiscuous).
    int peer = rawSocket("w1");
    bad += NS_CHECK(peer >= 0);
    for (int i = 0; i < 100; ++i) {
        auto f = frame(uint8_t(i), 60 + size_t(i) * 14);
        f[0] = uint8_t(0x02 + 4 * i);   // foreign unicast destinations too
        send(peer, f.data(), f.size(), 0);
    }
    bad += NS_CHECK(got.waitFor([&] {
        size_t n = 0;
        for (auto& f : got.frames) n += f[12] == 0x88;
        return n >= 100;
    }));
    {
        std::lock_guard<std::mutex> lk(got.mutex);
        int i = 0;
        for (auto& f : got.frames) {
            if (f[12] != 0x88) continue;   // the peer's own chatter
            bad += NS_CHECK(f.size() == 60 + size_t(i) * 14 && f[20] == uint8_t(i));
            ++i;
        }
        bad += NS_CHECK(i == 100);
        got.frames.clear();
    }

    // From the wire to the peer, one batch; the wire never hears itself.
    std::vector<std::vector<uint8_t>> out;
    std::vector<FrameRef> refs;
    for (int i = 0; i < 70; ++i) out.push_back(frame(uint8_t(0x80 + i), 1514));
    out.push_back(frame(0xEE, host::nic::kMaxWireFrame + 1));   // refused
    for (auto& f : out) refs.push_back({f.data(), f.size()});
    bad += NS_CHECK(wire->send(refs.data(), refs.size()) == refs.size());
    int seen = 0;
    uint8_t buf[2048];
    pollfd p{peer, POLLIN, 0};
    while (poll(&p, 1, 500) > 0) {
        ssize_t n = recv(peer, buf, sizeof buf, 0);
        if (n == 1514 && buf[12] == 0x88) ++seen;
        bad += NS_CHECK(n != ssize_t(host::nic::kMaxWireFrame + 1));
    }
    bad += NS_CHECK(seen == 70);
    {
        // The peer's own chatter (IPv6 solicitations) may come; the wire's frames must not.
        std::lock_guard<std::mutex> lk(got.mutex);
        for (auto& f : got.frames) bad += NS_CHECK(!(f.size() == 1514 && f[12] == 0x88));
    }

    // The carrier follows the peer's link.
    std::system("ip link set w1 down");
    bad += NS_CHECK(got.waitFor([&] { return !got.carrier.back(); }));
    bad += NS_CHECK(!wire->carrier());
    std::system("ip link set w1 up");
    bad += NS_CHECK(got.waitFor([&] { return got.carrier.back(); }));
    bad += NS_CHECK(wire->carrier());
    wire->stop();
    return bad;
}

TEST(PacketWire, FramesBothWaysAndTheCarrier) {
    EXPECT_EQ(testsupport::inOwnNetns(wireChecks), 0);
}

}  // namespace
