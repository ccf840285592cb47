// Commits: refusal by a manager, a store that fails half-way, and the hand-off to the system
// manager.
#include "config/dm/dm.h"
#include "config/tm/test/tm_fixture.h"

namespace tmtest {
namespace {

class Commit : public TmTest {};

uint32_t stage(tmSession_t s, uint32_t key, uint32_t value) {
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, key, &value, 0, 0);
    return tmSet(s, &o);
}

TEST_F(Commit, AManagerRefusalKeepsTheValuesAndGivesItsResult) {
    struct Row {
        const char* name;
        int result;
        uint32_t said;
        uint32_t status;
    };
    const Row rows[] = {
        {"plain refusal", -3, 0, TM_E_MANAGER_REFUSED},
        {"refusal with its own status", -1, 0x9000abcdu, 0x9000abcdu},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        dmSetUint32(kPlain, 1, 0);
        tmSession_t s = tmOpenSession(0x402, nullptr);
        ASSERT_EQ(stage(s, kPlain, 2), TM_OK);
        // validate() in the fixture returns this number and writes the status only when the
        // script's status is not zero. The first row therefore expects -3 back as 0xfffffffd
        // together with TM_E_MANAGER_REFUSED, and the second 0xffffffff with 0x9000abcd.
        g_script.validateResult = r.result;
        g_script.validateStatus = r.said;
        uint32_t status = 0;
        // The staged value is still there when the managers are asked again.
        EXPECT_EQ(s->tmCommit(&status), uint32_t(r.result));
        EXPECT_EQ(status, r.status);
        // The member call above left the session open with its staged 2. Once the script accepts
        // again, the free tmCommit stores that value and ends the session, which lets the next row
        // open a writer.
        g_script.validateResult = 0;
        g_script.validateStatus = 0;
        EXPECT_EQ(tmCommit(s, &status), TM_OK);
        EXPECT_EQ(u32(kPlain), 2u);
    }
}

TEST_F(Commit, AStoreFailingHalfWayPutsTheEarlierValuesBack) {
    dmSetUint32(kPlain, 1, 0);
    dmSetUint32(kMulti, 10, 3);
    tmSession_t s = tmOpenSession(0x402, nullptr);
    ASSERT_EQ(stage(s, kPlain, 2), TM_OK);
    uint32_t v = 11;
    ASSERT_EQ(tmSetValue(s, kMulti, &v, 4, 3, 1), TM_OK);
    ASSERT_EQ(stage(s, kFragile, 3), TM_OK);
    // Switched on only after staging, so the failure comes from the setter during the store. The
    // test leaves it on; SetUp switches it off before it opens its own session.
    g_failFragile = true;
    uint32_t status = 0;
    EXPECT_EQ(tmCommit(s, &status), TM_E_NOT_KEPT);
    EXPECT_EQ(status, TM_E_STORE_FAILED);
    EXPECT_EQ(u32(kPlain), 1u);
    EXPECT_EQ(u32(kMulti, 3), 10u);
    EXPECT_EQ(u32(pellKeyTMSessionStatus), 0u);   // the failed commit still ended the session
}

TEST_F(Commit, AHandedOffSessionLivesUntilTheSystemManagerDropsIt) {
    dmSetUint32(kPlain, 1, 0);
    // Makes validate() call tmSetReConfig while the commit is asking the managers. The commit then
    // returns TM_OK, but TM_HANDED_OFF in the status tells the caller that the value is not stored
    // yet and the session lives on.
    g_script.requestReconfig = true;
    tmSession_t s = tmOpenSession(0x402, nullptr);
    ASSERT_EQ(stage(s, kPlain, 9), TM_OK);
    uint32_t status = 0;
    EXPECT_EQ(tmCommit(s, &status), TM_OK);
    EXPECT_EQ(status, TM_HANDED_OFF);
    EXPECT_EQ(u32(kPlain), 1u);   // stored later by the system manager

    const uint32_t handle = u32(pellKeyTransMgrReConfigSession);
    tmSession_t handed = tmSessionFromHandle(handle);
    ASSERT_EQ(handed, s);
    EXPECT_EQ(tmOpenSession(0x202, &status), nullptr);
    EXPECT_EQ(status, TM_E_WRITER_OPEN);
    EXPECT_EQ(tmAbort(handed), TM_E_NOT_KEPT);
    EXPECT_EQ(tmSessionFromHandle(handle), s);   // the refused abort took nothing away

    tmSaveSessionObjects(handed, &status);
    EXPECT_EQ(status, TM_OK);
    EXPECT_EQ(u32(kPlain), 9u);
    tmReleaseSession(handed);
    EXPECT_EQ(tmSessionFromHandle(handle), nullptr);
    EXPECT_EQ(u32(pellKeyTMSessionStatus), 0u);
    TmSessionOwner next(0x202);
    EXPECT_TRUE(next);
}

TEST_F(Commit, ReconfigurationRequestsKeepTheMostUrgentAndAllFlags) {
    TmSessionOwner s(0x402);
    uint32_t status = 0;
    tmSetReConfig(s.get(), 3, 5, 0x1, 30, &status);
    tmSetReConfig(s.get(), 4, 2, 0x4, 40, &status);
    // A lower number is more urgent: 2 beats 5 and 9, so manager 4 and its argument 40 stay. The
    // flags of the three requests are joined whichever one wins: 0x1 | 0x4 | 0x10 = 0x15.
    tmSetReConfig(s.get(), 5, 9, 0x10, 50, &status);
    eConfigMgr manager = 0;
    uint32_t priority = 0, flags = 0, argument = 0;
    tmGetReConfig(s.get(), &manager, &priority, &flags, &argument, &status);
    EXPECT_EQ(manager, 4u);
    EXPECT_EQ(priority, 2u);
    EXPECT_EQ(argument, 40u);
    EXPECT_EQ(flags, 0x15u);
    tmSetReConfig(nullptr, 1, 1, 1, 1, &status);
    EXPECT_EQ(status, TM_E_NULL_SESSION_STATUS);
}

}  // namespace
}  // namespace tmtest
