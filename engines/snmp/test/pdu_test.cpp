// PDU processing over a small tree: reads, walks, bulk, SET with test/set/undo, and the
// v1/v2c differences; messages go through the engine's entry as they arrive from the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engines/snmp/snmp_engine.h"
#include "tests/support/test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Arcs = std::vector<OIDC_T>;

// The fixture tree below 1.3.6.1.9: a writable integer .1.0, a sparse read-only column .2
// with rows 1, 3 and 5, a writable string .3.0 of at most g_textLimit (8) bytes, a Counter64
// .4.0 and an integer .5.0 whose set fails.
int32_t g_int = 7;
std::string g_text = "abc";
size_t g_textLimit = 8;
bool g_setFive = false;
int g_postSet = 0;  // what the post-set hook answers

const OIDC_T kBase[] = {1, 3, 6, 1, 9};

void scalarNext(int tcount, SNMP_PKT_S* pkt, VB_S* vb, void (*get)(SNMP_PKT_S*, VB_S*)) {
    if (tcount != 0) {
        nextproc_no_next(pkt, vb);
        return;
    }
    const OIDC_T zero = 0;
    nextproc_next_instance(pkt, vb, 1, &zero);
    get(pkt, vb);
}

void intValue(SNMP_PKT_S* pkt, VB_S* vb) { getproc_got_int32(pkt, vb, g_int); }
void textValue(SNMP_PKT_S* pkt, VB_S* vb) {
    getproc_got_string(pkt, vb, static_cast<uint32_t>(g_text.size()),
                       reinterpret_cast<uint8_t*>(g_text.data()), false, VT_STRING);
}
void c64Value(SNMP_PKT_S* pkt, VB_S* vb) { getproc_got_uint64(pkt, vb, 1ull << 40); }

bool isScalar(int tcount, OIDC_T* tlist) { return tcount == 1 && tlist[0] == 0; }

void intGet(OIDC_T, int tc, OIDC_T* tl, SNMP_PKT_S* pkt, VB_S* vb) {
    isScalar(tc, tl) ? intValue(pkt, vb) : getproc_nosuchins(pkt, vb);
}
void intNext(OIDC_T, int tc, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { scalarNext(tc, pkt, vb, intValue); }
void intUndo(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    g_int = *static_cast<int32_t*>(vb->vb_priv);
    undoproc_good(pkt, vb);
}
void intTest(OIDC_T, int tc, OIDC_T* tl, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!isScalar(tc, tl)) return testproc_error(pkt, vb, NO_CREATION);
    if (vb->value_u.v_number < 0) return testproc_error(pkt, vb, WRONG_VALUE);
    testproc_good(pkt, vb);
}
void intSet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    vb->vb_priv = new int32_t(g_int);
    vb->vb_free_priv = [](void* p) { delete static_cast<int32_t*>(p); };
    vb->undo_proc = intUndo;
    g_int = vb->value_u.v_number;
    setproc_good(pkt, vb);
}

const OIDC_T kRows[] = {1, 3, 5};
void colGet(OIDC_T, int tc, OIDC_T* tl, SNMP_PKT_S* pkt, VB_S* vb) {
    for (OIDC_T r : kRows)
        if (tc == 1 && tl[0] == r) return getproc_got_uint32(pkt, vb, r * 10, VT_COUNTER);
    getproc_nosuchins(pkt, vb);
}
void colNext(OIDC_T, int tc, OIDC_T* tl, SNMP_PKT_S* pkt, VB_S* vb) {
    for (OIDC_T r : kRows) {
        if (tc == 0 || r > tl[0]) {
            nextproc_next_instance(pkt, vb, 1, &r);
            return getproc_got_uint32(pkt, vb, r * 10, VT_COUNTER);
        }
    }
    nextproc_no_next(pkt, vb);
}

void textGet(OIDC_T, int tc, OIDC_T* tl, SNMP_PKT_S* pkt, VB_S* vb) {
    isScalar(tc, tl) ? textValue(pkt, vb) : getproc_nosuchins(pkt, vb);
}
void textNext(OIDC_T, int tc, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { scalarNext(tc, pkt, vb, textValue); }
void textTest(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    vb->v_string.len > g_textLimit ? testproc_error(pkt, vb, WRONG_LENGTH) : testproc_good(pkt, vb);
}
void textSet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    g_text.assign(reinterpret_cast<char*>(vb->v_string.start), vb->v_string.len);
    setproc_good(pkt, vb);
}

