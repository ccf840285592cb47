// The USM: RFC 3414's key vectors, the privacy protocols, and the order of the checks of an
// incoming message (digest, time window, decryption) on messages the engine itself encodes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engines/snmp/snmp_v3_private.h"
#include "snmp/v3/snmp_v3_dm.h"
#include "tests/support/test_host.h"

namespace {

std::vector<uint8_t> hex(const char* text) {
    std::vector<uint8_t> out;
    for (const char* p = text; p[0] && p[1]; p += 2) {
        if (*p == ' ') { --p; continue; }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    return out;
}

const uint8_t kRfcEngine[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

TEST(Usm, PasswordToKeyMatchesRfc3414AppendixA3) {
    const auto* pw = reinterpret_cast<const uint8_t*>("maplesyrup");
    uint8_t md5[16], sha[20];
    ASSERT_EQ(password_to_key_md5(pw, 10, kRfcEngine, 12, md5), 0);
    ASSERT_EQ(password_to_key_sha(pw, 10, kRfcEngine, 12, sha), 0);
    EXPECT_EQ(std::vector<uint8_t>(md5, md5 + 16), hex("526f5eed9fcce26f8964c2930787d82b"));
    EXPECT_EQ(std::vector<uint8_t>(sha, sha + 20), hex("6695febc9288e36282235fc7151f128497b38f3f"));
    // An empty pass phrase has no key.
    EXPECT_EQ(password_to_key_md5(pw, 0, kRfcEngine, 12, md5), -1);
}

struct Privacy {
    const char* name;
    const SNMP_PRIV_T* (*proto)();
};

class PrivacyRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(PrivacyRoundTrip, ParametersNeverRepeatAndOnlyTheSameBootsTimeAndSaltDecrypt) {
    SNMP_Priv_Add_AES();
    const SNMP_PRIV_T* p = SNMP_Priv_By_Code(GetParam());
    ASSERT_NE(p, nullptr);
    if (p->code == USM_PRIV_DES && !SNMP_Des_Available()) GTEST_SKIP() << "no legacy provider";
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0x10 + i);
    const char text[] = "a scoped PDU of some length, not a multiple of eight";
    const size_t n = sizeof text;
    const size_t size = p->size(nullptr, n);
    std::vector<uint8_t> c1(size), c2(size), plain(size);
    uint8_t p1[8], p2[8];
    ASSERT_EQ(p->encode(key, nullptr, 7, reinterpret_cast<const uint8_t*>(text), n, p1, c1.data(), 99), 0);
    ASSERT_EQ(p->encode(key, nullptr, 7, reinterpret_cast<const uint8_t*>(text), n, p2, c2.data(), 99), 0);
    EXPECT_NE(std::memcmp(p1, p2, 8), 0);
    EXPECT_EQ(p2[7], static_cast<uint8_t>(p1[7] + 1));
    EXPECT_NE(c1, c2);
    ASSERT_EQ(p->decode(key, nullptr, c1.data(), size, p1, plain.data(), 7, 99), 0);
    EXPECT_EQ(std::memcmp(plain.data(), text, n), 0);
    if (p->code == USM_PRIV_AES) {
        EXPECT_EQ(size, n);  // a stream mode adds nothing
        // Boots and time are part of the IV.
        for (auto [boots, time] : {std::pair{8u, 99u}, std::pair{7u, 100u}}) {
            p->decode(key, nullptr, c1.data(), size, p1, plain.data(), boots, time);
            EXPECT_NE(std::memcmp(plain.data(), text, n), 0);
        }
    }
    p->decode(key, nullptr, c1.data(), size, p2, plain.data(), 7, 99);
    EXPECT_NE(std::memcmp(plain.data(), text, n), 0);
}

INSTANTIATE_TEST_SUITE_P(Usm, PrivacyRoundTrip, ::testing::Values(USM_PRIV_DES, USM_PRIV_AES));

// An engine with one authPriv user and the access it needs, and messages made by the engine's
// own encoder as a manager would send them.
class UsmMessages : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TestHost::get();
        SNMP_Priv_Add_AES();
        SNMP_V3_Tables_Clear();
        SNMP_Engine_Set_My_Info(kRfcEngine, 12, 5, 1000);
        SNMP_V3_Context_Add("Tessalink");
        user_ = {};
        std::memcpy(user_.name, "bob", 3);
        user_.name_len = 3;
        user_.auth = USM_AUTH_SHA;
        user_.priv = USM_PRIV_AES;
        password_to_key_sha(reinterpret_cast<const uint8_t*>("bobsecret"), 9, kRfcEngine, 12, user_.auth_key);
        std::memcpy(user_.priv_key, user_.auth_key, 16);
        user_.storage = ST_VOLATILE;
        user_.status = RS_ACTIVE;
        ASSERT_EQ(SNMP_User_Install(&user_), 0);
        SNMP_V3_GROUP_T g{};
        g.model = SEC_MODEL_USM;
        std::memcpy(g.sec_name, "bob", 3);
        g.sec_name_len = 3;
        std::memcpy(g.group, "G", 1);
        g.group_len = 1;
        g.status = RS_ACTIVE;
        ASSERT_EQ(SNMP_Group_Install(&g), 0);
    }

