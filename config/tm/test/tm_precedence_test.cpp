// Precedence between configurators over the attribute table, and the warning lists.
#include <cstring>

#include "config/dm/dm.h"
#include "config/tm/test/tm_fixture.h"
#include "config/keys/ipconfig_keys.h"

namespace tmtest {
namespace {

class Precedence : public TmTest {
protected:
    // Opens a session of the configurator and stages a write of the tracked object.
    uint32_t writeAs(uint32_t configurator, uint32_t key = kTracked, int* flag = nullptr) {
        // The owner aborts the session when the method returns, so the 42 and the new record are
        // only ever staged. The record made by recordSetter is still there for the next call.
        TmSessionOwner s(configurator);
        EXPECT_TRUE(s);
        uint32_t v = 42;
        tmSessionObject_t o;
        tmFillSessObjUint32(&o, key, &v, 0, 0);
        const uint32_t r = tmSet(s.get(), &o);
        if (flag) *flag = o.precedence;
        return r;
    }
    uint32_t recorded(uint32_t key) {
        // 0x404 opens a read-only session, which can exist beside a writer; a test may therefore
        // call this while its own writing session is open. The value in the object plays no part,
        // as the lookup returns the configurator.
        TmSessionOwner s(0x404);
        uint32_t v = 0;
        tmSessionObject_t o;
        tmFillSessObjUint32(&o, key, &v, 0, 0);
        return dataObjAttrLibGet(s.get(), &o);
    }
};

TEST_F(Precedence, WritesFollowTheRanksOfTheDefaultMasks) {
    struct Row {
        const char* name;
        uint32_t recorded;
        uint32_t writer;
        bool allowed;
    };
    // A writer is a configurator plus the bit 0x2 for write access, so 0x12 is 0x10 opened for
    // writing. A write passes when the writer's mask stands at the same place as the recorded one
    // or earlier. Over 0x10, in the third mask 0x18, 0xa passes because 0x8 is in that mask too,
    // while 0x20002 belongs to the fourth and is refused. A writer in no mask is refused even when
    // nobody is recorded.
    const Row rows[] = {
        {"web over web", 0x8000, 0x402, true},
        {"telnet over web", 0x8000, 0x202, true},
        {"SNMP over web", 0x8000, 0x1002, true},
        {"ARP-ping over web", 0x8000, 0x10002, true},
        {"TFTP over web", 0x8000, 0x102, false},
        {"BOOTP over web", 0x8000, 0xa, false},
        {"DHCP over web", 0x8000, 0x12, false},
        {"DHCPv6 over web", 0x8000, 0x20002, false},
        {"default over web", 0x8000, 0x22, false},
        {"BOOTP over DHCP", 0x10, 0xa, true},
        {"DHCP over DHCP", 0x10, 0x12, true},
        {"TFTP over DHCP", 0x10, 0x102, true},
        {"web over DHCP", 0x10, 0x402, true},
        {"DHCPv6 over DHCP", 0x10, 0x20002, false},
        {"default over DHCP", 0x10, 0x22, false},
        {"DHCP over default", 0x20, 0x12, true},
        {"default over default", 0x20, 0x22, true},
        {"DHCP over nobody", 0, 0x12, true},
        {"RARP is in no mask", 0x20, 0x42, false},
        {"AutoIP is in no mask", 0, 0x82, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        recordSetter(kTracked, r.recorded);
        // Starts at a value tmSet is not expected to give, so a flag left unwritten fails both
        // kinds of row.
        int flag = -1;
        EXPECT_EQ(writeAs(r.writer, kTracked, &flag), r.allowed ? TM_OK : TM_E_PRECEDENCE);
        EXPECT_EQ(flag, r.allowed ? 0 : 1);
    }
}

TEST_F(Precedence, ChangedMasksChangeTheRanks) {
    const uint32_t dhcpFirst[ATTR_PRECEDENCE_MASKS] = {0x18, 0x8000, 0x100, 0x20000, 0x20};
    setMasks(dhcpFirst);
    // With 0x18 now in front of 0x8000, the answers turn round: 0x402 may not replace a record of
    // 0x10, but 0x12 may replace one of 0x8000.
    recordSetter(kTracked, 0x10);
    EXPECT_EQ(writeAs(0x402), TM_E_PRECEDENCE);
    recordSetter(kTracked, 0x8000);
    EXPECT_EQ(writeAs(0x12), TM_OK);
    // A configurator found in two masks ranks by the last one.
    const uint32_t twice[ATTR_PRECEDENCE_MASKS] = {0x8000, 0x10, 0x100, 0x20000, 0x30};
    setMasks(twice);
    recordSetter(kTracked, 0x100);
    // 0x10 is in the second mask and again in the fifth, 0x30. The record 0x100 is in the third,
    // so the second place would let this write pass; the refusal shows that the fifth one counts.
    EXPECT_EQ(writeAs(0x12), TM_E_PRECEDENCE);
}

TEST_F(Precedence, RecordingHappensAtStagingAndIsStoredAtCommit) {
    recordSetter(kTracked, 0x20);
    {
        TmSessionOwner s(0x402);
        uint32_t v = 1;
        tmSessionObject_t o;
        tmFillSessObjUint32(&o, kTracked, &v, 0, 0);
        ASSERT_EQ(tmSet(s.get(), &o), TM_OK);
        EXPECT_EQ(dataObjAttrLibGet(s.get(), &o), TM_CFG_USER);   // manual counts as the user
        // recorded() asks through a second session, which does not see what s has staged, while
        // the lookup through s in the line before already gives the new configurator.
        EXPECT_EQ(recorded(kTracked), 0x20u) << "only staged so far";
    }   // aborted
    EXPECT_EQ(recorded(kTracked), 0x20u);
    TmSessionOwner s(0x12);
    uint32_t v = 2;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, kTracked, &v, 0, 0);
    ASSERT_EQ(tmSet(s.get(), &o), TM_OK);
    uint32_t status = 0;
    ASSERT_EQ(s.commit(&status), TM_OK);
    EXPECT_EQ(recorded(kTracked), 0x10u);
    // The commit ended the session of s, so writeAs can open a new writer although the owner is
    // still in scope. 0x20 stands after 0x18 in the masks and is refused.
    EXPECT_EQ(writeAs(0x22), TM_E_PRECEDENCE);
}

TEST_F(Precedence, UntrackedObjectsAndThePrecedenceKeyAreNeverRefused) {
    recordSetter(kTracked, 0x8000);
    EXPECT_EQ(writeAs(0x22, kPlain), TM_OK);
    EXPECT_EQ(recorded(kPlain), 0u);
    TmSessionOwner s(0x22);
    uint32_t mask = 0x8000;
    EXPECT_EQ(tmSetValue(s.get(), cKeyTcpPrecedenceMasks, &mask, 4, 0, 1), TM_OK);
}

TEST_F(Precedence, TmGetValueReportsAValueHeldByAHigherConfigurator) {
    recordSetter(kTracked, 0x8000);
    TmSessionOwner dhcp(0x12);
    uint32_t v = 0;
    EXPECT_EQ(tmGetValue(dhcp.get(), kTracked, &v, 4, 0, 0), 1u);
    // Only one writing session can be open, so this one has to end before the web session is
    // opened.
    dhcp.reset();
    TmSessionOwner web(0x402);
    EXPECT_EQ(tmGetValue(web.get(), kTracked, &v, 4, 0, 0), 0u);
}

TEST_F(Precedence, ClearAllReturnsObjectsToTheDefaultAddressExceptTheKeptOnes) {
    const uint32_t dhcpv6Address = 0x98011007u, kept = 0x98501004u;
    recordSetter(kTracked, 0x8000);
    recordSetter(dhcpv6Address, 0x20000);
    recordSetter(kept, 0x8000);
    {
        TmSessionOwner s(0x4002);
        dataObjAttrLibClearAll(s.get());
        uint32_t status = 0;
        ASSERT_EQ(s.commit(&status), TM_OK);
    }
    EXPECT_EQ(recorded(kTracked), 0x20u);
    EXPECT_EQ(recorded(dhcpv6Address), 0x20000u);
    EXPECT_EQ(recorded(kept), 0x8000u);
    // The same key is now recorded for 0x8000 instead of 0x20000, and this time clearing does
    // return it to 0x20. It is kept only for its DHCPv6 record, whereas the other key above was
    // kept with 0x8000.
    recordSetter(dhcpv6Address, 0x8000);
    TmSessionOwner s(0x4002);
    dataObjAttrLibClearAll(s.get());
    uint32_t status = 0;
    ASSERT_EQ(s.commit(&status), TM_OK);
    EXPECT_EQ(recorded(dhcpv6Address), 0x20u);
}

class Warnings : public TmTest {
protected:
    struct Published {
        uint32_t code;
        std::string text;
    };
    Published published(uint32_t key) {
        // Zeroed first, so a read that fails shows up as code 0 with an empty text.
        uint8_t r[WARN_RECORD_BYTES] = {};
        dmGetStruct(key, r, sizeof r, 0);
        uint32_t code = uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 |
                        uint32_t(r[3]) << 24;
        return {code, std::string(reinterpret_cast<char*>(r + 4), strnlen(
                                      reinterpret_cast<char*>(r + 4), WARN_TEXT_BYTES))};
    }
    // SetUp does not touch the warning lists, so they are emptied here; otherwise codes would
    // carry over into the next test and fill its seven places.
    void TearDown() override {
        statusClear(cKeyStatusWarningsIPv4, 0, 0);
        statusClear(cKeyStatusWarningsIPv6, 0, 0);
        TmTest::TearDown();
    }
};

TEST_F(Warnings, ListsKeepSevenOrderedCodesAndPublishTheNewest) {
    const uint32_t k = cKeyStatusWarningsIPv4;
    for (uint32_t code : {40u, 10u, 30u, 20u, 60u, 50u, 70u}) statusWarn(k, code, 0);
    EXPECT_EQ(published(k).code, 70u);
    statusWarnX(k, 5, 0, "an eighth is ignored");
    EXPECT_EQ(published(k).code, 70u);
    // The list is full, but 30 is already in it, so raising it again needs no new place. It is
    // published although 70 was raised later the first time.
    statusWarnX(k, 30, 0, "raised again");
    EXPECT_EQ(published(k).code, 30u);
    EXPECT_EQ(published(k).text, "raised again");
    statusWarnX(k, 30, 0, "a text longer than the thirty-two bytes of a record");
    EXPECT_EQ(published(k).text.size(), size_t(WARN_TEXT_BYTES - 1));

    statusClearRange(k, 10, 10, 0);        // the first record goes: the next one is published
    EXPECT_EQ(published(k).code, 20u);
    statusClearRange(k, 50, 60, 0);        // the first stays: nothing new is published
    EXPECT_EQ(published(k).code, 20u);
    EXPECT_EQ(statusClear(k, 255, 0), -1);
    EXPECT_EQ(statusClear(k, 0, 0), 0);    // everything
    EXPECT_EQ(published(k).code, 0u);
    EXPECT_EQ(published(k).text, "");
}

// A record the key cannot take is reported and not kept, so the list never holds what the key
// does not show.
TEST_F(Warnings, ARecordTheKeyCannotTakeFailsAndIsNotKept) {
    const uint32_t k = cKeyStatusWarningsIPv4;
    ASSERT_EQ(dmDestroy(k), 0);
    EXPECT_EQ(statusWarnX(k, 10, 0, "lost"), -1);
    // Static because the new key keeps using this buffer after the test has ended. The key must be
    // created again here, as bootOnce will not do it a second time.
    static uint8_t record[WARN_RECORD_BYTES];
    const uint8_t empty[WARN_RECORD_BYTES] = {};
    ASSERT_EQ(dmCreateStruct(k, dmGetDefault, dmSetDefault, nullptr, empty, sizeof empty, record, 1),
              0);
    EXPECT_EQ(statusWarn(k, 50, 0), 0);
    EXPECT_EQ(published(k).code, 50u);
    // With 50 gone the list should be empty and publish code 0. Had the refused 10 been kept, the
    // key would still show a code here.
    statusClearRange(k, 50, 50, 0);
    EXPECT_EQ(published(k).code, 0u) << "the refused record was kept in the list";
}

TEST_F(Warnings, ClearingACodeClearsItsRange) {
    const uint32_t k = cKeyStatusWarningsIPv6;
    struct Row {
        uint32_t clear;
        uint32_t left;   // lowest code left, 0 for none
    };
    // From the codes 20, 100, 239 and 250, clearing 20 also takes 100 and 239 and leaves 250.
    // Clearing 100 or 245 leaves 20 as the lowest.
    const Row rows[] = {{100, 20}, {20, 250}, {245, 20}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.clear);
        for (uint32_t code : {20u, 100u, 239u, 250u}) statusWarn(k, code, 0);
        statusClear(k, r.clear, 0);
        // Removing a record publishes the next one only when it was the first in the list. Code 1
        // sorts before the others, so raising and removing it brings the lowest remaining code
        // into the key, whatever was published before.
        statusWarn(k, 1, 0);
        statusClearRange(k, 1, 1, 0);      // publishes the lowest code left
        EXPECT_EQ(published(k).code, r.left);
        statusClear(k, 0, 0);
    }
    EXPECT_EQ(statWarnIsDhcpErrorCode(0x55), 1);
    EXPECT_EQ(statWarnIsDhcpErrorCode(0x59), 0);
}

}  // namespace
}  // namespace tmtest