void c64Get(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { c64Value(pkt, vb); }
void c64Next(OIDC_T, int tc, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { scalarNext(tc, pkt, vb, c64Value); }

void fiveGet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { getproc_got_int32(pkt, vb, 5); }
void fiveSet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    g_setFive = true;
    setproc_error(pkt, vb, COMMIT_FAILED);
}

void addLeaf(OIDC_T arc, const MIBLEAF_S& leaf) {
    Arcs a(kBase, kBase + 5);
    a.push_back(arc);
    ASSERT_EQ(snmpTreeAddLeaf(a.data(), static_cast<int>(a.size()), &leaf), 0);
}

// Encodes a request as a manager would.
Bytes request(int version, uint8_t pdu, const std::vector<Arcs>& names, int a = 0, int b = 0,
              const std::vector<VB_S>* values = nullptr) {
    SNMP_PKT_S pkt{};
    pkt.snmp_version = version;
    uint8_t comm[] = {'p', 'u', 'b'};
    pkt.community.start = comm;
    pkt.community.len = 3;
    pkt.pdu_type = pdu;
    pkt.request_id = 4242;
    pkt.error_status = a;
    pkt.error_index = b;
    pkt.non_repeaters = a;
    pkt.max_repetitions = b;
    std::vector<VB_S> vbs(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        vbs[i] = values ? (*values)[i] : VB_S{};
        if (!values) vbs[i].vb_data_flags_n = VT_EMPTY;
        build_object_id(&vbs[i].vb_obj_id, static_cast<int>(names[i].size()), names[i].data());
    }
    pkt.pdu_vbl.vbl_count = static_cast<int>(vbs.size());
    pkt.pdu_vbl.vblist = vbs.data();
    Bytes out(4 * SNMP_MAX_PACKET_SIZE);  // room for requests larger than the agent takes
    int n = SNMP_Encode_Packet(&pkt, out.data(), static_cast<int>(out.size()));
    out.resize(n < 0 ? 0 : n);
    return out;
}

Bytes g_sent;
int captureWrite(int, const uint8_t* msg, int length, const void*) {
    g_sent.assign(msg, msg + length);
    return length;
}

struct Reply {
    SNMP_PKT_S* pkt = nullptr;
    ~Reply() { SNMP_Free_Packet(pkt); }
    VB_S& vb(int i) { return pkt->pdu_vbl.vblist[i]; }
    Arcs name(int i) {
        const OBJ_ID& o = vb(i).vb_obj_id;
        return Arcs(o.component, o.component + o.num_components);
    }
};

class Pdu : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TestHost::get();
        snmpTreeClear();
        addLeaf(1, {VT_NUMBER, READ_WRITE, intTest, intGet, intSet, intNext, nullptr});
        addLeaf(2, {VT_COUNTER, READ_ACCESS, null_test_async, colGet, null_set_async, colNext, nullptr});
        addLeaf(3, {VT_STRING, READ_WRITE, textTest, textGet, textSet, textNext, nullptr});
        addLeaf(4, {VT_COUNTER64, READ_ACCESS, null_test_async, c64Get, null_set_async, c64Next, nullptr});
        addLeaf(5, {VT_NUMBER, READ_WRITE, [](OIDC_T, int, OIDC_T*, SNMP_PKT_S* p, VB_S* v) {
                        testproc_good(p, v); }, fiveGet, fiveSet, intNext, nullptr});
        SNMP_HOOKS_S hooks{};
        hooks.io_write = captureWrite;
        hooks.post_set = [](SNMP_PKT_S*) { return g_postSet; };
        snmpEngineSetHooks(&hooks);
        g_int = 7;
        g_text = "abc";
        g_textLimit = 8;
        g_setFive = false;
        g_postSet = 0;
    }
    void TearDown() override {
        snmpEngineSetHooks(nullptr);
        snmpTreeClear();
    }
    void send(const Bytes& msg, Reply& r) {
        g_sent.clear();
        ASSERT_GT(snmpdPktProcess(static_cast<int>(msg.size()), msg.data(), nullptr, nullptr, 1), 0);
        r.pkt = SNMP_Decode_Plain(g_sent.data(), static_cast<int>(g_sent.size()));
        ASSERT_NE(r.pkt, nullptr);
        EXPECT_EQ(r.pkt->pdu_type, GET_RESPONSE_PDU);
        EXPECT_EQ(r.pkt->request_id, 4242);
    }
};

