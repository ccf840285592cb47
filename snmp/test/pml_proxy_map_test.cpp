// The translation between the printer's SNMP subtrees and PML identifiers, and the PML types a
// set tries: tables of names as managers send them.
#include <gtest/gtest.h>

#include <vector>

#include "snmp/pml/pml_proxy.h"
#include "snmp/traps/trap_private.h"

namespace {

using Arcs = std::vector<uint32_t>;

Arcs vendor(std::initializer_list<uint32_t> tail) {
    Arcs a(vendorEnterpriseArc, vendorEnterpriseArc + vendorEnterpriseArcLength);
    a.insert(a.end(), tail);
    return a;
}

Arcs cat(Arcs a, std::initializer_list<uint32_t> tail) {
    a.insert(a.end(), tail);
    return a;
}

TEST(PmlProxyMap, SnmpNamesBecomePmlIdentifiers) {
    const Arcs printerMib = {1, 3, 6, 1, 2, 1, 43}, hostResources = {1, 3, 6, 1, 2, 1, 25};
    const Arcs pml = vendor({2, 3, 9, 4, 2}), scan = vendor({2, 3, 9, 5});
    struct Case {
        Arcs name;
        uint8_t command;
        int result;
        Arcs pmlId;
    } cases[] = {
        {cat(pml, {1, 1, 2, 0}), printerlink::kPmlGet, kFillOk, {1, 1, 2}},
        {cat(pml, {1, 1, 2}), printerlink::kPmlGet, kFillNotHere, {}},          // no final .0
        {cat(pml, {1, 1, 2}), printerlink::kPmlGetNext, kFillTryExact, {1, 1, 2}},
        {cat(pml, {2, 1, 0}), printerlink::kPmlGet, kFillNotHere, {}},          // not PML 1.x
        {pml, printerlink::kPmlGetNext, kFillOk, {1}},
        {cat(printerMib, {8, 2, 1, 13, 1, 1}), printerlink::kPmlSet, kFillOk, {2, 8, 2, 1, 13, 1, 1}},
        {cat(printerMib, {8, 2, 1, 13, 1, 0}), printerlink::kPmlGet, kFillNotHere, {}},
        {cat(printerMib, {8, 2, 1, 13, 1, 0}), printerlink::kPmlGetNext, kFillOk, {2, 8, 2, 1, 13, 1, 0}},
        {printerMib, printerlink::kPmlGetNext, kFillOk, {2}},
        {cat(hostResources, {2, 2, 0}), printerlink::kPmlGet, kFillOk, {3, 2, 2}},
        {cat(hostResources, {2, 2}), printerlink::kPmlGetNext, kFillTryExact, {3, 2, 2}},
        {cat(hostResources, {3, 2, 1, 6, 1}), printerlink::kPmlGet, kFillOk, {3, 3, 2, 1, 6, 1}},
        {cat(scan, {1, 4}), printerlink::kPmlGet, kFillOk, {4, 1, 4}},
    };
    for (const Case& c : cases) {
        const ProxyKind* kind = proxyKindOf(c.name.data(), int(c.name.size()));
        ASSERT_NE(kind, nullptr);
        uint32_t out[64];
        uint32_t n = 0;
        int r = pmlStripObjectIdAndAddToRequest(*kind, c.name.data(), int(c.name.size()), c.command, out, &n);
        EXPECT_EQ(r, c.result) << c.name.size();
        if (r == kFillOk || r == kFillTryExact) EXPECT_EQ(Arcs(out, out + n), c.pmlId);
    }
    Arcs other = {1, 3, 6, 1, 2, 1, 44, 1};
    EXPECT_EQ(proxyKindOf(other.data(), int(other.size())), nullptr);
}

TEST(PmlProxyMap, PmlIdentifiersBecomeSnmpNamesAndBack) {
    struct Case {
        Arcs pml;
        Arcs snmp;
    } cases[] = {
        {{1, 1, 2}, vendor({2, 3, 9, 4, 2, 1, 1, 2, 0})},
        {{2, 8, 2, 1, 13, 1, 1}, {1, 3, 6, 1, 2, 1, 43, 8, 2, 1, 13, 1, 1}},
        {{3, 2, 2}, {1, 3, 6, 1, 2, 1, 25, 2, 2, 0}},
        {{3, 3, 2, 1, 6, 1}, {1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 6, 1}},
        {{4, 1, 4}, vendor({2, 3, 9, 5, 1, 4})},
    };
    for (const Case& c : cases) {
        OIDC_T oid[MAX_OID_COUNT];
        std::copy(c.pml.begin(), c.pml.end(), oid);
        int n = pmlAddSnmpPrefix(oid, int(c.pml.size()), MAX_OID_COUNT);
        ASSERT_GT(n, 0);
        EXPECT_EQ(Arcs(oid, oid + n), c.snmp);
        // A trap identifier goes the other way.
        uint32_t back[16];
        uint32_t length = 0;
        ASSERT_EQ(proxyToPeripheralTrapId(back, &length, c.snmp.data(), int(c.snmp.size())), 0);
        EXPECT_EQ(Arcs(back, back + length), c.pml);
    }
    OIDC_T unknown[] = {9, 1};
    EXPECT_EQ(pmlAddSnmpPrefix(unknown, 2, MAX_OID_COUNT), -1);
    OIDC_T shortOne[] = {2};
    EXPECT_EQ(pmlAddSnmpPrefix(shortOne, 1, MAX_OID_COUNT), -1);
}

TEST(PmlProxyMap, SetsTryThePmlTypesInTurn) {
    auto sequence = [](uint8_t snmpType, std::vector<uint8_t> value) {
        std::vector<int> out;
        for (uint8_t t = guessPmlDataType(kNoGuessYet, snmpType, value.data(), uint32_t(value.size())); t != 0xff;
             t = guessPmlDataType(t, snmpType, value.data(), uint32_t(value.size())))
            out.push_back(t);
        return out;
    };
    EXPECT_EQ(sequence(VT_NUMBER, {}), (std::vector<int>{0x08, 0x04}));
    EXPECT_EQ(sequence(VT_STRING, {0x01, 0x15, 'A', 'B'}), (std::vector<int>{0x10, 0x20, 0x14, 0x0c}));
    EXPECT_EQ(sequence(VT_STRING, {0x01, 0x15, 'A'}), (std::vector<int>{0x10, 0x20, 0x14}));
    EXPECT_EQ(sequence(VT_STRING, {'a', 'b'}), (std::vector<int>{0x20, 0x14, 0x10}));
    EXPECT_EQ(sequence(VT_EMPTY, {}), (std::vector<int>{0x1c}));
    EXPECT_EQ(sequence(VT_OBJECT, {}), (std::vector<int>{0x00}));
    EXPECT_EQ(sequence(VT_COUNTER64, {}), (std::vector<int>{}));
}

TEST(PmlProxyMap, OutcomesAsSnmpErrors) {
    struct Case {
        uint8_t outcome, command;
        int error;
    } cases[] = {{0, 0x80, NO_ERROR}, {2, 0x84, NO_ERROR}, {0x89, 0x80, NO_ERROR}, {1, 0x81, NO_SUCH_NAME},
                 {3, 0x80, GEN_ERR},  {0x81, 0x80, TOO_BIG}, {0x83, 0x80, NO_SUCH_NAME},
                 {0x84, 0x84, NO_SUCH_NAME}, {0x84, 0x80, GEN_ERR}, {0x85, 0x84, BAD_VALUE},
                 {0x86, 0x81, NO_SUCH_NAME}, {0x88, 0x84, GEN_ERR}};
    for (const Case& c : cases) EXPECT_EQ(pmlToSnmpErrorCodeMap(c.outcome, c.command), c.error) << int(c.outcome);
}

}  // namespace