    std::vector<uint8_t> request(const char* context = "Tessalink", bool reportable = false) {
        SNMP_PKT_S* pkt = SNMP_Allocate_Packet();
        pkt->snmp_version = SNMP_VERSION_3;
        pkt->pdu_type = GET_REQUEST_PDU;
        pkt->request_id = 42;
        OBJ_ID name;
        string_to_oid("1.3.6.1.2.1.1.3.0", &name);
        VBList_Allocate(&pkt->pdu_vbl, 1);
        pkt->pdu_vbl.vblist[0].vb_obj_id = name;
        pkt->pdu_vbl.vblist[0].vb_data_flags_n = VT_EMPTY;
        EBufferAllocateLoad(&pkt->security_name, user_.name, 3);
        EBufferAllocateLoad(&pkt->context_name, reinterpret_cast<const uint8_t*>(context), std::strlen(context));
        auto* st = static_cast<snmp_v3::PacketState*>(snmpdMemoryAlloc(sizeof(snmp_v3::PacketState)));
        std::memset(st, 0, sizeof *st);
        st->msgId = 7;
        st->maxSize = 1500;
        st->user = user_;
        st->level = st->replyLevel = SEC_LEVEL_AUTHPRIV;
        st->reportable = reportable;
        pkt->v3_state = st;
        std::vector<uint8_t> out(1500);
        int n = SNMP_Encode_V3_Packet(pkt, out.data(), static_cast<int>(out.size()));
        SNMP_Free_Packet(pkt);
        EXPECT_GT(n, 0);
        out.resize(n > 0 ? n : 0);
        return out;
    }

    SNMP_V3_USER_T user_;
};

TEST_F(UsmMessages, AGoodMessageDecodesAndEveryFailedCheckCountsBeforeAnythingIsUsed) {
    std::vector<uint8_t> good = request();
    SNMP_PKT_S* pkt = SNMP_Decode_V3_Packet(good.data(), static_cast<int>(good.size()));
    ASSERT_NE(pkt, nullptr);
    EXPECT_FALSE(SNMP_V3_Is_Report(pkt));
    EXPECT_EQ(pkt->request_id, 42);
    ASSERT_EQ(pkt->pdu_vbl.vbl_count, 1);
    // Group "G" has no access row: VACM refuses the whole request.
    EXPECT_EQ(snmp_v3::stateOf(pkt)->authError, AUTHORIZATION_ERROR);
    SNMP_Free_Packet(pkt);

    struct Case {
        const char* what;
        uint32_t* counter;
        void (*spoil)(std::vector<uint8_t>&);
    } cases[] = {
        {"a flipped byte of the cipher text", &snmp_v3_stats.wrongDigests, [](std::vector<uint8_t>& m) { m.back() ^= 1; }},
        {"a message from too far in the future", &snmp_v3_stats.notInTimeWindows,
         [](std::vector<uint8_t>&) { SNMP_Engine_Set_My_Info(kRfcEngine, 12, 5, 1000 - 151); }},
        {"another boots value", &snmp_v3_stats.notInTimeWindows,
         [](std::vector<uint8_t>&) { SNMP_Engine_Set_My_Info(kRfcEngine, 12, 6, 1000); }},
        {"an unknown user", &snmp_v3_stats.unknownUserNames,
         [](std::vector<uint8_t>&) { SNMP_User_Deinstall(reinterpret_cast<const uint8_t*>("bob"), 3); }},
    };
    for (const auto& c : cases) {
        SetUp();
        std::vector<uint8_t> m = request();
        c.spoil(m);
        const uint32_t before = snmpStatRead(*c.counter);
        // The engine's answers are not reportable: failures are counted and dropped.
        EXPECT_EQ(SNMP_Decode_V3_Packet(m.data(), static_cast<int>(m.size())), nullptr) << c.what;
        EXPECT_EQ(snmpStatRead(*c.counter), before + 1) << c.what;
    }
}