Arcs at(std::initializer_list<OIDC_T> tail) {
    Arcs a(kBase, kBase + 5);
    a.insert(a.end(), tail);
    return a;
}

TEST_F(Pdu, GetAnswersValuesAndExceptionsPerVersion) {
    struct {
        const char* name;
        int version;
        Arcs oid;
        int status, index;
        uint8_t tag;
    } cases[] = {
        {"v2c value", SNMP_VERSION_2, at({1, 0}), NO_ERROR, 0, VT_NUMBER},
        {"v2c missing instance", SNMP_VERSION_2, at({2, 2}), NO_ERROR, 0, VT_NOSUCHINS},
        {"v2c missing object", SNMP_VERSION_2, at({9, 0}), NO_ERROR, 0, VT_NOSUCHOBJ},
        {"v2c interior node", SNMP_VERSION_2, Arcs(kBase, kBase + 5), NO_ERROR, 0, VT_NOSUCHOBJ},
        {"v2c counter64", SNMP_VERSION_2, at({4, 0}), NO_ERROR, 0, VT_COUNTER64},
        {"v1 missing instance", SNMP_VERSION_1, at({2, 2}), NO_SUCH_NAME, 2, VT_EMPTY},
        {"v1 missing object", SNMP_VERSION_1, at({9}), NO_SUCH_NAME, 2, VT_EMPTY},
        {"v1 counter64", SNMP_VERSION_1, at({4, 0}), NO_SUCH_NAME, 2, VT_EMPTY},
    };
    for (const auto& c : cases) {
        Reply r;
        send(request(c.version, GET_REQUEST_PDU, {at({3, 0}), c.oid}), r);
        EXPECT_EQ(r.pkt->error_status, c.status) << c.name;
        EXPECT_EQ(r.pkt->error_index, c.index) << c.name;
        ASSERT_EQ(r.pkt->pdu_vbl.vbl_count, 2) << c.name;
        EXPECT_EQ(r.vb(1).vb_data_flags_n, c.tag) << c.name;
        EXPECT_EQ(r.name(1), c.oid) << c.name;
    }
}

TEST_F(Pdu, WalkVisitsEveryInstanceInOrderAndEnds) {
    std::vector<Arcs> seen;
    Arcs cur(kBase, kBase + 5);
    for (int guard = 0; guard < 20; ++guard) {
        Reply r;
        send(request(SNMP_VERSION_2, GET_NEXT_REQUEST_PDU, {cur}), r);
        ASSERT_EQ(r.pkt->error_status, 0);
        if (r.vb(0).vb_data_flags_n == VT_ENDOFMIB) {
            EXPECT_EQ(r.name(0), cur);
            break;
        }
        cur = r.name(0);
        seen.push_back(cur);
    }
    std::vector<Arcs> want{at({1, 0}), at({2, 1}), at({2, 3}), at({2, 5}), at({3, 0}),
                           at({4, 0}), at({5, 0})};
    EXPECT_EQ(seen, want);
}

TEST_F(Pdu, NextInV1SkipsCounter64AndEndsWithNoSuchName) {
    Reply a;
    send(request(SNMP_VERSION_1, GET_NEXT_REQUEST_PDU, {at({3, 0})}), a);
    EXPECT_EQ(a.name(0), at({5, 0}));
    Reply b;
    send(request(SNMP_VERSION_1, GET_NEXT_REQUEST_PDU, {at({5, 0})}), b);
    EXPECT_EQ(b.pkt->error_status, NO_SUCH_NAME);
    EXPECT_EQ(b.pkt->error_index, 1);
}

TEST_F(Pdu, NextFromInsideAnInstanceAndPastTheLastRow) {
    Reply a;
    send(request(SNMP_VERSION_2, GET_NEXT_REQUEST_PDU, {at({2, 3, 7}), at({2, 9}), at({0})}), a);
    EXPECT_EQ(a.name(0), at({2, 5}));
    EXPECT_EQ(a.name(1), at({3, 0}));
    EXPECT_EQ(a.name(2), at({1, 0}));
}

TEST_F(Pdu, BulkRepeatsTheRepeatersAfterTheNonRepeaters) {
    Reply r;
    send(request(SNMP_VERSION_2, GET_BULK_REQUEST_PDU, {at({1}), at({2}), at({4, 0})}, 1, 3), r);
    ASSERT_EQ(r.pkt->pdu_vbl.vbl_count, 7);
    std::vector<Arcs> want{at({1, 0}), at({2, 1}), at({5, 0}), at({2, 3}),
                           Arcs{}, at({2, 5}), Arcs{}};
    for (int i = 0; i < 7; ++i) {
        if (want[i].empty()) {
            EXPECT_EQ(r.vb(i).vb_data_flags_n, VT_ENDOFMIB) << i;
        } else {
            EXPECT_EQ(r.name(i), want[i]) << i;
        }
    }
}

