// The MUX with a driver of the test's own: buffer pools, the network job queue, device load
// and start, the TAP both ways in a network namespace of the test, transmit restart after a
// full ring, protocol bindings, the link's carrier, the checksum offloads both ways, and the
// records of a capture unit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stack/mux/bpf_unit.h"
#include "stack/mux/mux.h"
#include "stack/mux/mux_private.h"
#include "tests/support/netns_child.h"
#include "tests/support/eventually.h"

namespace {

constexpr int kClSize = 1596;

struct Pool {
    NET_POOL pool{};
    explicit Pool(int n) {
        M_CL_CONFIG m{n, n, nullptr, 0};
        CL_DESC c{kClSize, n, nullptr, 0};
        EXPECT_EQ(netPoolInit(&pool, &m, &c, 1, nullptr), MUX_OK);
    }
    ~Pool() { netPoolDelete(&pool); }
    int freeClusters() {
        int c = -1;
        netPoolFreeCounts(&pool, nullptr, nullptr, &c);
        return c;
    }
};

TEST(NetBuffers, TuplesChainsAndReferences) {
    EXPECT_EQ(netClusterMemBytes(kClSize, 1), 1604u) << "a 1596-byte cluster with its header";
    Pool p(4);
    CL_POOL_ID cl = netClPoolIdGet(&p.pool, kClSize, 1);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(netClPoolIdGet(&p.pool, kClSize + 1, 1), nullptr) << "no cluster that large";
    M_BLK_ID a = netTupleGet(&p.pool, 100, M_DONTWAIT, MT_DATA, 1);
    M_BLK_ID b = netTupleGet(&p.pool, 100, M_DONTWAIT, MT_DATA, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->m_extSize, kClSize);
    EXPECT_TRUE(a->m_flags & M_EXT);
    std::memcpy(a->m_data, "abc", 3);
    a->m_len = 3;
    std::memcpy(b->m_data, "defg", 4);
    b->m_len = 4;
    a->m_next = b;
    char flat[16] = {};
    EXPECT_EQ(netMblkToBufCopy(a, flat, nullptr), 7);
    EXPECT_STREQ(flat, "abcdefg");
    EXPECT_EQ(p.freeClusters(), 2);
    // A second mBlk on the same cluster block keeps the cluster until both are gone.
    M_BLK_ID shared = netMblkGet(&p.pool, M_DONTWAIT, MT_DATA);
    ++a->pClBlk->clRefCnt;
    netMblkClJoin(shared, a->pClBlk);
    netMblkClChainFree(a);
    EXPECT_EQ(p.freeClusters(), 3);
    netMblkClFree(shared);
    EXPECT_EQ(p.freeClusters(), 4);
    // Exhaustion answers null and loses nothing.
    std::vector<M_BLK_ID> all;
    while (M_BLK_ID m = netTupleGet(&p.pool, 10, M_DONTWAIT, MT_DATA, 1)) all.push_back(m);
    EXPECT_EQ(all.size(), 4u);
    for (M_BLK_ID m : all) netMblkClFree(m);
    int mb = 0, cb = 0;
    netPoolFreeCounts(&p.pool, &mb, &cb, nullptr);
    EXPECT_EQ(mb, 4);
    EXPECT_EQ(cb, 4);
    EXPECT_EQ(p.freeClusters(), 4);
}

TEST(NetBuffers, ClustersComeFromTheCallersMemory) {
    std::vector<char> mblkMem(netMblkMemBytes(8, 8)), clMem(netClusterMemBytes(kClSize, 8));
    NET_POOL pool{};
    M_CL_CONFIG m{8, 8, mblkMem.data(), int(mblkMem.size())};
    CL_DESC c{kClSize, 8, clMem.data(), int(clMem.size())};
    ASSERT_EQ(netPoolInit(&pool, &m, &c, 1, nullptr), MUX_OK);
    char* cl = netClusterGet(&pool, netClPoolIdGet(&pool, kClSize, 1));
    ASSERT_NE(cl, nullptr);
    EXPECT_GE(cl, clMem.data());
    EXPECT_LE(cl + kClSize, clMem.data() + clMem.size());
    netClFree(&pool, cl);
    CL_DESC tooSmall{kClSize, 9, clMem.data(), int(clMem.size())};
    NET_POOL other{};
    EXPECT_EQ(netPoolInit(&other, &m, &tooSmall, 1, nullptr), MUX_ERROR);
    netPoolDelete(&pool);
}

std::atomic<int> g_jobs{0};
void countJob(uintptr_t a, uintptr_t, uintptr_t, uintptr_t, uintptr_t e) {
    g_jobs += int(a + e);
}

TEST(NetJobs, QueuedJobsRunInOrderAndAFullQueueRefuses) {
    g_jobs = 0;
    ASSERT_EQ(netJobAdd(countJob, 1, 0, 0, 0, 10), MUX_OK);
    ASSERT_EQ(netJobAdd(countJob, 2, 0, 0, 0, 20), MUX_OK);
    EXPECT_EQ(netJobAdd(nullptr, 0, 0, 0, 0, 0), MUX_ERROR);
    EXPECT_EQ(netJobRunPending(1), 1);
    EXPECT_EQ(g_jobs.load(), 11);
    EXPECT_EQ(netJobRunPending(10), 1);
    EXPECT_EQ(g_jobs.load(), 33);
    int queued = 0;
    while (netJobAdd(countJob, 0, 0, 0, 0, 0) == MUX_OK && queued < 1000) ++queued;
    EXPECT_EQ(queued, 85) << "the default queue holds 85 jobs";
    EXPECT_EQ(netJobRunPending(1000), 85);
}

// ---- a driver of the test's own ----
struct FakeDriver {
    END_OBJ end{};
    NET_FUNCS funcs{};
    uint8_t station[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::string loads;            // the strings the load routine was called with
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<std::array<int, 3>> left;   // of each sent frame: csumNeeded, start, offset
    std::atomic<int> blockNext{0};
    std::atomic<int> started{0};
    std::vector<std::string> groups;   // the multicast list as the driver was given it
};
FakeDriver* g_drv = nullptr;

int fakeStart(END_OBJ*) {
    ++g_drv->started;
    return 0;
}
int fakeStop(END_OBJ*) { return 0; }
int fakeIoctl(END_OBJ*, uint32_t cmd, char* data) {
    if (cmd != EIOCGADDR || !data) return 22;
    std::memcpy(data, g_drv->station, 6);
    return 0;
}
int fakeSend(END_OBJ*, M_BLK_ID chain) {
    if (g_drv->blockNext.load() > 0) {
        --g_drv->blockNext;
        return END_ERR_BLOCK;
    }
    size_t bytes = 0;
    for (M_BLK_ID m = chain; m; m = m->m_next) bytes += size_t(m->m_len > 0 ? m->m_len : 0);
    std::vector<uint8_t> f(bytes);
    f.resize(size_t(netMblkToBufCopy(chain, reinterpret_cast<char*>(f.data()), nullptr)));
    std::lock_guard<std::mutex> lk(g_drv->mutex);
    g_drv->sent.push_back(std::move(f));
    g_drv->left.push_back({chain->m_pkthdr.csumNeeded, chain->m_pkthdr.csumStart,
                           chain->m_pkthdr.csumOffset});
    netMblkClChainFree(chain);
    return 0;
}

std::string hexOf(const char* a) {
    char t[13];
    auto* u = reinterpret_cast<const uint8_t*>(a);
    std::snprintf(t, sizeof t, "%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2], u[3], u[4], u[5]);
    return t;
}
int fakeMcastAdd(END_OBJ*, char* a) {
    std::lock_guard<std::mutex> lk(g_drv->mutex);
    g_drv->groups.push_back(hexOf(a));
    return 0;
}
int fakeMcastDel(END_OBJ*, char* a) {
    std::lock_guard<std::mutex> lk(g_drv->mutex);
    auto& g = g_drv->groups;
    g.erase(std::remove(g.begin(), g.end(), hexOf(a)), g.end());
    return 0;
}
bool hasGroup(const std::string& hex) {
    std::lock_guard<std::mutex> lk(g_drv->mutex);
    return std::find(g_drv->groups.begin(), g_drv->groups.end(), hex) != g_drv->groups.end();
}

END_OBJ* fakeLoad(char* init, void*) {
    g_drv->loads += std::string("[") + init + "]";
    if (!*init) {
        std::strcpy(init, "fake");
        return nullptr;
    }
    NET_FUNCS& f = g_drv->funcs;
    f.start = fakeStart;
    f.stop = fakeStop;
    f.ioctl = fakeIoctl;
    f.send = fakeSend;
    f.mCastAddrAdd = fakeMcastAdd;
    f.mCastAddrDel = fakeMcastDel;
    endObjInit(&g_drv->end, g_drv, "fake", 3, &f, "a test driver");
    endMib2Init(&g_drv->end, M2_ifType_ethernet_csmacd, g_drv->station, 6, 1500, 0);
    g_drv->end.txOffloads = END_TX_CSUM_IP4;   // the kernel leaves IPv4 checksums to it
    return &g_drv->end;
}

// The TAP's address and carrier as the namespace's kernel has them (sysfs shows the
// machine's namespace).
std::string tapAddress() {
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "fake3");
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    bool ok = ioctl(s, SIOCGIFHWADDR, &ifr) == 0;
    close(s);
    if (!ok) return "";
    char text[18];
    auto* a = reinterpret_cast<uint8_t*>(ifr.ifr_hwaddr.sa_data);
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4],
                  a[5]);
    return text;
}

