// The service registry of the policy manager.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "config/dm/dm.h"
#include "netif/netif.h"
#include "netif/policy/pm_private.h"
#include "netif/test/pm_fixture.h"

namespace {

using namespace pm;

// Drives the registered-service table of the policy manager, and beside it the byte encoding of a
// record, the error-mask reduction and the built-in services. Before each test SetUp boots the
// manager and overwrites the registered slots with zeroed records, so counts and capacity checks
// do not depend on what an earlier test left behind. The usual path is to fill a pmService_t, hand
// it to pmRegisterService and read the slots back through the two lookup helpers. Some calls
// return their PM_E code directly, others return -1 and leave the code in errno.
class PmRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        pmtest::boot();
        const pmService_t empty{};
        for (int i = 0; i < kRegisteredServices; ++i) setService(kKeyRegistered, i, empty);
    }
    // Goes through the whole table instead of stopping at the first match, so a record stored
    // twice shows up as 2. The status is tested before the name, which keeps a name left in a
    // freed slot from counting.
    static int slotsNamed(const char* name) {
        int n = 0;
        for (int i = 0; i < kRegisteredServices; ++i) {
            pmService_t s{};
            getService(kKeyRegistered, i, &s);
            if (s.status != kFree && std::string(s.name) == name) ++n;
        }
        return n;
    }
    // Returns a zeroed record when nothing matches, so a failed lookup reads as localType 0 and
    // cannot pass for the type 1 that the wide-range test expects.
    static pmService_t slotNamed(const char* name) {
        for (int i = 0; i < kRegisteredServices; ++i) {
            pmService_t s{};
            getService(kKeyRegistered, i, &s);
            if (s.status != kFree && std::string(s.name) == name) return s;
        }
        return pmService_t{};
    }
};

TEST_F(PmRegistry, RecordEncodingIsLittleEndianWordsAfterTheName) {
    pmService_t s{};
    // The flags argument is 0x2, and pmSetSimpleService adds bit 0 itself, so the encoded and the
    // decoded flags are both 3.
    pmSetSimpleService(&s, "P9100", 0, 9100, 9100, 6, 4, 0x2);
    uint8_t raw[kServiceBytes];
    encodeService(s, raw);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw)), "P9100");
    EXPECT_EQ(raw[80], 6);                        // protocol
    EXPECT_EQ(raw[88], 2);                        // local type: single port
    // 9100 is 0x238C, so byte 92 holds 0x8C and byte 93 holds 0x23; a big-endian writer would fail
    // here.
    EXPECT_EQ(raw[92] | raw[93] << 8, 9100);      // local port
    EXPECT_EQ(raw[100], 1);                       // remote: any
    EXPECT_EQ(raw[116], 4);                       // class
    EXPECT_EQ(raw[120], 3);                       // flags with bit 0
    pmService_t back{};
    decodeService(raw, &back);
    EXPECT_EQ(back.localLow, 9100);
    EXPECT_EQ(back.flags, 3);
}

// The fields up to protocol are the arguments given to pmSetSimpleService; the two lines of port
// types and bounds are what it must produce.
struct FillCase {
    const char* name;
    int client, low, high, protocol;
    int localType, localLow, localHigh, remoteType, remoteLow, remoteHigh;
};

TEST_F(PmRegistry, SimpleServiceSides) {
    // Client 1 puts the port on the remote side and leaves the local side at type 1 (any); 0 and 5
    // both put it on the local side. Equal bounds become type 2 with the high port stored as 0,
    // while 9100 to 9102 becomes type 3 with both bounds kept. For protocol 1 the 8 passed in is
    // dropped and both types are 0.
    const FillCase cases[] = {
        {"server single port", 0, 9100, 9100, 6, 2, 9100, 0, 1, 0, 0},
        {"server range", 0, 9100, 9102, 6, 3, 9100, 9102, 1, 0, 0},
        {"client", 1, 67, 67, 17, 1, 0, 0, 2, 67, 0},
        {"other client values serve", 5, 515, 515, 6, 2, 515, 0, 1, 0, 0},
        {"ICMP has no ports", 0, 8, 8, 1, 0, 0, 0, 0, 0, 0},
    };
    for (const FillCase& c : cases) {
        pmService_t s{};
        pmSetSimpleService(&s, "svc", c.client, c.low, c.high, c.protocol, 4, 0);
        EXPECT_EQ(s.localType, c.localType) << c.name;
        EXPECT_EQ(s.localLow, c.localLow) << c.name;
        EXPECT_EQ(s.localHigh, c.localHigh) << c.name;
        EXPECT_EQ(s.remoteType, c.remoteType) << c.name;
        EXPECT_EQ(s.remoteLow, c.remoteLow) << c.name;
        EXPECT_EQ(s.remoteHigh, c.remoteHigh) << c.name;
        EXPECT_EQ(s.flags & 1, 1) << c.name;
    }
    pmService_t s{};
    // The 90 characters are cut to 79, which leaves room for the terminator within the 80 bytes
    // that come before the protocol word in the encoding.
    const std::string longName(90, 'n');
    pmSetSimpleService(&s, longName.c_str(), 0, 1, 1, 6, 4, 0);
    EXPECT_EQ(std::string(s.name), std::string(79, 'n'));
    EXPECT_EQ(pmSetSimpleService(nullptr, "x", 0, 1, 1, 6, 4, 0), nullptr);
}