VB_S valueInt(int32_t v) {
    VB_S vb{};
    vb.vb_data_flags_n = VT_NUMBER;
    vb.value_u.v_number = v;
    return vb;
}
VB_S valueText(const char* t) {
    VB_S vb{};
    vb.vb_data_flags_n = VT_STRING;
    vb.v_string.start = reinterpret_cast<uint8_t*>(const_cast<char*>(t));
    vb.v_string.len = static_cast<uint32_t>(std::strlen(t));
    return vb;
}

TEST_F(Pdu, BulkFillsNoMoreThanOneResponse) {
    Reply r;
    std::vector<Arcs> many(40, Arcs(kBase, kBase + 5));
    send(request(SNMP_VERSION_2, GET_BULK_REQUEST_PDU, many, 0, 100), r);
    EXPECT_GT(r.pkt->pdu_vbl.vbl_count, 0);
    EXPECT_LE(static_cast<int>(g_sent.size()), SNMP_MAX_PACKET_SIZE);
}

// RFC 3416: the response holds N + M * R bindings at most, none when N and M are both 0.
TEST_F(Pdu, BulkAnswersAsManyBindingsAsAskedForEvenNone) {
    struct {
        int nonRepeaters, maxRepetitions, bindings;
    } cases[] = {{0, 0, 0}, {2, 0, 2}, {0, 1, 2}, {1, 2, 3}, {5, 0, 2}};
    for (const auto& c : cases) {
        Reply r;
        send(request(SNMP_VERSION_2, GET_BULK_REQUEST_PDU, {at({1}), at({2})}, c.nonRepeaters,
                     c.maxRepetitions), r);
        EXPECT_EQ(r.pkt->error_status, NO_ERROR) << c.nonRepeaters << "/" << c.maxRepetitions;
        EXPECT_EQ(r.pkt->pdu_vbl.vbl_count, c.bindings) << c.nonRepeaters << "/" << c.maxRepetitions;
    }
}

// A response that does not fit: tooBig with an empty list in SNMPv2c (RFC 3416), with the
// request's own bindings in SNMPv1 (RFC 1157).
TEST_F(Pdu, TooBigAnswersPerVersion) {
    g_text.assign(SNMP_MAX_PACKET_SIZE, 't');
    for (int version : {SNMP_VERSION_1, SNMP_VERSION_2}) {
        Reply r;
        send(request(version, GET_REQUEST_PDU, {at({3, 0}), at({1, 0})}), r);
        EXPECT_EQ(r.pkt->error_status, TOO_BIG) << version;
        EXPECT_EQ(r.pkt->error_index, 0) << version;
        if (version == SNMP_VERSION_2) {
            EXPECT_EQ(r.pkt->pdu_vbl.vbl_count, 0);
            continue;
        }
        ASSERT_EQ(r.pkt->pdu_vbl.vbl_count, 2);
        EXPECT_EQ(r.name(0), at({3, 0}));
        EXPECT_EQ(r.name(1), at({1, 0}));
        EXPECT_EQ(r.vb(0).vb_data_flags_n, VT_EMPTY);
    }
}

// A SET whose answer would not fit is refused before any binding is tested or written.
TEST_F(Pdu, SetWhoseAnswerCannotFitChangesNothing) {
    g_textLimit = 4000;
    const std::string big(SNMP_MAX_PACKET_SIZE, 'b');
    std::vector<VB_S> values{valueInt(99), valueText(big.c_str())};
    Reply r;
    send(request(SNMP_VERSION_2, SET_REQUEST_PDU, {at({1, 0}), at({3, 0})}, 0, 0, &values), r);
    EXPECT_EQ(r.pkt->error_status, TOO_BIG);
    EXPECT_EQ(r.pkt->pdu_vbl.vbl_count, 0);
    EXPECT_EQ(g_int, 7);
    EXPECT_EQ(g_text, "abc");
    // SNMPv1 would have to return the request's bindings, which do not fit either: no answer.
    Bytes v1 = request(SNMP_VERSION_1, SET_REQUEST_PDU, {at({1, 0}), at({3, 0})}, 0, 0, &values);
    g_sent.clear();
    EXPECT_LT(snmpdPktProcess(static_cast<int>(v1.size()), v1.data(), nullptr, nullptr, 1), 0);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(g_int, 7);
    EXPECT_EQ(g_text, "abc");
}

