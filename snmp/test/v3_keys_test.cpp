// The SNMPv3 keys of the agent: the initial account's three writes and its keys, the
// account switch, engine boots, and the stored forms of the user and view rows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "config/keys/snmp_keys.h"
#include "snmp/snmp.h"
#include "snmp/v3/snmp_v3_dm.h"
#include "tests/support/test_host.h"

namespace {

uint8_t g_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

void bootOnce() {
    static bool done = [] {
        testsupport::TestHost::get();
        dmInit(0, 1);
        dmCreateStruct(cKeyMacAddress, dmGetDefault, dmSetDefault, nullptr, g_mac, sizeof g_mac, g_mac, 1);
        snmpDmInit();
        SNMP_Priv_Add_AES();
        return true;
    }();
    (void)done;
}

std::vector<uint8_t> param(const char* text) {
    std::vector<uint8_t> v(255, 0);
    std::memcpy(v.data(), text, std::strlen(text));
    return v;
}

uint32_t u32(uint32_t key) {
    uint32_t v = 0;
    EXPECT_GE(dmGetUint32(key, &v, 0), 0);
    return v;
}

class V3Keys : public ::testing::Test {
protected:
    void SetUp() override {
        bootOnce();
        setSnmpV3Defaults();
        dmSetUint32(cKeySnmpAccess, 4, 0);
    }
    static int users() {
        SNMP_V3_USER_T rows[8];
        return SNMP_User_List(rows, 8);
    }
};

TEST_F(V3Keys, TheAccountIsInstalledByTheThirdWriteWithKeysOfTheAuthenticationHash) {
    uint8_t id[12];
    ASSERT_EQ(getLocalEngineId(id, sizeof id), 0);
    EXPECT_EQ(std::vector<uint8_t>(id + 4, id + 10), std::vector<uint8_t>(g_mac, g_mac + 6));
    EXPECT_EQ(id[10], 0);
    EXPECT_EQ(id[11], 1);
    struct Case {
        uint32_t auth;
        int (*derive)(const uint8_t*, size_t, const uint8_t*, size_t, uint8_t*);
        size_t authLength;
    } cases[] = {{3, password_to_key_sha, 20}, {2, password_to_key_md5, 16}};
    for (const auto& c : cases) {
        SetUp();
        dmSetUint32(cKeySnmpV3PassPhraseKey, 1, 0);
        dmSetUint32(cKeySnmpV3AuthAlgorithmKey, c.auth, 0);
        dmSetUint32(cKeySnmpV3PrivAlgorithmKey, 3, 0);
        auto a = param("auth-phrase"), p = param("priv-phrase");
        ASSERT_GE(dmSetString(cKeySnmpV3User, "carol", 0), 0);
        ASSERT_GE(dmSetUniCode(cKeySnmpV3AuthParameter, a.data(), 255, 0), 0);
        EXPECT_EQ(users(), 0) << "two of the three writes install nothing";
        EXPECT_EQ(u32(cKeySnmpV3InitAccount), 0u);
        ASSERT_GE(dmSetUniCode(cKeySnmpV3PrivParameter, p.data(), 255, 0), 0);
        EXPECT_EQ(users(), 1);
        EXPECT_EQ(u32(cKeySnmpV3InitAccount), 4u);
        EXPECT_EQ(u32(cKeySnmpAccess), 1u) << "SNMPv3 opens with the account";
        SNMP_V3_USER_T u;
        ASSERT_EQ(SNMP_User_Lookup(reinterpret_cast<const uint8_t*>("carol"), 5, &u), 0);
        uint8_t want[20];
        c.derive(a.data(), 11, id, 12, want);
        EXPECT_EQ(std::memcmp(u.auth_key, want, c.authLength), 0);
        c.derive(p.data(), 11, id, 12, want);
        EXPECT_EQ(std::memcmp(u.priv_key, want, 16), 0) << "privacy key from the authentication hash";
        EXPECT_EQ(u.priv, USM_PRIV_AES);
        // A pass phrase never reads back.
        uint8_t back[256] = {1};
        dmGetUniCode(cKeySnmpV3PrivParameter, back, sizeof back, 0);
        EXPECT_EQ(back[0], 0);
        // The account switch goes back to 0 only by a reset.
        EXPECT_LT(dmSetUint32(cKeySnmpV3InitAccount, 0, 0), 0);
    }
}

TEST_F(V3Keys, BootsCountEachStartAndStopAtTheLargestValue) {
    for (auto [stored, after] : {std::pair{5u, 6u}, std::pair{0x7FFFFFFFu, 0x7FFFFFFFu}}) {
        ASSERT_GE(dmSetUint32(cKeySnmpV3EngineBoots, stored, 0), 0);
        snmpV3TablesInit();
        EXPECT_EQ(u32(cKeySnmpV3EngineBoots), after);
        EXPECT_EQ(SNMP_Engine_Boots(), after);
    }
}

TEST_F(V3Keys, StoredUserAndViewForms) {
    // The earlier 204-byte user form is converted row by row; other lengths are refused.
    std::vector<uint8_t> old(204, 0);
    std::memcpy(old.data(), "dave", 4);
    for (int i = 0; i < 16; ++i) old[32 + i] = static_cast<uint8_t>(0xA0 + i), old[48 + i] = static_cast<uint8_t>(0xB0 + i);
    old[64] = 4, old[65] = 2, old[66] = 2, old[67] = 1;
    ASSERT_GE(dmSetStruct(cKeySnmpV3UsmUser, old.data(), 204, 0), 0);
    uint8_t now[216];
    ASSERT_GE(dmGetStruct(cKeySnmpV3UsmUser, now, sizeof now, 0), 0);
    EXPECT_EQ(std::memcmp(now, "dave", 4), 0);
    EXPECT_EQ(now[32], 0xA0);
    EXPECT_EQ(now[52], 0xB0);
    EXPECT_EQ(now[68], 4);
    EXPECT_EQ(now[69], 2);
    EXPECT_EQ(now[71], 1);
    std::vector<uint8_t> wrong(210, 0);
    EXPECT_LT(dmSetStruct(cKeySnmpV3UsmUser, wrong.data(), 210, 0), 0);

    // Masks keep their significant bytes: FF 00 survives, 00 FF comes back as FF.
    struct Case {
        std::vector<uint8_t> mask, back;
    } cases[] = {{{0xFF, 0x00}, {0xFF, 0x00}}, {{0x00, 0xFF}, {0xFF}}};
    for (const auto& c : cases) {
        SetUp();
        SNMP_V3_VIEW_T v{};
        std::memcpy(v.name, "m", 1);
        v.name_len = 1;
        string_to_oid("1.3.6.1.2.1", &v.subtree);
        std::memcpy(v.mask, c.mask.data(), c.mask.size());
        v.mask_len = static_cast<int>(c.mask.size());
        v.type = 1;
        v.storage = ST_NONVOLATILE;
        v.status = RS_ACTIVE;
        ASSERT_EQ(SNMP_View_Install(&v), 0);
        ASSERT_EQ(snmpV3SyncViewTableToDm(), 0);
        uint8_t rows[720];
        ASSERT_GE(dmGetStruct(cKeySnmpV3VacmViewTreeFamily, rows, sizeof rows, 0), 0);
        SNMP_View_Deinstall(v.name, 1, &v.subtree);
        // The factory row "v1access" comes first, then the stored one.
        ASSERT_EQ(std::memcmp(rows, "v1access", 8), 0);
        ASSERT_EQ(snmpV3AddDmViewToTable(rows + 72, ST_NONVOLATILE), 0);
        SNMP_V3_VIEW_T list[16];
        int n = SNMP_View_List(list, 16);
        const SNMP_V3_VIEW_T* got = nullptr;
        for (int i = 0; i < n; ++i)
            if (list[i].name_len == 1 && list[i].name[0] == 'm') got = &list[i];
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(got->mask, got->mask + got->mask_len), c.back);
    }
}

