/*
 * Creates the keys and managers once for the whole program and brings their shared state back to a
 * known start before a test runs. SetUp boots on its first call, resets the globals that steer the
 * callbacks, restores the masks and commits a session that clears the attribute table. The
 * callbacks read g_script and g_failFragile at the moment they are called, so a test changes their
 * answers by writing these globals. Keys and registrations stay from test to test, so a test that
 * alters them has to put them back itself.
 */
#include "config/tm/test/tm_fixture.h"

#include <cstring>

#include "config/dm/dm.h"
#include "tests/support/test_host.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/tm_keys.h"

namespace tmtest {

ManagerScript g_script;
bool g_failFragile = false;

namespace {

constexpr uint32_t kDefaultMasks[ATTR_PRECEDENCE_MASKS] = {0x8000, 0x100, 0x18, 0x20000, 0x20};

uint32_t tracked1 = 0, tracked2 = 0, plain = 0, ranged = 0, fragile = 0, checked = 0;
uint32_t multi[4] = {}, masks[ATTR_PRECEDENCE_MASKS] = {};
char text[32] = {}, gated[32] = {};
uint8_t warn4[WARN_RECORD_BYTES] = {}, warn6[WARN_RECORD_BYTES] = {};

int belowHundred(uint32_t, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, 4);
    return v < 100 ? 0 : -1;
}

int fragileSet(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    // Fails before the default setter runs, so the old value of the key stays in place.
    if (g_failFragile) return -1;
    return dmSetDefault(context, buffer, key, length, index);
}

int validate(tmSession_t session, uint32_t* status) {
    if (g_script.validateStatus) *status = g_script.validateStatus;
    if (g_script.requestReconfig) {
        // The request reports into a status of its own, so it cannot overwrite the one the commit
        // gets back from this manager.
        uint32_t st = 0;
        tmSetReConfig(session, kManager, g_script.reconfigPriority, g_script.reconfigFlags, 0,
                      &st);
    }
    return g_script.validateResult;
}

void event(tmSession_t, int e, uint32_t*) {
    if (e == TM_EVENT_OPEN) ++g_script.opens;
    if (e == TM_EVENT_COMMIT) ++g_script.commits;
}

uint32_t check(tmSession_t, tmSessionObject_t*) { return g_script.checkVerdict; }

void bootOnce() {
    // The initialiser of a function-local static runs once, on the first call, so later tests skip
    // the whole boot. The value itself is not used.
    static bool done = [] {
        testsupport::TestHost::get();
        dmInit(0, DM_IMAGE_MAIN);
        dmCreateUint32(cKeyTcpPrecedenceMasks, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0,
                       masks, ATTR_PRECEDENCE_MASKS);
        dmCreateUint32(kTracked, dmGetDefault, dmSetDefault, nullptr, 0, &tracked1, 1);
        dmCreateUint32(kTracked2, dmGetDefault, dmSetDefault, nullptr, 0, &tracked2, 1);
        dmCreateUint32(kPlain, dmGetDefault, dmSetDefault, nullptr, 0, &plain, 1);
        dmCreateUint32(kMulti, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0, multi, 4);
        dmCreateString(kText, dmGetDefault, dmSetDefault, nullptr, "", sizeof text, text, 1);
        dmCreateUint32(kRanged, dmGetDefault, dmSetDefault, belowHundred, 1, &ranged, 1);
        dmCreateUint32(kFragile, dmGetDefault, fragileSet, nullptr, 0, &fragile, 1);
        dmCreateUint32(kChecked, dmGetDefault, dmSetDefault, nullptr, 0, &checked, 1);
        dmCreateString(kGated, dmGetDefault, dmSetDefault, nullptr, "id", sizeof gated, gated,
                       1);
        dmCreateStruct(cKeyStatusWarningsIPv4, dmGetDefault, dmSetDefault, nullptr, warn4,
                       sizeof warn4, warn4, 1);
        dmCreateStruct(cKeyStatusWarningsIPv6, dmGetDefault, dmSetDefault, nullptr, warn6,
                       sizeof warn6, warn6, 1);
        brantle_tmInit();
        brantle_dataobjattrlibinit();
        tmManagerRegistration_t m{validate, event, TM_MASK_OPEN | TM_MASK_COMMIT};
        tmRegisterManager(kManager, &m, nullptr);
        tmObjectRegistration_t o{kChecked, ZK_TYPE_UINT32, check, nullptr};
        tmRegisterObject(kManager, &o, nullptr);
        return true;
    }();
    (void)done;
}

}  // namespace

void TmTest::SetUp() {
    bootOnce();
    g_script = ManagerScript{};
    g_failFragile = false;
    setMasks(kDefaultMasks);
    // Every tracked object starts as the default address left it.
    tmSession_t s = tmOpenSession(TM_CFG_INTERNAL, nullptr);
    ASSERT_NE(s, nullptr) << "a session of an earlier test is still open";
    dataObjAttrLibClearAll(s);
    uint32_t status = 0;
    tmCommit(s, &status);
    // The script is reset a second time because the cleaning session above can raise opens and
    // commits, and a test counts from 0.
    g_script = ManagerScript{};
}

void TmTest::TearDown() {
    EXPECT_EQ(u32(pellKeyTMSessionStatus), 0u) << "the test left a writing session open";
}

uint32_t TmTest::u32(uint32_t key, uint32_t index) {
    // No test expects this start value, so a read that writes nothing cannot pass for a stored 0.
    uint32_t v = 0xdeadbeef;
    dmGetUint32(key, &v, index);
    return v;
}

void TmTest::setMasks(const uint32_t (&m)[ATTR_PRECEDENCE_MASKS]) {
    for (uint32_t i = 0; i < ATTR_PRECEDENCE_MASKS; ++i) dmSetUint32(cKeyTcpPrecedenceMasks, m[i], i);
}

void TmTest::recordSetter(uint32_t key, uint32_t configurator) {
    uint8_t table[ATTR_TABLE_BYTES];
    // A failed ASSERT or FAIL leaves only this helper; the calling test goes on with the old
    // record.
    ASSERT_EQ(dmGetStruct(cKeyDataObjAttrStorage, table, sizeof table, 0), int(sizeof table));
    for (int i = 0; i < ATTR_TABLE_ENTRIES; ++i) {
        uint8_t* e = table + 8 * i;
        // An entry is eight bytes, key then configurator, both with the low byte first. kTracked,
        // 0x8801100d, is stored as 0d 10 01 88, and configurator 0x8000 as 00 80 00 00.
        const uint32_t k = uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 |
                           uint32_t(e[3]) << 24;
        if (k != key) continue;
        for (int b = 0; b < 4; ++b) e[4 + b] = uint8_t(configurator >> (8 * b));
        ASSERT_GE(dmSetStruct(cKeyDataObjAttrStorage, table, sizeof table, 0), 0);
        return;
    }
    FAIL() << "key not in the attribute table";
}

}  // namespace tmtest