TEST_F(Pdu, SetErrorsPerVersion) {
    struct {
        const char* name;
        int version;
        std::vector<Arcs> oids;
        std::vector<VB_S> values;
        int status, index;
    } cases[] = {
        {"v2c wrong type", SNMP_VERSION_2, {at({1, 0})}, {valueText("x")}, WRONG_TYPE, 1},
        {"v1 wrong type", SNMP_VERSION_1, {at({1, 0})}, {valueText("x")}, BAD_VALUE, 1},
        {"v2c read-only", SNMP_VERSION_2, {at({2, 1})}, {valueInt(1)}, NOT_WRITABLE, 1},
        {"v1 read-only", SNMP_VERSION_1, {at({2, 1})}, {valueInt(1)}, NO_SUCH_NAME, 1},
        {"v2c no object", SNMP_VERSION_2, {at({1, 0}), at({8, 0})}, {valueInt(1), valueInt(1)},
         NOT_WRITABLE, 2},
        {"v2c too long", SNMP_VERSION_2, {at({3, 0})}, {valueText("123456789")}, WRONG_LENGTH, 1},
        {"v1 too long", SNMP_VERSION_1, {at({3, 0})}, {valueText("123456789")}, BAD_VALUE, 1},
        {"v2c wrong value", SNMP_VERSION_2, {at({1, 0})}, {valueInt(-4)}, WRONG_VALUE, 1},
    };
    for (auto& c : cases) {
        Reply r;
        send(request(c.version, SET_REQUEST_PDU, c.oids, 0, 0, &c.values), r);
        EXPECT_EQ(r.pkt->error_status, c.status) << c.name;
        EXPECT_EQ(r.pkt->error_index, c.index) << c.name;
        EXPECT_EQ(g_int, 7) << c.name;
        EXPECT_EQ(g_text, "abc") << c.name;
    }
}

TEST_F(Pdu, SetAppliesAllOrNothing) {
    std::vector<VB_S> ok{valueInt(9), valueText("newtext")};
    Reply a;
    send(request(SNMP_VERSION_2, SET_REQUEST_PDU, {at({1, 0}), at({3, 0})}, 0, 0, &ok), a);
    EXPECT_EQ(a.pkt->error_status, 0);
    EXPECT_EQ(g_int, 9);
    EXPECT_EQ(g_text, "newtext");

    // The second binding fails its test: nothing is set.
    std::vector<VB_S> badTest{valueInt(11), valueText("far too long")};
    Reply b;
    send(request(SNMP_VERSION_2, SET_REQUEST_PDU, {at({1, 0}), at({3, 0})}, 0, 0, &badTest), b);
    EXPECT_EQ(b.pkt->error_status, WRONG_LENGTH);
    EXPECT_EQ(b.pkt->error_index, 2);
    EXPECT_EQ(g_int, 9);

    // The second binding fails its set: the first is undone.
    std::vector<VB_S> badSet{valueInt(12), valueInt(1)};
    Reply c;
    send(request(SNMP_VERSION_2, SET_REQUEST_PDU, {at({1, 0}), at({5, 0})}, 0, 0, &badSet), c);
    EXPECT_TRUE(g_setFive);
    EXPECT_EQ(c.pkt->error_status, COMMIT_FAILED);
    EXPECT_EQ(c.pkt->error_index, 2);
    EXPECT_EQ(g_int, 9);

    // Every binding was set but the commit after them failed: what was written is undone.
    g_postSet = -1;
    std::vector<VB_S> refused{valueInt(13)};
    Reply d;
    send(request(SNMP_VERSION_2, SET_REQUEST_PDU, {at({1, 0})}, 0, 0, &refused), d);
    EXPECT_EQ(d.pkt->error_status, GEN_ERR);
    EXPECT_EQ(d.pkt->error_index, 1);
    EXPECT_EQ(g_int, 9);
}