TEST_F(PmRegistry, RegisteringTwiceKeepsOneSlot) {
    pmService_t s{};
    pmSetSimpleService(&s, "P9100", 0, 9100, 9100, 6, 4, 0);
    EXPECT_EQ(pmRegisterService(&s), 0);
    // A duplicate is reported as the return value, not as -1 with errno, and leaves the first slot
    // in place.
    EXPECT_EQ(pmRegisterService(&s), PM_E_REGISTERED);
    EXPECT_EQ(slotsNamed("P9100"), 1);
    EXPECT_EQ(slotNamed("P9100").status, kRegistered);
    EXPECT_EQ(pmUnregisterService(&s), 0);
    EXPECT_EQ(slotsNamed("P9100"), 0);
}

TEST_F(PmRegistry, WholePortRangeIsStoredAsAny) {
    pmService_t s{};
    // The remote side comes before the local side in the arguments: remote is single port 80,
    // local is the range 1 to 65535. Registration rewrites that local range from type 3 to type 1.
    pmSetService(&s, 0, "wide", 6, 2, 80, 0, 3, 1, 65535, 0, 4, 1);
    ASSERT_EQ(pmRegisterService(&s), 0);
    EXPECT_EQ(slotNamed("wide").localType, 1);
}

TEST_F(PmRegistry, BadRecordsAndAFullTable) {
    pmService_t s{};
    pmSetSimpleService(&s, "", 0, 1, 1, 6, 4, 0);
    // Cleared so that the code checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(pmRegisterService(&s), -1);
    EXPECT_EQ(errno, PM_E_MISSING);
    EXPECT_EQ(pmRegisterService(nullptr), -1);
    // Each name and port is new, so no entry is turned away as a duplicate. All slots can be
    // filled, which also shows that the two refused records above took none.
    for (int i = 0; i < kRegisteredServices; ++i) {
        const std::string name = "svc" + std::to_string(i);
        pmSetSimpleService(&s, name.c_str(), 0, 1000 + i, 1000 + i, 6, 4, 0);
        ASSERT_EQ(pmRegisterService(&s), 0) << i;
    }
    pmSetSimpleService(&s, "one too many", 0, 2000, 2000, 6, 4, 0);
    EXPECT_EQ(pmRegisterService(&s), PM_E_FULL);
}

TEST_F(PmRegistry, ServicesOfOneTemplateAreBounded) {
    pmService_t s{};
    // Every record carries the template bit 0x8, and the limit applies to the records sharing that
    // bit. The last registration, with 0x10, succeeds and so proves that the table itself still
    // had room.
    for (int i = 0; i < kTemplateServices; ++i) {
        const std::string name = "t" + std::to_string(i);
        pmSetSimpleService(&s, name.c_str(), 0, 3000 + i, 3000 + i, 6, 4, 0x8);
        ASSERT_EQ(pmRegisterService(&s), 0) << i;
    }
    pmSetSimpleService(&s, "t64", 0, 4000, 4000, 6, 4, 0x8);
    EXPECT_EQ(pmRegisterService(&s), PM_E_FULL);
    pmSetSimpleService(&s, "other", 0, 4000, 4000, 6, 4, 0x10);
    EXPECT_EQ(pmRegisterService(&s), 0) << "another template bit is not counted";
}

TEST_F(PmRegistry, ErrorCodeReduction) {
    // The lowest counting bit wins: 0x01000006 has bits 2 and 4 set and gives 2. With 0x02000000
    // or 0x04000000 present, the lowest bit from 0x80 upwards is taken, so 0x02000D80 gives 0x80.
    // The value -1 passes through unchanged.
    const struct {
        int mask, code;
    } cases[] = {{-1, -1},
                 {0x01000006, 0x01000002},
                 {0x01000041, 0x01000001},
                 {0x04000300, 0x04000100},
                 {0x05000200, 0x04000200},
                 // Masks OR-ed by the address validators: bit 24 goes, bits below 7 do not count.
                 {0x03000408, 0x02000400},
                 {0x02000D80, 0x02000080},
                 {0x06000380, 0x06000080}};
    for (const auto& c : cases) EXPECT_EQ(pmGetOneErrorCode(c.mask), c.code) << std::hex << c.mask;
}

TEST_F(PmRegistry, BypassSwitchesAndBuiltInServices) {
    // Indexes 0 to 8 exist and are on after boot; 9 lies past the end and reads as 0.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(pmIsXcastServiceEnabled(nullptr, i), 1) << i;
    EXPECT_EQ(pmIsXcastServiceEnabled(nullptr, 9), 0);
    errno = 0;
    // The session is a made-up non-null pointer that must not be followed, so index 10 has to be
    // refused before the session is used.
    EXPECT_EQ(pmSetXcastService(reinterpret_cast<tmSession_t>(1), 10, 1), -1);
    EXPECT_EQ(errno, PM_E_INVALID);
    pmService_t s{};
    ASSERT_EQ(getService(kKeyHiServices, 12, &s), 0);
    EXPECT_EQ(std::string(s.name), "HTTPS");
    EXPECT_EQ(s.localLow, 443);
    ASSERT_EQ(getService(kKeyHiServices, 28, &s), 0);
    EXPECT_EQ(std::string(s.name), "Kerberos");
    EXPECT_EQ(s.protocol, 17);
    // Slot 28 is the last one in use in this stretch of the built-in table; reading slot 29 still
    // succeeds but yields a free record.
    ASSERT_EQ(getService(kKeyHiServices, 29, &s), 0);
    EXPECT_EQ(s.status, kFree);
}

}  // namespace