bool tapCarrier() {
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "fake3");
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    bool running = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING);
    close(s);
    return running;
}

bool waitUntil(const std::function<bool()>& cond) {
    return zjtest::eventually(cond, std::chrono::milliseconds(3000), std::chrono::milliseconds(1));
}

// A TCP segment from 10.9.0.1:5000 to 10.9.0.2:9100 with right checksums (unless spoilt).
uint16_t onesSum(const uint8_t* p, size_t n, uint32_t sum) {
    for (; n > 1; p += 2, n -= 2) sum += uint32_t(p[0] << 8 | p[1]);
    if (n) sum += uint32_t(p[0]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}
std::vector<uint8_t> tcpSegment(const uint8_t* dst, const uint8_t* src, uint32_t seq,
                                const std::string& data, bool spoilt = false) {
    std::vector<uint8_t> f(14 + 20 + 20 + data.size(), 0);
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, src, 6);
    f[12] = 0x08;
    uint8_t* ip = f.data() + 14;
    const size_t total = 40 + data.size();
    const uint8_t head[20] = {0x45, 0, uint8_t(total >> 8), uint8_t(total), 0, 1, 0x40, 0, 64, 6,
                              0, 0, 10, 9, 0, 1, 10, 9, 0, 2};
    std::memcpy(ip, head, 20);
    const uint16_t ipSum = uint16_t(~onesSum(ip, 20, 0));
    ip[10] = uint8_t(ipSum >> 8);
    ip[11] = uint8_t(ipSum);
    uint8_t* tcp = ip + 20;
    const uint8_t th[20] = {0x13, 0x88, 0x23, 0x8c, uint8_t(seq >> 24), uint8_t(seq >> 16),
                            uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 1, 0x50, 0x10, 0x7d, 0x78};
    std::memcpy(tcp, th, 20);
    std::memcpy(tcp + 20, data.data(), data.size());
    const size_t tcpLength = 20 + data.size();
    const uint32_t pseudo = onesSum(ip + 12, 8, 0) + 6 + uint32_t(tcpLength);
    const uint16_t tcpSum = uint16_t(~onesSum(tcp, tcpLength, pseudo));
    tcp[16] = uint8_t(tcpSum >> 8);
    tcp[17] = uint8_t(tcpSum);
    if (spoilt) tcp[20] ^= 0x01;
    return f;
}

