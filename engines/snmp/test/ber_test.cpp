// The BER codec: exact encodings of the SNMP subset and refusal of malformed input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/snmp/snmp_engine.h"
#include "tests/support/test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Ber : public ::testing::Test {
protected:
    void SetUp() override { testsupport::TestHost::get(); }
};

Bytes written(const BerWriter& w) {
    return Bytes(berWriterData(&w), berWriterData(&w) + berWriterLength(&w));
}

struct IntCase {
    const char* name;
    int32_t value;
    Bytes bytes;
};

TEST_F(Ber, IntegersUseTheShortestTwosComplementForm) {
    const IntCase cases[] = {
        {"zero", 0, {0x02, 0x01, 0x00}},
        {"max one octet", 127, {0x02, 0x01, 0x7F}},
        {"needs sign octet", 128, {0x02, 0x02, 0x00, 0x80}},
        {"minus one", -1, {0x02, 0x01, 0xFF}},
        {"minus 128", -128, {0x02, 0x01, 0x80}},
        {"minus 129", -129, {0x02, 0x02, 0xFF, 0x7F}},
        {"int32 max", INT32_MAX, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
        {"int32 min", INT32_MIN, {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        uint8_t buf[16];
        BerWriter w;
        berWriterInit(&w, buf, sizeof buf);
        berPutInt32(&w, VT_NUMBER, c.value);
        EXPECT_EQ(written(w), c.bytes) << c.name;
        BerReader r{c.bytes.data(), c.bytes.size()};
        int32_t back = 0;
        ASSERT_EQ(berReadInt32(&r, VT_NUMBER, &back), 0) << c.name;
        EXPECT_EQ(back, c.value) << c.name;
        EXPECT_EQ(r.left, 0u) << c.name;
    }
}

TEST_F(Ber, UnsignedValuesCarryALeadingZeroWhenTheTopBitIsSet) {
    uint8_t buf[16];
    BerWriter w;
    berWriterInit(&w, buf, sizeof buf);
    berPutUint32(&w, VT_COUNTER, 0xFFFFFFFFu);
    EXPECT_EQ(written(w), (Bytes{0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    Bytes tooBig{0x41, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00};
    BerReader r{tooBig.data(), tooBig.size()};
    uint32_t v;
    EXPECT_LT(berReadUint32(&r, VT_COUNTER, &v), 0);
    Bytes negative{0x42, 0x01, 0x80};
    r = {negative.data(), negative.size()};
    EXPECT_LT(berReadUint32(&r, VT_GAUGE, &v), 0);
}

struct OidCase {
    const char* name;
    std::vector<OIDC_T> arcs;
    Bytes bytes;
};

TEST_F(Ber, ObjectIdentifiers) {
    const OidCase cases[] = {
        {"mib-2", {1, 3, 6, 1, 2, 1}, {0x06, 0x05, 0x2B, 0x06, 0x01, 0x02, 0x01}},
        {"arc 128", {1, 3, 128}, {0x06, 0x03, 0x2B, 0x81, 0x00}},
        {"large first arcs", {2, 999}, {0x06, 0x02, 0x88, 0x37}},
        {"max arc", {1, 3, 0xFFFFFFFFu}, {0x06, 0x06, 0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        OBJ_ID oid;
        build_object_id(&oid, static_cast<int>(c.arcs.size()), c.arcs.data());
        uint8_t buf[64];
        BerWriter w;
        berWriterInit(&w, buf, sizeof buf);
        berPutOid(&w, &oid);
        EXPECT_EQ(written(w), c.bytes) << c.name;
        BerReader r{c.bytes.data(), c.bytes.size()};
        OBJ_ID back;
        ASSERT_EQ(berReadOid(&r, &back), 0) << c.name;
        EXPECT_EQ(oidCompare(&back, &oid), 0) << c.name;
    }
}

TEST_F(Ber, ANameOf128ArcsRoundTripsAndOneMoreIsRefused) {
    OBJ_ID oid;
    oid.num_components = MAX_OID_COUNT;
    for (int i = 0; i < MAX_OID_COUNT; ++i) oid.component[i] = i < 2 ? 1 : i % 100;
    uint8_t buf[1024];
    BerWriter w;
    berWriterInit(&w, buf, sizeof buf);
    berPutOid(&w, &oid);
    Bytes enc = written(w);
    ASSERT_EQ(enc.size(), 2u + 127u);  // small arcs: one octet each, the first two packed
    BerReader r{enc.data(), enc.size()};
    OBJ_ID back;
    ASSERT_EQ(berReadOid(&r, &back), 0);
    EXPECT_EQ(oidCompare(&back, &oid), 0);
    Bytes longer{0x06, 0x81, 0x80};
    longer.insert(longer.end(), enc.begin() + 2, enc.end());
    longer.push_back(0x05);
    r = {longer.data(), longer.size()};
    EXPECT_LT(berReadOid(&r, &back), 0);
}

struct BadCase {
    const char* name;
    Bytes bytes;
};

TEST_F(Ber, MalformedElementsAreRefused) {
    const BadCase cases[] = {
        {"empty", {}},
        {"tag only", {0x02}},
        {"length beyond input", {0x04, 0x05, 'a', 'b'}},
        {"huge length", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"indefinite length", {0x30, 0x80, 0x00, 0x00}},
        {"five length octets", {0x04, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 'a'}},
        {"long length cut", {0x04, 0x82, 0x01}},
        {"multi-octet tag", {0x1F, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        BerReader r{c.bytes.data(), c.bytes.size()};
        uint8_t tag;
        uint32_t len;
        EXPECT_LT(berReadHeader(&r, &tag, &len), 0) << c.name;
    }
    const BadCase ints[] = {
        {"empty integer", {0x02, 0x00}},
        {"five octets", {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {"wrong tag", {0x04, 0x01, 0x00}},
    };
    for (const auto& c : ints) {
        BerReader r{c.bytes.data(), c.bytes.size()};
        int32_t v;
        EXPECT_LT(berReadInt32(&r, VT_NUMBER, &v), 0) << c.name;
    }
    const BadCase oids[] = {
        {"empty", {0x06, 0x00}},
        {"padded arc", {0x06, 0x03, 0x2B, 0x80, 0x01}},
        {"unfinished arc", {0x06, 0x02, 0x2B, 0x81}},
        {"arc above 32 bits", {0x06, 0x07, 0x2B, 0x90, 0x80, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const auto& c : oids) {
        BerReader r{c.bytes.data(), c.bytes.size()};
        OBJ_ID v;
        EXPECT_LT(berReadOid(&r, &v), 0) << c.name;
    }
}

TEST_F(Ber, LongLengthsAreWrittenInTheFewestOctets) {
    struct {
        size_t len;
        Bytes header;
    } cases[] = {{127, {0x04, 0x7F}}, {128, {0x04, 0x81, 0x80}}, {300, {0x04, 0x82, 0x01, 0x2C}}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(c.len + 8);
        std::vector<uint8_t> body(c.len, 'x');
        BerWriter w;
        berWriterInit(&w, buf.data(), buf.size());
        berPutOctets(&w, VT_STRING, body.data(), body.size());
        Bytes out = written(w);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.header.size()), c.header) << c.len;
    }
}

TEST_F(Ber, AWriterThatRunsOutOfRoomSaysSo) {
    uint8_t buf[4];
    BerWriter w;
    berWriterInit(&w, buf, sizeof buf);
    const uint8_t text[] = "hello";
    berPutOctets(&w, VT_STRING, text, 5);
    EXPECT_TRUE(w.overflow);
}

}  // namespace
