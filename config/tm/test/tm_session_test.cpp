// Staging and reading inside a session: the checks of every staged write and the session's
// view of its own values.
#include <cstring>

#include "config/dm/dm.h"
#include "config/tm/test/tm_fixture.h"
#include "config/tm/tm_private.h"

namespace tmtest {
namespace {

class Session : public TmTest {};

TEST_F(Session, NullSessionsAndObjectsOutsideTheRules) {
    tmSessionObject_t o;
    uint32_t v = 1;
    tmFillSessObjUint32(&o, kPlain, &v, 0, 0);
    EXPECT_EQ(tmSet(nullptr, &o), TM_E_NULL_SESSION);
    EXPECT_EQ(tmGet(nullptr, &o), TM_E_NULL_SESSION);
    uint32_t status = 0;
    EXPECT_EQ(tmCommit(nullptr, &status), TM_E_NULL_SESSION);
    EXPECT_EQ(status, TM_E_NULL_SESSION_STATUS);

    TmSessionOwner rw(0x402);
    tmFillSessObjUint32(&o, kMulti, &v, 0, 2);   // index 2 but not marked multi-element
    EXPECT_EQ(tmSet(rw.get(), &o), TM_E_NOT_MULTI);
    // tmSetValue marks an object with an index as multi-element itself.
    EXPECT_EQ(tmSetValue(rw.get(), kMulti, &v, 4, 2, 0), TM_OK);

    // A read-only session opens although rw still holds the writer's lock. It accepts no staged
    // write, and its commit is refused with one code as the result and another in the status.
    tmSession_t ro = tmOpenSession(0x204, nullptr);
    tmFillSessObjUint32(&o, kPlain, &v, 0, 0);
    EXPECT_EQ(tmSet(ro, &o), TM_NOT_READ_WRITE);
    EXPECT_EQ(tmCommit(ro, &status), TM_NOT_READ_WRITE);   // and the session ends
    EXPECT_EQ(status, TM_E_COMMIT_NOT_RW);
}

TEST_F(Session, StagedValuesAreSeenOnlyInsideTheSessionUntilCommit) {
    dmSetUint32(kPlain, 5, 0);
    TmSessionOwner s(0x402);
    uint32_t v = 6;
    ASSERT_EQ(tmSetValue(s.get(), kPlain, &v, 4, 0, 0), TM_OK);
    v = 7;   // the same key again: the last value wins
    ASSERT_EQ(tmSetValue(s.get(), kPlain, &v, 4, 0, 0), TM_OK);
    uint32_t seen = 0;
    EXPECT_EQ(tmGetValue(s.get(), kPlain, &seen, 4, 0, 0), 0u);
    EXPECT_EQ(seen, 7u);
    // u32 reads the data manager directly, past the session, so it still finds the 5 while
    // tmGetValue returns the staged 7.
    EXPECT_EQ(u32(kPlain), 5u);

    char text[8] = "abcdef";
    tmSessionObject_t o;
    tmFillSessObjString(&o, kText, text, sizeof text, 0, 0);
    ASSERT_EQ(tmSet(s.get(), &o), TM_OK);
    char shortBuffer[4];
    tmFillSessObjString(&o, kText, shortBuffer, sizeof shortBuffer, 0, 0);
    // The staged text needs seven bytes with its terminator. A buffer of four gets an error
    // instead of a shortened text.
    EXPECT_EQ(tmGet(s.get(), &o), TM_E_LENGTH);

    uint32_t status = 0;
    EXPECT_EQ(s.commit(&status), TM_OK);
    EXPECT_EQ(status, TM_OK);
    EXPECT_EQ(u32(kPlain), 7u);
    char stored[32];
    dmGetString(kText, stored, sizeof stored, 0);
    EXPECT_STREQ(stored, "abcdef");
}

TEST_F(Session, ValidatorsAndObjectChecksDecide) {
    struct Row {
        const char* name;
        uint32_t key;
        uint32_t value;
        uint32_t checkVerdict;
        uint32_t expected;
    };
    const Row rows[] = {
        {"validator accepts", kRanged, 50, 0, TM_OK},
        {"validator refuses", kRanged, 500, 0, TM_E_INVALID},
        {"no validator", kPlain, 500, 0, TM_OK},
        {"object check accepts", kChecked, 1, 0, TM_OK},
        {"object check refuses", kChecked, 1, 0xffffffffu, TM_E_INVALID},
        {"object check's own code", kChecked, 1, 0x90000008u, 0x90000008u},
        {"unknown key", 0x087e00ffu, 1, 0, TM_E_INVALID},
    };
    // The rows share one session, so they also show that a refused write does not stop later ones
    // from being staged.
    TmSessionOwner s(0x402);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A verdict of 0 accepts. 0xffffffff is turned into the general TM_E_INVALID, while
        // 0x90000008 reaches the caller of tmSet unchanged, so a check can give a reason of its
        // own.
        g_script.checkVerdict = r.checkVerdict;
        uint32_t v = r.value;
        tmSessionObject_t o;
        tmFillSessObjUint32(&o, r.key, &v, 0, 0);
        EXPECT_EQ(tmSet(s.get(), &o), r.expected);
    }
}

TEST_F(Session, TypesOfKeysAsSessionsSeeThem) {
    struct Row {
        uint32_t key;
        int type;
    };
    // The leading byte alone does not decide the type: 0x0801101f, 0x08011044 and 0x087e0001 begin
    // alike but give 5, 2 and 0.
    const Row rows[] = {
        {0x0801101f, 5}, {0x88530000, 5}, {0x08011044, 2}, {0x087e0001, 0},
        {0x187e0003, 1}, {0x107e0001, 2}, {0x287e0001, 3}, {0x207e0001, 4},
    };
    for (const Row& r : rows) EXPECT_EQ(zkDataGetType(r.key), r.type) << std::hex << r.key;
}

TEST_F(Session, RolesGateTheIdentityObjects) {
    struct Row {
        eUserRole role;
        uint32_t read;
        uint32_t write;
    };
    const Row rows[] = {
        {ROLE_ADMIN, TM_OK, TM_OK},
        {ROLE_DEFAULT, TM_OK, TM_E_ROLE_WRITE},
        {ROLE_GUEST, TM_OK, TM_E_ROLE_WRITE},
        {ROLE_SERVICE_ADMIN, TM_E_ROLE_READ, TM_E_ROLE_WRITE},
        {ROLE_MONITOR, TM_E_ROLE_READ, TM_E_ROLE_WRITE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.role));
        // A new session for every row, because the role belongs to the session. It is never
        // committed, so the "new id" staged by the admin row is dropped and the stored text stays
        // as it was.
        TmSessionOwner s(0x402);
        s.get()->setUserRole(r.role);
        char text[32] = "";
        tmSessionObject_t o;
        tmFillSessObjString(&o, kGated, text, sizeof text, 0, 0);
        EXPECT_EQ(tmGet(s.get(), &o), r.read);
        std::strcpy(text, "new id");
        // Seven bytes are the six characters of the text and its terminator.
        tmFillSessObjString(&o, kGated, text, 7, 0, 0);
        EXPECT_EQ(tmSet(s.get(), &o), r.write);
    }
}

TEST_F(Session, ARegisteredObjectStaysWhereItWasFoundWhileMoreAreRegistered) {
    const TmRegisteredObject* found = tmFindObject(kChecked);
    ASSERT_NE(found, nullptr);
    // Many more registrations than the card makes today: the record found first does not move.
    for (uint32_t i = 0; i < 400; ++i) {
        // The keys run from 0x0f7e0000 to 0x0f7e018f and meet none of the fixture's keys. They are
        // registered without being created in the data manager, and this test does not take them
        // back.
        tmObjectRegistration_t o{0x0f7e0000u + i, ZK_TYPE_UINT32, nullptr, nullptr};
        tmRegisterObject(kManager, &o, nullptr);
    }
    // Comparing the pointers shows that the lookup still leads to the same record. Reading the key
    // through the old pointer then shows that its content is intact, which code that holds on to
    // such a pointer relies on.
    EXPECT_EQ(tmFindObject(kChecked), found);
    EXPECT_EQ(found->registration.key, kChecked);
}

}  // namespace
}  // namespace tmtest