std::vector<uint8_t> frameOfType(uint16_t type, const uint8_t* dst, const uint8_t* src, size_t n) {
    std::vector<uint8_t> f(n, 0xA5);
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, src, 6);
    f[12] = uint8_t(type >> 8);
    f[13] = uint8_t(type);
    return f;
}

// Hands a frame to the MUX as the driver's receive handler does, behind the controller's
// checksum word.
void driverReceives(NET_POOL_ID pool, const std::vector<uint8_t>& f, uint16_t word = 0) {
    M_BLK_ID m = netTupleGet(pool, int(f.size()) + 2, M_DONTWAIT, MT_DATA, 1);
    std::memcpy(m->m_data, &word, 2);
    m->m_data += 2;
    std::memcpy(m->m_data, f.data(), f.size());
    m->m_len = int(f.size());
    m->m_pkthdr.len = int(f.size());
    m->m_flags |= M_PKTHDR;
    endRcvRtnCall(&g_drv->end, m);
}

std::atomic<int> g_protoFrames{0};
int protoReceive(void*, long type, M_BLK_ID chain, LL_HDR_INFO* info, void*) {
    if (type != 0x8137 || info->pktType != 0x8137) return 0;
    ++g_protoFrames;
    netMblkClChainFree(chain);
    return 1;
}