TEST_F(Pdu, MalformedMessagesAreDroppedWithoutAnswer) {
    Bytes good = request(SNMP_VERSION_2, GET_REQUEST_PDU, {at({1, 0})});
    std::vector<std::pair<std::string, Bytes>> cases;
    for (size_t cut = 0; cut < good.size(); ++cut)
        cases.emplace_back("truncated at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut));
    Bytes trailing = good;
    trailing.push_back(0);
    cases.emplace_back("trailing byte", trailing);
    Bytes unknownPdu = good;
    unknownPdu[2 + 3 + 5] = 0xA9;  // sequence header, version, community: then the PDU tag
    cases.emplace_back("unknown pdu", unknownPdu);
    Bytes trap = good;
    trap[2 + 3 + 5] = TRAP_PDU;
    cases.emplace_back("v1 trap pdu in v2c", trap);
    Bytes version = good;
    version[4] = 2;
    cases.emplace_back("version 2", version);
    Bytes deep;
    for (int i = 0; i < 1000; ++i) deep.insert(deep.end(), {0x30, 0x80});
    cases.emplace_back("deep indefinite nesting", deep);
    Bytes nested(2000, 0x30);
    for (size_t i = 1; i < nested.size(); i += 2) nested[i] = static_cast<uint8_t>((nested.size() - i - 1) & 0x7F);
    cases.emplace_back("nested sequences", nested);
    cases.emplace_back("huge length", Bytes{0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x01});
    for (const auto& [name, msg] : cases) {
        g_sent.clear();
        EXPECT_LT(snmpdPktProcess(static_cast<int>(msg.size()), msg.data(), nullptr, nullptr, 1), 0)
            << name;
        EXPECT_TRUE(g_sent.empty()) << name;
    }
}

}  // namespace

namespace {

struct Fired {
    std::vector<int> order;
};

void note(ENVOY_TIMER_T* t, void* cookie) {
    static_cast<Fired*>(cookie)->order.push_back(static_cast<int>(t->expires_ms % 1000000));
}

TEST(EnginePort, TimersFireInExpiryOrderAndCancelledOnesNot) {
    testsupport::TestHost::get();
    Fired fired;
    ENVOY_TIMER_T a, b, c;
    for (ENVOY_TIMER_T* t : {&a, &b, &c}) {
        envoy_tm_init(t);
        t->handler = note;
        t->cookie = &fired;
    }
    ASSERT_EQ(envoy_tm_set(&a, 30), 0);
    ASSERT_EQ(envoy_tm_set(&b, 10), 0);
    ASSERT_EQ(envoy_tm_set(&c, 20), 0);
    EXPECT_EQ(envoy_tm_cancel(&c), 0);
    EXPECT_EQ(envoy_tm_cancel(&c), -1);
    int ran = 0;
    for (int i = 0; i < 50 && ran < 2; ++i) ran += envoy_timer_wait(20);
    ASSERT_EQ(ran, 2);
    ASSERT_EQ(fired.order.size(), 2u);
    EXPECT_LT(fired.order[0], fired.order[1]);  // b (10 ms) before a (30 ms)
    EXPECT_FALSE(a.armed || b.armed || c.armed);
}

TEST(EnginePort, VarBindListsCopyByValue) {
    testsupport::TestHost::get();
    VBL_S from, to;
    ASSERT_EQ(VBList_Allocate(&from, 2), 0);
    OBJ_ID name{3, {1, 3, 6}};
    const uint8_t text[] = {'a', 'b'};
    VBL_Bind_String(&from, 0, &name, VT_STRING, text, 2);
    VBL_Bind_Object_ID(&from, 1, &name, &name);
    ASSERT_EQ(copyVarBindList(&from, &to), 0);
    VBList_Free(&from);  // the copy owns its own strings and names
    ASSERT_EQ(to.vbl_count, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(to.vblist[0].v_string.start), 2), "ab");
    EXPECT_EQ(oidCompare(to.vblist[1].v_object, &name), 0);
    VBList_Free(&to);
}

TEST(EnginePort, TransportAddressesHaveTheirDomainsLengths) {
    struct {
        const char* name;
        int domain, length, rc;
    } cases[] = {{"udp", SNMP_TDOMAIN_UDP, 6, 0}, {"udp short", SNMP_TDOMAIN_UDP, 4, -1},
                 {"ipx", SNMP_TDOMAIN_IPX, 12, 0}, {"udp6", SNMP_TDOMAIN_UDP6, 18, 0},
                 {"other domain", 9, 6, -1}};
    for (const auto& c : cases) {
        uint8_t in[18] = {10, 0, 0, 1, 0, 161}, out[18];
        int n = 0;
        EXPECT_EQ(envoy_taddress_to_snmpaddr(c.domain, in, c.length, out, &n), c.rc) << c.name;
        if (c.rc == 0) EXPECT_EQ(n, c.length) << c.name;
    }
}

}  // namespace