TEST_F(UsmMessages, AnUnknownContextIsReportedAndAccessGivesTheViews) {
    SNMP_V3_ACCESS_T a{};
    std::memcpy(a.group, "G", 1);
    a.group_len = 1;
    std::memcpy(a.prefix, "Tessalink", 9);
    a.prefix_len = 9;
    a.match = 1;
    a.model = SEC_MODEL_USM;
    a.level = SEC_LEVEL_AUTHPRIV;
    std::memcpy(a.view[0], "v", 1);
    a.view_len[0] = 1;
    a.status = RS_ACTIVE;
    ASSERT_EQ(SNMP_V3_Access_Install(&a), 0);
    SNMP_V3_VIEW_T v{};
    v.name[0] = 'v';
    v.name_len = 1;
    string_to_oid("1.3.6.1.2.1", &v.subtree);
    v.type = 1;
    v.status = RS_ACTIVE;
    ASSERT_EQ(SNMP_View_Install(&v), 0);
    string_to_oid("1.3.6.1.2.1.2", &v.subtree);
    v.type = 2;
    ASSERT_EQ(SNMP_View_Install(&v), 0);

    std::vector<uint8_t> m = request();
    SNMP_PKT_S* pkt = SNMP_Decode_V3_Packet(m.data(), static_cast<int>(m.size()));
    ASSERT_NE(pkt, nullptr);
    EXPECT_EQ(snmp_v3::stateOf(pkt)->authError, 0);
    OBJ_ID in, out, below;
    string_to_oid("1.3.6.1.2.1.1.3.0", &in);
    string_to_oid("1.3.6.1.2.1.2.2.1.1.1", &out);
    string_to_oid("1.3.6.1.4.1", &below);
    EXPECT_TRUE(SNMP_V3_In_View(pkt, 0, &in));
    EXPECT_FALSE(SNMP_V3_In_View(pkt, 0, &out));  // the excluded, more specific family wins
    EXPECT_FALSE(SNMP_V3_In_View(pkt, 0, &below));
    EXPECT_FALSE(SNMP_V3_In_View(pkt, 1, &in));   // no write view
    SNMP_Free_Packet(pkt);

    m = request("Other", true);
    const uint32_t before = snmpStatRead(snmp_v3_stats.unknownContexts);
    pkt = SNMP_Decode_V3_Packet(m.data(), static_cast<int>(m.size()));
    ASSERT_NE(pkt, nullptr);
    EXPECT_TRUE(SNMP_V3_Is_Report(pkt));
    EXPECT_EQ(snmpStatRead(snmp_v3_stats.unknownContexts), before + 1);
    char name[64];
    oid_to_string(&pkt->pdu_vbl.vblist[0].vb_obj_id, name, sizeof name);
    EXPECT_STREQ(name, "1.3.6.1.6.3.12.1.5.0");
    SNMP_Free_Packet(pkt);
}

// A column of instances 1..5 under 1.3.6.1.2.1.99.
void colNext(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    OIDC_T next = tcount ? tlist[0] + 1 : 1;
    if (next > 5) return nextproc_no_next(pkt, vb);
    nextproc_next_instance(pkt, vb, 1, &next);
    getproc_got_int32(pkt, vb, static_cast<int32_t>(next));
}

TEST_F(UsmMessages, GetNextPassesOverInstancesOutsideTheViewWithinALeaf) {
    snmpTreeClear();
    const OIDC_T leaf[] = {1, 3, 6, 1, 2, 1, 99};
    MIBLEAF_S ml{VT_NUMBER, READ_ACCESS, null_test_async, null_get_async, null_set_async, colNext, nullptr};
    ASSERT_EQ(snmpTreeAddLeaf(leaf, 7, &ml), 0);
    SNMP_V3_VIEW_T v{};
    v.name[0] = 'w';
    v.name_len = 1;
    v.type = 1;
    v.status = RS_ACTIVE;
    string_to_oid("1.3.6.1.2.1", &v.subtree);
    ASSERT_EQ(SNMP_View_Install(&v), 0);
    v.type = 2;
    for (const char* excluded : {"1.3.6.1.2.1.99.2", "1.3.6.1.2.1.99.3"}) {
        string_to_oid(excluded, &v.subtree);
        ASSERT_EQ(SNMP_View_Install(&v), 0);
    }
    SNMP_PKT_S* pkt = SNMP_Allocate_Packet();
    pkt->snmp_version = SNMP_VERSION_3;
    pkt->pdu_type = GET_NEXT_REQUEST_PDU;
    auto* st = static_cast<snmp_v3::PacketState*>(snmpdMemoryAlloc(sizeof(snmp_v3::PacketState)));
    std::memset(st, 0, sizeof *st);
    st->view[0][0] = 'w';
    st->viewLen[0] = 1;
    pkt->v3_state = st;
    VBList_Allocate(&pkt->pdu_vbl, 1);
    string_to_oid("1.3.6.1.2.1.99.1", &pkt->pdu_vbl.vblist[0].vb_obj_id);
    ASSERT_EQ(SNMP_Process_PDU(pkt), 0);
    char name[64];
    oid_to_string(&pkt->pdu_vbl.vblist[0].vb_obj_id, name, sizeof name);
    EXPECT_STREQ(name, "1.3.6.1.2.1.99.4");
    SNMP_Free_Packet(pkt);
    snmpTreeClear();
}

TEST(V3Rows, SubtreeEncodingAsStored) {
    OBJ_ID oid, back;
    string_to_oid("1.3.6.1.4.1.64999.300.70000.16777217", &oid);
    uint8_t enc[32];
    int n = snmpV3OidEncode(&oid, enc);
    EXPECT_EQ(std::vector<uint8_t>(enc, enc + n),
              hex("010306010401 82fde7 82012c 83011170 8401000001"));
    ASSERT_EQ(snmpV3OidDecode(enc, n, &back), 0);
    EXPECT_EQ(oidCompare(&oid, &back), 0);
    OBJ_ID longer;
    longer.num_components = 33;
    for (int i = 0; i < 33; ++i) longer.component[i] = 1;
    EXPECT_EQ(snmpV3OidEncode(&longer, enc), -1);
}

}  // namespace