TEST_F(V3Keys, NotifyFilterRowsAreStoredInTheirFormAndLoadBack) {
    SNMP_V3_NPROFILE_T p{};
    std::memcpy(p.name, "p1", 2), p.name_len = 2;
    std::memcpy(p.profile, "f1", 2), p.profile_len = 2;
    p.storage = ST_NONVOLATILE, p.status = RS_ACTIVE;
    ASSERT_EQ(SNMP_Notify_Profile_Install(&p), 0);
    SNMP_V3_NPROFILE_T gone = p;
    gone.name[1] = '2', gone.storage = ST_VOLATILE;
    ASSERT_EQ(SNMP_Notify_Profile_Install(&gone), 0);
    SNMP_V3_NFILTER_T f{};
    std::memcpy(f.profile, "f1", 2), f.profile_len = 2;
    ASSERT_EQ(string_to_oid("1.3.6.1.4.1.64999.2", &f.subtree), 0);
    f.mask[0] = 0xFF, f.mask[1] = 0xC0, f.mask_len = 2;
    f.type = 2, f.storage = ST_NONVOLATILE, f.status = RS_ACTIVE;
    ASSERT_EQ(SNMP_Notify_Filter_Install(&f), 0);
    ASSERT_EQ(snmpV3SyncNotifyFilterProfileTableToDm(), 0);
    ASSERT_EQ(snmpV3SyncNotifyFilterTableToDm(), 0);

    uint8_t profiles[670], filters[760];
    ASSERT_GE(dmGetStruct(cKeySnmpV3NotifyFilterProfile, profiles, sizeof profiles, 0), 0);
    ASSERT_GE(dmGetStruct(cKeySnmpV3NotifyFilter, filters, sizeof filters, 0), 0);
    // Only the stored profile, in its row: names at 0 and 32, lengths at 64 and 65, status at 66.
    EXPECT_EQ(std::memcmp(profiles, "p1", 2), 0);
    EXPECT_EQ(std::memcmp(profiles + 32, "f1", 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(profiles + 64, profiles + 67), (std::vector<uint8_t>{2, 2, 1}));
    EXPECT_EQ(profiles[67 + 66], 0);
    // The filter: subtree encoded (64999 as 0x82 FD E7) at 32, lengths at 64 and 65, mask word
    // at 68, type at 72, status at 73.
    EXPECT_EQ(std::memcmp(filters, "f1", 2), 0);
    const std::vector<uint8_t> subtree = {1, 3, 6, 1, 4, 1, 0x82, 0xFD, 0xE7, 2};
    EXPECT_EQ(std::vector<uint8_t>(filters + 32, filters + 42), subtree);
    EXPECT_EQ(filters[64], 2);
    EXPECT_EQ(filters[65], 10);
    uint32_t word;
    std::memcpy(&word, filters + 68, 4);
    EXPECT_EQ(word, 0xFFC0u);
    EXPECT_EQ(filters[72], 2);
    EXPECT_EQ(filters[73], 1);

    SNMP_V3_Tables_Clear();
    ASSERT_EQ(snmpV3AddDmNotifyFilterProfileToTable(profiles, ST_NONVOLATILE), 0);
    ASSERT_EQ(snmpV3AddDmNotifyFilterToTable(filters, ST_NONVOLATILE), 0);
    EXPECT_LT(snmpV3AddDmNotifyFilterToTable(filters + 76, ST_NONVOLATILE), 0);  // an empty slot
    SNMP_V3_NFILTER_T back[4];
    ASSERT_EQ(SNMP_Notify_Filter_List(back, 4), 1);
    EXPECT_EQ(oidCompare(&back[0].subtree, &f.subtree), 0);
    EXPECT_EQ(std::vector<uint8_t>(back[0].mask, back[0].mask + back[0].mask_len), (std::vector<uint8_t>{0xFF, 0xC0}));
    EXPECT_EQ(back[0].type, 2);
    SNMP_V3_NPROFILE_T pback[4];
    ASSERT_EQ(SNMP_Notify_Profile_List(pback, 4), 1);
    EXPECT_EQ(std::memcmp(pback[0].profile, "f1", 2), 0);
}

}  // namespace
