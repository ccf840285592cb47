// The PML codec against byte vectors written out by hand, and the printer's own codec against
// the card's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/printer/printer_pml.h"
#include "printerlink/pml/pml.h"

namespace printerlink {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs the card's encoder into a buffer of the given size and trims it to the length returned. A
// refusal comes back as an empty vector, which is what the refusal tests look for.
Bytes encode(const PmlRequest& r, uint32_t size = kPmlMaxDatagram) {
    Bytes b(size);
    int n = pmlEncode(&r, b.data(), size);
    if (n < 0) return {};
    b.resize(size_t(n));
    return b;
}

// Builds a request without a value. With command 0 it also serves as a quick source of an
// identifier array for snmpFillAccessSetRequest.
PmlRequest request(uint8_t command, std::vector<uint32_t> oid) {
    PmlRequest r;
    r.command = command;
    memcpy(r.oid, oid.data(), oid.size() * 4);
    r.oidLength = uint32_t(oid.size());
    return r;
}

// A request is the command byte, a zero, the identifier's length in encoded bytes, then its
// sub-identifiers. Up to 127 a sub-identifier is a single byte; above that comes 0x80 plus a byte
// count, then the value with its high byte first. So 200 becomes 0x81 0xc8, and the length byte
// says 2 for one sub-identifier.
TEST(PmlCodec, RequestsEncodeToTheirBytes) {
    uint32_t three = 3;
    const char text[] = "ab";
    struct Row {
        const char* name;
        PmlRequest r;
        Bytes bytes;
    } rows[] = {
        {"get", request(kPmlGet, {1, 1, 3, 2}), {0x00, 0x00, 0x04, 1, 1, 3, 2}},
        {"get next", request(kPmlGetNext, {2}), {0x01, 0x00, 0x01, 2}},
        {"200 in two bytes", request(kPmlGet, {200}), {0x00, 0x00, 0x02, 0x81, 0xc8}},
        {"0x10000 in four", request(kPmlGet, {0x10000}), {0x00, 0x00, 0x04, 0x83, 0x01, 0x00, 0x00}},
        {"127 in one", request(kPmlGet, {127}), {0x00, 0x00, 0x01, 0x7f}},
        {"largest", request(kPmlGet, {0xffffffff}), {0x00, 0x00, 0x05, 0x84, 0xff, 0xff, 0xff, 0xff}},
        {"trap register", request(kPmlTrapRegister, {1, 1, 2, 10}), {0x05, 0x00, 0x04, 1, 1, 2, 10}},
    };
    for (auto& row : rows) EXPECT_EQ(encode(row.r), row.bytes) << row.name;

    PmlRequest set;
    // The temporary request ends with this statement, so the encode below depends on the
    // identifier having been copied. The integer is handed over in host order and must leave high
    // byte first, after its type and length: 0x08 0x04 0 0 0 3.
    snmpFillAccessSetRequest(&set, request(0, {1, 6, 1}).oid, 3, kPmlTypeSigned,
                             reinterpret_cast<uint8_t*>(&three), 4, 0, 0);
    EXPECT_EQ(encode(set), (Bytes{0x04, 0x00, 0x03, 1, 6, 1, 0x08, 0x04, 0, 0, 0, 3}));
    snmpFillAccessSetRequest(&set, request(0, {1, 7}).oid, 2, kPmlTypeString,
                             reinterpret_cast<const uint8_t*>(text), 2, 0, 0);
    EXPECT_EQ(encode(set), (Bytes{0x04, 0x00, 0x02, 1, 7, 0x10, 0x02, 'a', 'b'}));
    // A value type that carries nothing is sent without a value.
    snmpFillAccessSetRequest(&set, request(0, {1, 7}).oid, 2, 0x30, nullptr, 9, 0, 0);
    EXPECT_EQ(set.value, nullptr);
    // The length of 9 passed in is dropped together with the value.
    EXPECT_EQ(set.valueLength, 0u);
}

TEST(PmlCodec, EncoderRefusals) {
    // Cleared so that the code checked below can only come from this call.
    errno = 0;
    EXPECT_TRUE(encode(request(2, {1})).empty()) << "command 2";
    EXPECT_EQ(errno, kPmlFailed);
    std::vector<uint32_t> long_oid(65, 1);
    EXPECT_TRUE(encode(request(kPmlGet, long_oid)).empty()) << "65 sub-identifiers";
    EXPECT_TRUE(encode(request(kPmlGet, {1, 2, 3}), 2).empty()) << "buffer below 3 bytes";
    // Room for the identifier is counted at five bytes each.
    EXPECT_TRUE(encode(request(kPmlGet, {1, 2, 3}), 17).empty());
    // Three leading bytes plus 3 * 5 make 18, the least size accepted, although {1, 2, 3} encodes
    // to just 6 bytes.
    EXPECT_FALSE(encode(request(kPmlGet, {1, 2, 3}), 18).empty());
    std::vector<uint8_t> big(1100, 'x');
    PmlRequest set;
    snmpFillAccessSetRequest(&set, request(0, {1}).oid, 1, kPmlTypeBinary, big.data(), 1100, 0, 0);
    EXPECT_TRUE(encode(set).empty()) << "a value longer than an element";
}

// A reply is the request's command with the top bit set, an outcome byte, then elements of type,
// length and data. Outcome 0 needs an object after it, while an error outcome may stand alone, and
// 0x81 ends decoding even when bytes follow.
TEST(PmlCodec, RepliesDecode) {
    uint8_t value[kPmlValueBuffer];
    struct Row {
        const char* name;
        Bytes bytes;
        int result;
        // The reply's second byte, which the decoder hands back in the port field.
        uint8_t outcome;
        // Empty when the reply yields no object; type and value are then not compared.
        std::vector<uint32_t> oid;
        uint8_t type;
        // Integers widen to four bytes, written here low byte first: signed 0xff fills all four
        // with 0xff, enum 0xff is padded with zeros, and the enum bytes 01 02 become 02 01 00 00.
        // An identifier value takes four bytes for each sub-identifier.
        Bytes value;   // host order for integers
    } rows[] = {
        {"two bytes with outcome 0", {0x80, 0x00}, -1, 0, {}, 0, {}},
        {"unknown object alone", {0x80, 0x83}, 0, 0x83, {}, 0, {}},
        {"too big ends at once", {0x80, 0x81, 0x00, 0x01, 0x05}, 0, 0x81, {}, 0, {}},
        {"bad reply command", {0x82, 0x00, 0x00, 0x01, 0x05}, -1, 0, {}, 0, {}},
        {"signed byte 0xff", {0x80, 0x00, 0x00, 0x01, 0x05, 0x08, 0x01, 0xff}, 0, 0, {5}, 0x08, {0xff, 0xff, 0xff, 0xff}},
        {"enum byte 0xff", {0x80, 0x00, 0x00, 0x01, 0x05, 0x04, 0x01, 0xff}, 0, 0, {5}, 0x04, {0xff, 0, 0, 0}},
        {"two-byte enum", {0x80, 0x00, 0x00, 0x01, 0x05, 0x04, 0x02, 0x01, 0x02}, 0, 0, {5}, 0x04, {0x02, 0x01, 0, 0}},
        {"error element skipped", {0x80, 0x00, 0x18, 0x01, 0x07, 0x00, 0x01, 0x05, 0x10, 0x01, 'z'}, 0, 0, {5}, 0x10, {'z'}},
        {"identifier value", {0x81, 0x00, 0x00, 0x02, 0x81, 0xc8, 0x00, 0x02, 0x01, 0x7f}, 0, 0, {200}, 0x00, {1, 0, 0, 0, 0x7f, 0, 0, 0}},
        {"empty value of any type", {0x80, 0x00, 0x00, 0x01, 0x05, 0x30, 0x00}, 0, 0, {5}, 0x30, {}},
        {"invalid prefix 0x85", {0x80, 0x00, 0x00, 0x02, 0x85, 0x01}, -1, 0, {}, 0, {}},
        {"bytes left over", {0x80, 0x00, 0x00, 0x01, 0x05, 0x04, 0x01, 0x01, 0x99}, -1, 0, {}, 0, {}},
        {"integer of five bytes", {0x80, 0x00, 0x00, 0x01, 0x05, 0x04, 0x05, 1, 2, 3, 4, 5}, -1, 0, {}, 0, {}},
        {"unknown value type", {0x80, 0x00, 0x00, 0x01, 0x05, 0x30, 0x01, 0x00}, -1, 0, {}, 0, {}},
    };
    for (auto& row : rows) {
        PmlRequest reply;
        // The decoder writes the value into the caller's buffer, so the pointer must be set before
        // the call.
        reply.value = value;
        int rc = pmlDecode(row.bytes.data(), uint32_t(row.bytes.size()), &reply);
        EXPECT_EQ(rc, row.result) << row.name;
        // For a refused reply the return code is the whole check; the row's other columns are not
        // read.
        if (rc != 0) continue;
        EXPECT_EQ(reply.port, row.outcome) << row.name;
        EXPECT_EQ(std::vector<uint32_t>(reply.oid, reply.oid + reply.oidLength), row.oid) << row.name;
        if (row.oid.empty()) continue;
        EXPECT_EQ(reply.type, row.type) << row.name;
        // For an identifier valueLength counts sub-identifiers; for the other types it counts
        // bytes.
        uint32_t bytes = reply.type == kPmlTypeOid ? reply.valueLength * 4 : reply.valueLength;
        EXPECT_EQ(Bytes(value, value + bytes), row.value) << row.name;
    }
}

// Each call takes one object out of the trap. The timeout field carries the offset at which the
// next call resumes, so the same request and the whole datagram must be passed again until it
// returns to 0.
TEST(PmlCodec, TrapsDecodeObjectByObject) {
    uint8_t value[kPmlValueBuffer];
    // Two objects, then a trap that starts with a discarded entry.
    Bytes two{0x07, 0x00, 0x02, 1, 1, 0x04, 0x01, 0x02, 0x00, 0x02, 1, 3, 0x08, 0x01, 0xfe};
    PmlRequest r;
    r.value = value;
    ASSERT_EQ(pmlTrapRequestDecode(two.data(), uint32_t(two.size()), &r), 0);
    EXPECT_EQ(std::vector<uint32_t>(r.oid, r.oid + r.oidLength), (std::vector<uint32_t>{1, 1}));
    // One command byte, four of identifier element and three of value element put the second
    // object at offset 8.
    EXPECT_EQ(r.timeout, 8u);
    ASSERT_EQ(pmlTrapRequestDecode(two.data(), uint32_t(two.size()), &r), 0);
    EXPECT_EQ(std::vector<uint32_t>(r.oid, r.oid + r.oidLength), (std::vector<uint32_t>{1, 3}));
    int32_t v;
    memcpy(&v, value, 4);
    // The single byte 0xfe is sign-extended to four bytes.
    EXPECT_EQ(v, -2);
    // The datagram is used up, so the field goes back to 0 and not to its length, 15.
    EXPECT_EQ(r.timeout, 0u);

    // The entry opened by 0x18 and closed by 0x1c is not passed over silently: it takes a call of
    // its own, which succeeds with the error type. The next object starts at 1 + 3 + 3 + 2 = 9.
    Bytes discarded{0x07, 0x18, 0x01, 0x05, 0x04, 0x01, 0x02, 0x1c, 0x00, 0x00, 0x02, 1, 1, 0x04, 0x01, 0x07};
    PmlRequest d;
    d.value = value;
    ASSERT_EQ(pmlTrapRequestDecode(discarded.data(), uint32_t(discarded.size()), &d), 0);
    EXPECT_EQ(d.type, kPmlTypeError);
    EXPECT_EQ(d.timeout, 9u);
    ASSERT_EQ(pmlTrapRequestDecode(discarded.data(), uint32_t(discarded.size()), &d), 0);
    EXPECT_EQ(d.oidLength, 2u);
    EXPECT_EQ(value[0], 7);
    EXPECT_EQ(d.timeout, 0u);

    // The datagram stops after an element's type byte, before its length.
    Bytes short_trap{0x07, 0x00};
    PmlRequest s;
    s.value = value;
    EXPECT_EQ(pmlTrapRequestDecode(short_trap.data(), 2, &s), -1);
    // The identifier element is well formed, but 0x05 is the trap register command, not the trap
    // command 0x07.
    Bytes wrong{0x05, 0x00, 0x01, 0x01};
    EXPECT_EQ(pmlTrapRequestDecode(wrong.data(), 4, &s), -1);
}

// The printer's agent and the card's codec were written apart: they must agree.
TEST(PmlCodec, PrinterAgentAndCardAgree) {
    printer::PmlAgent agent;
    std::string error;
    ASSERT_TRUE(agent.load(printer::builtinPmlObjects(), &error)) << error;
    uint8_t value[kPmlValueBuffer];
    // Each object takes a full round trip: the card encodes the get, the agent answers it, and the
    // card decodes the answer. The type must match the agent's own record; the value itself is not
    // compared.
    for (const auto& [oid, object] : agent.dump({})) {
        PmlRequest r = request(kPmlGet, std::vector<uint32_t>(oid.begin(), oid.end()));
        Bytes answer = agent.answer(encode(r), kPmlMaxDatagram);
        PmlRequest reply;
        reply.value = value;
        ASSERT_EQ(pmlDecode(answer.data(), uint32_t(answer.size()), &reply), 0) << printer::oidText(oid);
        EXPECT_EQ(reply.port, kPmlOk);
        EXPECT_EQ(reply.type, object.type) << printer::oidText(oid);
    }
    // An object the agent does not have still gets a reply that decodes with 0. The refusal shows
    // in the outcome, so callers must look at port as well as the return code.
    PmlRequest unknown = request(kPmlGet, {9, 9});
    Bytes answer = agent.answer(encode(unknown), kPmlMaxDatagram);
    PmlRequest reply;
    reply.value = value;
    ASSERT_EQ(pmlDecode(answer.data(), uint32_t(answer.size()), &reply), 0);
    EXPECT_EQ(reply.port, kPmlUnknownObject);
}

}  // namespace
}  // namespace printerlink