int muxChecks() {
    int bad = 0;
    // A loaded device lives as long as the process (the MUX's tasks may still hold it).
    FakeDriver& drv = *new FakeDriver;
    g_drv = &drv;
    // The multicast updates run on the network task, as the drivers' own jobs do.
    bad += NS_CHECK(netTaskInit(0, 50) == MUX_OK);
    char init[] = "extra";
    void* cookie = muxDevLoad(3, fakeLoad, init, 1, nullptr);
    bad += NS_CHECK(cookie != nullptr);
    if (!cookie) return bad;
    bad += NS_CHECK(drv.loads == "[][3:extra]");
    bad += NS_CHECK(*static_cast<END_OBJ**>(cookie) == &drv.end);
    bad += NS_CHECK(endFindByName("fake", 3) == &drv.end);
    uint8_t addr[6] = {};
    bad += NS_CHECK(muxIoctl(&drv.end, EIOCGADDR, reinterpret_cast<char*>(addr)) == 0 &&
                    addr[5] == 0x55);   // the END object is a cookie too
    bad += NS_CHECK(muxDevStart(cookie) == MUX_OK && drv.started == 1);
    bad += NS_CHECK(tapAddress() == "02:11:22:33:44:55");
    bad += NS_CHECK(waitUntil([] { return !tapCarrier(); }));   // no link reported yet
    END_ERR up{END_ERR_LINKUP, nullptr, nullptr};
    muxError(&drv.end, &up);
    bad += NS_CHECK(waitUntil([] { return tapCarrier(); }));
    bad += NS_CHECK(muxIpAttach("fake", 3, "IPv4") == MUX_OK);
    bad += NS_CHECK(muxIpAttach("fake", 3, "IPX") == MUX_ERROR);
    bad += NS_CHECK(muxIpAttach("fake", 9, "IPv4") == MUX_ERROR);

    // Kernel side of the TAP: frames sent on it reach the driver; the driver's IPv4 frames
    // reach it.
    int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = int(if_nametoindex("fake3"));
    bad += NS_CHECK(s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&sll), sizeof sll) == 0);
    const uint8_t peer[6] = {0x02, 0x99, 0, 0, 0, 1};
    auto out = frameOfType(0x88B5, peer, drv.station, 200);
    drv.blockNext = 2;   // the ring is full twice: the frame waits for the restart
    send(s, out.data(), out.size(), 0);
    bad += NS_CHECK(waitUntil([&] { return drv.blockNext.load() == 0; }));
    muxTxRestart(&drv.end);
    bad += NS_CHECK(waitUntil([&] {
        std::lock_guard<std::mutex> lk(drv.mutex);
        for (auto& f : drv.sent)
            if (f == out) return true;
        return false;
    }));

    NET_POOL_ID pool = nullptr;
    static Pool rxPool(16);
    pool = &rxPool.pool;
    auto ip = frameOfType(0x0800, drv.station, peer, 98);
    driverReceives(pool, ip);
    auto ipv6 = frameOfType(0x86DD, drv.station, peer, 333);
    driverReceives(pool, ipv6);   // IPv6 is not attached: not for the kernel
    bool sawIp = false, sawIpv6 = false;
    uint8_t buf[2048];
    pollfd p{s, POLLIN, 0};
    while (poll(&p, 1, 300) > 0) {
        sockaddr_ll from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (from.sll_pkttype == PACKET_OUTGOING) continue;   // the kernel's own sends
        if (n == 98 && buf[12] == 0x08 && buf[13] == 0x00) sawIp = true;
        if (n == 333 && buf[12] == 0x86) sawIpv6 = true;
    }
    bad += NS_CHECK(sawIp && !sawIpv6);

    // Other types go to a bound protocol, or are counted as unknown.
    bad += NS_CHECK(muxBind("fake", 3, protoReceive, nullptr, nullptr, nullptr, 0x8137, "IPX",
                            nullptr) != nullptr);
    driverReceives(pool, frameOfType(0x8137, drv.station, peer, 80));
    driverReceives(pool, frameOfType(0x80F3, drv.station, peer, 80));
    bad += NS_CHECK(g_protoFrames.load() == 1);
    MUX_DEV_STATS st{};
    bad += NS_CHECK(muxDevStats("fake", 3, &st) == MUX_OK);
    bad += NS_CHECK(st.driverToTap == 1 && st.driverToTapOctets == 98);
    bad += NS_CHECK(st.toProtocols == 1 && st.unknownType == 2);   // IPv6 and 0x80F3
    bad += NS_CHECK(st.blocked == 2 && st.linkUp == 1);
    bad += NS_CHECK(rxPool.freeClusters() == 16);   // every chain was freed

    // On the joining task, a burst of segments that follow each other goes into the TAP as one
    // large segment; a segment whose checksum fails, and one out of sequence, go as they came.
    mux::rxJoinHere();
    const std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
    driverReceives(pool, tcpSegment(drv.station, peer, 1000, a));
    driverReceives(pool, tcpSegment(drv.station, peer, 1100, b));
    driverReceives(pool, tcpSegment(drv.station, peer, 1200, c));
    driverReceives(pool, tcpSegment(drv.station, peer, 1300, std::string(100, 'd'), true));
    driverReceives(pool, tcpSegment(drv.station, peer, 5000, std::string(100, 'e')));
    mux::rxFlushAll();
    // The TCP frames the kernel side of the TAP received, until it is quiet.
    auto tcpFramesSeen = [&] {
        std::vector<std::vector<uint8_t>> frames;
        while (poll(&p, 1, 300) > 0) {
            sockaddr_ll from{};
            socklen_t fromLen = sizeof from;
            ssize_t n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n > 54 && from.sll_pkttype != PACKET_OUTGOING && buf[23] == 6)
                frames.emplace_back(buf, buf + n);
        }
        return frames;
    };
    std::vector<std::vector<uint8_t>> seen = tcpFramesSeen();
    bad += NS_CHECK(seen.size() == 3);
    if (seen.size() == 3) {
        bad += NS_CHECK(seen[0].size() == 54 + 300 && (seen[0][16] << 8 | seen[0][17]) == 340);
        bad += NS_CHECK(std::string(seen[0].begin() + 54, seen[0].end()) == a + b + c);
        bad += NS_CHECK(seen[1].size() == 154 && seen[1][54] == ('d' ^ 1));
        bad += NS_CHECK(seen[2].size() == 154 && seen[2][54] == 'e');
    }
    bad += NS_CHECK(rxPool.freeClusters() == 16);

    // With the C+ status word the controller's verdict decides: a segment it passes is taken
    // as right without a count (the spoilt one is joined), one it fails is counted again
    // (joined when the count holds, left as it came when it does not).
    drv.end.rxChecksumWord = END_RX_CSUM_STATUS;
    const uint16_t tcpRight = 1 << 3, tcpFailed = 1 << 3 | 1;
    driverReceives(pool, tcpSegment(drv.station, peer, 7000, a, true), tcpRight);
    driverReceives(pool, tcpSegment(drv.station, peer, 7100, b), tcpFailed);
    driverReceives(pool, tcpSegment(drv.station, peer, 7200, c, true), tcpFailed);
    mux::rxFlushAll();
    drv.end.rxChecksumWord = END_RX_CSUM_NONE;
    seen = tcpFramesSeen();
    bad += NS_CHECK(seen.size() == 2);
    if (seen.size() == 2) {
        bad += NS_CHECK(seen[0].size() == 54 + 200 && seen[0][54] == ('a' ^ 1));
        bad += NS_CHECK(seen[1].size() == 154 && seen[1][54] == ('c' ^ 1));
    }

    // The kernel leaves IPv4 TCP and UDP checksums to the driver, with where to put them;
    // an IPv6 one the MUX finishes itself.
    std::system("ip addr add 10.9.0.2/24 dev fake3 && ip neigh add 10.9.0.1 lladdr 02:99:00:00:00:01 dev fake3");
    std::system("ip addr add fd00:78::2/64 dev fake3 nodad && ip neigh add fd00:78::1 lladdr 02:99:00:00:00:01 dev fake3");
    auto sentTo = [&](uint16_t type, uint8_t proto, std::vector<uint8_t>* frame, std::array<int, 3>* left) {
        return waitUntil([&] {
            std::lock_guard<std::mutex> lk(drv.mutex);
            for (size_t i = 0; i < drv.sent.size(); ++i) {
                const auto& f = drv.sent[i];
                const size_t protoAt = type == 0x0800 ? 23 : 20;
                if (f.size() > 54 && (f[12] << 8 | f[13]) == type && f[protoAt] == proto) {
                    *frame = f;
                    *left = drv.left[i];
                    return true;
                }
            }
            return false;
        });
    };
    {
        std::lock_guard<std::mutex> lk(drv.mutex);
        drv.sent.clear();
        drv.left.clear();
    }
    int u4 = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to4{};
    to4.sin_family = AF_INET;
    to4.sin_port = htons(7);
    inet_pton(AF_INET, "10.9.0.1", &to4.sin_addr);
    sendto(u4, "left to the chip", 16, 0, reinterpret_cast<sockaddr*>(&to4), sizeof to4);
    close(u4);
    std::vector<uint8_t> f4;
    std::array<int, 3> left4{};
    bad += NS_CHECK(sentTo(0x0800, 17, &f4, &left4));
    bad += NS_CHECK(left4[0] == 1 && left4[1] == 34 && left4[2] == 6);
    int u6 = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 to6{};
    to6.sin6_family = AF_INET6;
    to6.sin6_port = htons(7);
    inet_pton(AF_INET6, "fd00:78::1", &to6.sin6_addr);
    sendto(u6, "finished here", 13, 0, reinterpret_cast<sockaddr*>(&to6), sizeof to6);
    close(u6);
    std::vector<uint8_t> f6;
    std::array<int, 3> left6{};
    bad += NS_CHECK(sentTo(0x86DD, 17, &f6, &left6));
    if (f6.size() >= 62) {
        // The UDP checksum over the pseudo-header and the datagram folds to all ones.
        const size_t udpLength = size_t(f6[58] << 8 | f6[59]);
        uint32_t sum = 17 + uint32_t(udpLength);
        sum += onesSum(f6.data() + 22, 32, 0);
        bad += NS_CHECK(left6[0] == 0 && 54 + udpLength <= f6.size() &&
                        onesSum(f6.data() + 54, udpLength, sum) == 0xFFFF);
    }

    // The kernel's groups on the TAP reach the driver's filter, and follow its addresses.
    bad += NS_CHECK(waitUntil([] { return hasGroup("333300000001"); }));   // all nodes
    std::system("ip addr add fd00:77::5/64 dev fake3 nodad");
    bad += NS_CHECK(waitUntil([] { return hasGroup("3333ff000005"); }));   // solicited node
    std::system("ip addr del fd00:77::5/64 dev fake3");
    bad += NS_CHECK(waitUntil([] { return !hasGroup("3333ff000005"); }));

    // A capture unit keeps what its filter takes, in both directions, as it came: a frame in
    // one buffer, one over two buffers, and one longer than a record holds (its first 1600 bytes).
    BpfUnit* unit = bpfUnitOpen(16384);
    bad += NS_CHECK(bpfUnitAttach(unit, "fake3") == 0);
    BpfInsn* program = nullptr;
    const int count = bpfCompile("ether proto 0x88b6", &program);
    bad += NS_CHECK(count > 0 && bpfUnitSetFilter(unit, program, unsigned(count)) == 0);
    bpfProgramFree(program);
    bpfUnitSetNonBlocking(unit, 1);
    std::vector<uint8_t> whole = frameOfType(0x88B6, drv.station, peer, 300);
    std::vector<uint8_t> split = frameOfType(0x88B6, peer, drv.station, 500);
    std::vector<uint8_t> large = frameOfType(0x88B6, peer, drv.station, 3000);
    for (size_t i = 14; i < large.size(); ++i) large[i] = uint8_t(i * 7);
    std::copy(large.begin() + 14, large.begin() + 500, split.begin() + 14);
    driverReceives(pool, whole);
    driverReceives(pool, frameOfType(0x88B5, drv.station, peer, 300));   // not taken
    auto buffer = [](NET_POOL_ID from, const uint8_t* data, int n) {
        M_BLK_ID m = netTupleGet(from, n, M_DONTWAIT, MT_DATA, 1);
        std::memcpy(m->m_data, data, size_t(n));
        m->m_len = n;
        return m;
    };
    M_BLK_ID head = buffer(pool, split.data(), 200);
    head->m_next = buffer(pool, split.data() + 200, 300);
    head->m_pkthdr.len = 500;
    head->m_flags |= M_PKTHDR;
    bad += NS_CHECK(muxSend(&drv.end, head) == MUX_OK);
    M_BLK_ID big = buffer(mux::framePool(4096, 2), large.data(), 3000);
    big->m_pkthdr.len = 3000;
    big->m_flags |= M_PKTHDR;
    bad += NS_CHECK(muxSend(&drv.end, big) == MUX_OK);
    std::vector<char> records(16384);
    int wouldBlock = 0;
    const int got = bpfUnitRead(unit, records.data(), int(records.size()), &wouldBlock);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> taken;   // frame bytes, captured bytes
    for (int at = 0; got > 0 && at + BPF_RECORD_HEADER_BYTES <= got;) {
        BpfRecordHeader h;
        std::memcpy(&h, records.data() + at, BPF_RECORD_HEADER_BYTES);
        const auto* f = reinterpret_cast<const uint8_t*>(records.data() + at + h.bh_hdrlen);
        taken.emplace_back(h.bh_datalen, std::vector<uint8_t>(f, f + h.bh_caplen));
        at += int(bpfWordAlign(h.bh_hdrlen + h.bh_caplen));
    }
    bad += NS_CHECK(taken.size() == 3);
    if (taken.size() == 3) {
        bad += NS_CHECK(taken[0].first == 300 && taken[0].second == whole);
        bad += NS_CHECK(taken[1].first == 500 && taken[1].second == split);
        bad += NS_CHECK(taken[2].first == 3000 &&
                        taken[2].second == std::vector<uint8_t>(large.begin(), large.begin() + 1600));
    }
    bad += NS_CHECK(bpfUnitClose(unit) == 0);

    // A new station address reaches the TAP at the driver's reset; link down drops carrier.
    drv.station[5] = 0x66;
    END_ERR reset{END_ERR_RESET, nullptr, nullptr};
    muxError(&drv.end, &reset);
    bad += NS_CHECK(tapAddress() == "02:11:22:33:44:66");
    // Its link-local address follows the station (made from it when the TAP came up).
    bad += NS_CHECK(std::system("ip -6 addr show dev fake3 | grep -q 'fe80::11:22ff:fe33:4466/64'") == 0);
    bad += NS_CHECK(std::system("ip -6 addr show dev fake3 | grep -q 'fe80::11:22ff:fe33:4455'") != 0);
    END_ERR down{END_ERR_LINKDOWN, nullptr, nullptr};
    muxError(&drv.end, &down);
    bad += NS_CHECK(waitUntil([] { return !tapCarrier(); }));
    return bad;
}

TEST(Mux, ADriverBehindTheTap) { EXPECT_EQ(testsupport::inOwnNetns(muxChecks), 0); }

}  // namespace
