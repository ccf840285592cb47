// The host access list.
#include <gtest/gtest.h>

#include <cstring>

#include "config/dm/dm.h"
#include "ipconfig/ipconfig.h"
#include "netif/netif.h"
#include "stack/sockets/sockets.h"
#include "tests/support/test_host.h"

namespace {

// Keeps the four bytes in the order written, which is network byte order on a host of either
// endianness, so the result can go straight into s_addr.
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

// An element is the address in bytes 0 to 3 and the mask in bytes 4 to 7. A negative result means
// the write was refused.
int setEntry(uint32_t index, uint32_t address, uint32_t mask) {
    uint8_t e[ACL_ENTRY_BYTES];
    std::memcpy(e, &address, 4);
    std::memcpy(e + 4, &mask, 4);
    return dmSetStruct(pellKeyAccessListEntries, e, sizeof e, index);
}

class HostAccessList : public ::testing::Test {
protected:
    void SetUp() override {
        // The static runs this set-up once per process, for the first test; if it fails, every
        // later test fails here too.
        static bool done = [] {
            testsupport::TestHost::get();
            dmInit(0, DM_IMAGE_MAIN);
            brantleAclSetEntryCheck(tcpValidateIPforAcl);   // as the start-up hands it over
            return brantleAclInit() == 0;
        }();
        ASSERT_TRUE(done);
        // The list outlives a test, so each element goes back to empty: address 0 under a mask of
        // all ones.
        for (uint32_t i = 0; i < ACL_ENTRIES; ++i) ASSERT_GE(setEntry(i, 0, ip(255, 255, 255, 255)), 0);
    }
};

struct HostCase {
    const char* name;
    uint32_t client;
    int admitted;
};

TEST_F(HostAccessList, EmptyListAdmitsEveryone) {
    EXPECT_EQ(tcpValidateHost(ip(198, 51, 100, 7)), 1);
}

TEST_F(HostAccessList, EntriesDecide) {
    ASSERT_GE(setEntry(0, ip(192, 168, 1, 0), ip(255, 255, 255, 0)), 0);
    ASSERT_GE(setEntry(1, ip(10, 0, 0, 9), 0), 0);
    // Never consulted: it follows an empty element.
    ASSERT_GE(setEntry(3, ip(172, 16, 0, 0), ip(255, 255, 0, 0)), 0);
    const HostCase cases[] = {
        {"in the subnet", ip(192, 168, 1, 77), 1},
        {"outside it", ip(192, 168, 2, 1), 0},
        {"loopback", ip(127, 0, 0, 1), 1},
        {"mask 0 matches the address itself", ip(10, 0, 0, 9), 1},
        {"mask 0 matches nothing else", ip(10, 0, 0, 8), 0},
        {"after an empty element", ip(172, 16, 3, 3), 0},
    };
    for (const HostCase& c : cases) EXPECT_EQ(tcpValidateHost(c.client), c.admitted) << c.name;
}

TEST_F(HostAccessList, SocketAddressesOfBothFamilies) {
    ASSERT_GE(setEntry(0, ip(192, 168, 1, 0), ip(255, 255, 255, 0)), 0);
    vx::sockaddr_storage peer{};
    vx::sockaddr_in6 in6{};
    in6.sin6_family = vx::AF_INET6;
    in6.sin6_addr.s6_addr[0] = 0x20;
    in6.sin6_addr.s6_addr[1] = 0x01;
    std::memcpy(&peer, &in6, sizeof in6);
    EXPECT_EQ(validateIpHost(peer), 1) << "a native IPv6 client";
    std::memset(in6.sin6_addr.s6_addr, 0, 16);
    in6.sin6_addr.s6_addr[10] = in6.sin6_addr.s6_addr[11] = 0xff;
    const uint32_t outside = ip(10, 0, 0, 1);
    std::memcpy(in6.sin6_addr.s6_addr + 12, &outside, 4);
    std::memcpy(&peer, &in6, sizeof in6);
    EXPECT_EQ(validateIpHost(peer), 0) << "an IPv4-mapped client is checked as IPv4";
    vx::sockaddr_in in{};
    in.sin_family = vx::AF_INET;
    in.sin_addr.s_addr = ip(192, 168, 1, 5);
    // sockaddr_in is shorter than sockaddr_in6, so bytes of the previous peer would otherwise
    // remain behind it.
    std::memset(&peer, 0, sizeof peer);
    std::memcpy(&peer, &in, sizeof in);
    EXPECT_EQ(validateIpHost(peer), 1);
}

TEST_F(HostAccessList, ValidatorRefusesBadEntries) {
    EXPECT_LT(setEntry(0, ip(127, 0, 0, 1), ip(255, 255, 255, 255)), 0);
    EXPECT_LT(setEntry(0, ip(224, 0, 0, 1), ip(255, 255, 255, 255)), 0);
    // The ones of this mask are not contiguous.
    EXPECT_LT(setEntry(0, ip(192, 168, 1, 0), ip(255, 0, 255, 0)), 0);
    EXPECT_GE(setEntry(0, ip(192, 168, 1, 9), ip(255, 255, 255, 255)), 0);
    // 10 is the highest index accepted.
    EXPECT_LT(dmSetUint32(pellKeyAccessListIndex, 11, 0), 0);
    EXPECT_GE(dmSetUint32(pellKeyAccessListIndex, 10, 0), 0);
}

TEST_F(HostAccessList, UnreadableListRefuses) {
    ASSERT_GE(setEntry(0, ip(192, 168, 1, 0), ip(255, 255, 255, 0)), 0);
    // With the key gone the list cannot be read, and only loopback is still admitted.
    ASSERT_EQ(dmDestroy(pellKeyAccessListEntries), 0);
    EXPECT_EQ(tcpValidateHost(ip(192, 168, 1, 77)), 0);
    EXPECT_EQ(tcpValidateHost(ip(127, 0, 0, 1)), 1);
    // SetUp will not create the key again, so without this the setEntry calls of a following test
    // would fail.
    ASSERT_EQ(brantleAclInit(), 0);
}

}  // namespace
