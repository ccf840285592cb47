// The inet trap group (vendorEnterpriseArc.2.4.3.22.1): the count of active rows, the six-row
// table with its column rules and error values, the test trap and the notification settings.
// A change works on a copy of the table that is stored at once, refused values included (their
// error value stays in the row for the manager to read).
#include <cstring>
#include <mutex>

#include "config/dm/dm.h"
#include "snmp/base/agent_shared.h"
#include "snmp/traps/trap_private.h"
#include "stack/sockets/sockets.h"

namespace {

// tableTest holds this lock from copy to store, so that a concurrent change to another row or
// column is not overwritten by an older copy.
std::mutex& inetLock() {
    static std::mutex m;
    return m;
}

// These are the column arcs of a table instance. validInstance and tableNext rely on them running
// without gaps from kColIndex to kColError.
enum Column : OIDC_T {
    kColIndex = 1, kColStatus = 2, kColAddrType = 3, kColAddress = 4, kColPort = 5,
    kColCommunity = 6, kColVersion = 7, kColStyle = 8, kColPmlOids = 9, kColError = 10,
};

bool isIpv4Literal(const char* t) {
    uint32_t a;
    return vx::inet_pton(vx::AF_INET, t, &a) == 1;
}
bool isIpv6Literal(const char* t) {
    uint8_t a[16];
    return vx::inet_pton(vx::AF_INET6, t, a) == 1;
}
// Labels hold 1 to 63 letters, digits or hyphens, and the whole name at most 253 characters. Both
// "a..b" and a name with a closing dot fail, because a label may not be empty. A dotted IPv4
// literal passes, so callers that must tell the two apart test for literals as well.
bool isDomainName(const char* t) {
    size_t n = std::strlen(t);
    if (n == 0 || n > 253) return false;
    size_t label = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = t[i];
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok || ++label > 63) return false;
    }
    return label > 0;
}
bool isInetAddressValid(const char* t) { return isIpv4Literal(t) || isIpv6Literal(t) || isDomainName(t); }

std::string addressOf(const uint8_t* row) {
    char text[kInetAddressRoom];
    std::memcpy(text, row + kInetAddress, sizeof text);
    // Forces an end to the text even when the stored field is filled to its last byte.
    text[sizeof text - 1] = 0;
    return text;
}

// 0 or the error code: the address must fit the type and no other active row may have the same
// address and port (the row being changed is not compared with itself).
int validateInetTrapRow(const uint8_t* table, int self, const std::string& address, uint16_t port,
                        uint8_t type) {
    if (address.empty()) return 12;
    // Type 1 takes an IPv4 literal, 2 an IPv6 literal and 16 a domain name. Type 16 excludes
    // literals explicitly because isDomainName alone would accept an IPv4 one.
    bool fits = (type == 1 && isIpv4Literal(address.c_str())) ||
                (type == 2 && isIpv6Literal(address.c_str())) ||
                (type == 16 && !isIpv4Literal(address.c_str()) && !isIpv6Literal(address.c_str()) &&
                 isDomainName(address.c_str()));
    if (!fits) return 51;
    for (int r = 0; r < kInetRows; ++r) {
        const uint8_t* other = table + kInetRowSize * r;
        // Rows that are not active may hold duplicates; the clash is found when one of them is
        // activated. The same address on another port is no clash.
        if (r == self || other[kInetStatus] != 1) continue;
        if (addressOf(other) == address && trapRowU16(other, kInetPort) == port) return 52;
    }
    return 0;
}

// The column rule on the copy: 0, or the error code the row keeps.
int applyColumn(uint8_t* table, int r, OIDC_T column, const VB_S* vb) {
    uint8_t* row = table + kInetRowSize * r;
    // The number is meaningful only for VT_NUMBER and the string is empty for other types, so each
    // case tests the type before it uses the value.
    bool number = vb->vb_data_flags_n == VT_NUMBER;
    bool text = vb->vb_data_flags_n == VT_STRING;
    int32_t v = vb->value_u.v_number;
    std::string s = text ? std::string(reinterpret_cast<const char*>(vb->v_string.start), vb->v_string.len) : "";
    switch (column) {
        case kColStatus: {
            if (!number) return 10;
            if (v == 1) {
                // Activation checks the row as it stands, so address, type and port have to be in
                // place before status 1 is written. On an error the old status stays.
                int e = validateInetTrapRow(table, r, addressOf(row), trapRowU16(row, kInetPort), row[kInetAddrType]);
                if (e) return e;
            } else if (v == 6) {
                // 6 is a command rather than a state: the row goes to inetaddDefaults, and the
                // return skips the assignment that would store the 6.
                inetaddDefaults(row);
                return 0;
            } else if (v != 2) {
                return 10;
            }
            row[kInetStatus] = static_cast<uint8_t>(v);
            return 0;
        }
        case kColAddrType:
            if (!number || (v != 1 && v != 2 && v != 16)) return 11;
            row[kInetAddrType] = static_cast<uint8_t>(v);
            return 0;
        case kColAddress: {
            // A zero byte inside the string is refused because the validators stop at it: "host",
            // a zero and more text would pass as "host".
            if (!text || s.size() > 255 || s.find('\0') != std::string::npos || !isInetAddressValid(s.c_str()))
                return 12;
            // An active row must stay valid, so the new address is checked before it is written.
            // On a clash the old address stays but the row drops to status 3, and tableTest stores
            // that although the request is refused. Other rows are checked on activation.
            if (row[kInetStatus] == 1) {
                int e = validateInetTrapRow(table, r, s, trapRowU16(row, kInetPort), row[kInetAddrType]);
                if (e) {
                    row[kInetStatus] = 3;
                    return e;
                }
            }
            std::memset(row + kInetAddress, 0, kInetAddressRoom);
            std::memcpy(row + kInetAddress, s.data(), s.size());
            return 0;
        }
        case kColPort:
            // The range is tested before the cast to 16 bits, where 65536 would turn into 0.
            if (!number || v < 1 || v > 65535) return 13;
            if (row[kInetStatus] == 1) {
                // Same rule as for the address: a port that clashes with another active row leaves
                // the old port in place and sets status 3.
                int e = validateInetTrapRow(table, r, addressOf(row), static_cast<uint16_t>(v), row[kInetAddrType]);
                if (e) {
                    row[kInetStatus] = 3;
                    return e;
                }
            }
            trapRowPutU16(row, kInetPort, static_cast<uint16_t>(v));
            return 0;
        case kColCommunity: {
            char name[kSnmpCommunitySize] = {};
            if (!text || s.size() > 32) return 14;
            std::memcpy(name, s.data(), s.size());
            // The name is validated before the row is touched, so a refused one leaves the old
            // community as it was.
            if (snmpCommunityNameValidate(cKeySnmpGetCommunity, name) < 0) return 14;
            std::memset(row + kInetCommunity, 0, kInetCommunityRoom);
            std::memcpy(row + kInetCommunity, s.data(), s.size());
            return 0;
        }
        case kColVersion:
            if (!number || (v != 0 && v != 1 && v != 3)) return 15;
            row[kInetVersion] = static_cast<uint8_t>(v);
            return 0;
        case kColStyle:
            if (!number || v < 1 || v > 3) return 16;
            row[kInetStyle] = static_cast<uint8_t>(v);
            return 0;
        // This is kColPmlOids: tableTest has already refused the index and error columns and
        // anything outside the table. The text is stored as given, one byte short of the field at
        // most so that a zero ends it.
        default:
            if (!text || s.size() >= kInetPmlOidsRoom) return 17;
            std::memset(row + kInetPmlOids, 0, kInetPmlOidsRoom);
            std::memcpy(row + kInetPmlOids, s.data(), s.size());
            return 0;
    }
}

void answerColumn(SNMP_PKT_S* pkt, VB_S* vb, const uint8_t* row, int r, OIDC_T column) {
    // The text is copied out because the row lies in the caller's local table. One byte is
    // requested for an empty text, so null means only a failed allocation.
    auto text = [&](int at, int room) {
        size_t n = strnlen(reinterpret_cast<const char*>(row + at), static_cast<size_t>(room));
        auto* copy = static_cast<uint8_t*>(snmpdMemoryAlloc(n ? n : 1));
        if (!copy) return getproc_error(pkt, vb, GEN_ERR);
        std::memcpy(copy, row + at, n);
        getproc_got_string(pkt, vb, static_cast<uint32_t>(n), copy, true, VT_STRING);
    };
    switch (column) {
        // The index is not stored in the row; it is the row's position counted from 1.
        case kColIndex: return getproc_got_int32(pkt, vb, r + 1);
        case kColStatus: return getproc_got_int32(pkt, vb, row[kInetStatus]);
        case kColAddrType: return getproc_got_int32(pkt, vb, row[kInetAddrType]);
        case kColAddress: return text(kInetAddress, kInetAddressRoom - 1);
        case kColPort: return getproc_got_int32(pkt, vb, trapRowU16(row, kInetPort));
        case kColCommunity: return text(kInetCommunity, kInetCommunityRoom - 1);
        case kColVersion: return getproc_got_int32(pkt, vb, row[kInetVersion]);
        case kColStyle: return getproc_got_int32(pkt, vb, row[kInetStyle]);
        case kColPmlOids: return text(kInetPmlOids, kInetPmlOidsRoom - 1);
        default: return getproc_got_int32(pkt, vb, trapRowU16(row, kInetError));
    }
}

bool validInstance(int tcount, const OIDC_T* tlist) {
    // An instance is 1, column, row: 1.5.2 is the port of the second row. The count comes first so
    // the arcs are read only when all three are there.
    return tcount == 3 && tlist[0] == 1 && tlist[1] >= kColIndex && tlist[1] <= kColError &&
           tlist[2] >= 1 && tlist[2] <= kInetRows;
}

void tableGet(SNMP_PKT_S* pkt, VB_S* vb, int tcount, const OIDC_T* tlist) {
    if (!validInstance(tcount, tlist)) return getproc_nosuchins(pkt, vb);
    uint8_t table[kInetRows * kInetRowSize];
    inetTrapDestTableCopy(table);
    int r = static_cast<int>(tlist[2]) - 1;
    answerColumn(pkt, vb, table + kInetRowSize * r, r, tlist[1]);
}

void tableNext(SNMP_PKT_S* pkt, VB_S* vb, int tcount, const OIDC_T* tlist) {
    OBJ_ID after{};
    after.num_components = tcount;
    std::memcpy(after.component, tlist, sizeof(OIDC_T) * tcount);
    // All six rows exist in every column, active or not, so the successor follows from the
    // numbering alone: after 1.2.6 comes 1.3.1, and after 1.10.6 the table ends. The table is read
    // only once the instance is found.
    for (OIDC_T column = kColIndex; column <= kColError; ++column) {
        for (OIDC_T r = 1; r <= kInetRows; ++r) {
            OIDC_T arcs[] = {1, column, r};
            OBJ_ID here{};
            build_object_id(&here, 3, arcs);
            if (oidCompare(&here, &after) <= 0) continue;
            uint8_t table[kInetRows * kInetRowSize];
            inetTrapDestTableCopy(table);
            nextproc_next_instance(pkt, vb, 3, arcs);
            return answerColumn(pkt, vb, table + kInetRowSize * (r - 1), static_cast<int>(r - 1), column);
        }
    }
    nextproc_no_next(pkt, vb);
}

void tableTest(SNMP_PKT_S* pkt, VB_S* vb, int tcount, const OIDC_T* tlist) {
    if (!validInstance(tcount, tlist) || tlist[1] == kColIndex || tlist[1] == kColError)
        return testproc_error(pkt, vb, INCONSISTENT_NAME);
    std::lock_guard<std::mutex> hold(inetLock());
    uint8_t table[kInetRows * kInetRowSize];
    inetTrapDestTableCopy(table);
    int r = static_cast<int>(tlist[2]) - 1;
    int error = applyColumn(table, r, tlist[1], vb);
    // Written on success as well, so a good value clears the error left by an earlier one. It has
    // to go in before the store, which also runs for a refused value; only then is the request
    // answered.
    trapRowPutU16(table + kInetRowSize * r, kInetError, static_cast<uint16_t>(error));
    if (inetTrapDestTableStore(table) < 0) return testproc_error(pkt, vb, GEN_ERR);
    if (error) return testproc_error(pkt, vb, WRONG_VALUE);
    testproc_good(pkt, vb);
}

// The limits are inclusive. The table, leaf 2, has no entry, so scalarOf returns null for it.
struct Scalar {
    OIDC_T leaf;
    uint32_t key;
    int32_t low, high;
};
// The count in leaf 1 has an empty range, 0 to -1, and inetTest refuses it anyway. The range 1 to
// 10 of leaf 7 is narrowed further there.
const Scalar kScalars[] = {
    {1, cKeyInetTrapDestNum, 0, -1},
    {3, cKeyInetTrapDestTest, INT32_MIN, INT32_MAX},
    {4, cKeyInetTrapDestTrapFilterDelay, 0, 65535},
    {5, cKeyInetTrapDestBaseTimeout, 0, 65535},
    {6, cKeyInetTrapDestTrapRetryNum, 0, 255},
    {7, cKeyInetTrapDestFQDNResolution, 1, 10},
    {8, cKeyInetTrapDestFQDNMultipleAddress, 1, 2},
    {9, cKeyInetTrapDestUseDNSCache, 0, 1},
};
const Scalar* scalarOf(OIDC_T leaf) {
    for (const auto& s : kScalars)
        if (s.leaf == leaf) return &s;
    return nullptr;
}

void inetGet(OIDC_T leaf, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (leaf == 2) return tableGet(pkt, vb, tcount, tlist);
    const Scalar* s = scalarOf(leaf);
    // Leaf 3 can be written but not read. The others answer only to the scalar instance 0.
    if (!s || leaf == 3 || tcount != 1 || tlist[0] != 0) return getproc_nosuchins(pkt, vb);
    getproc_got_int32(pkt, vb, static_cast<int32_t>(dmGetUint32D(s->key, 0, 0)));
}

void inetNext(OIDC_T leaf, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (leaf == 2) return tableNext(pkt, vb, tcount, tlist);
    const Scalar* s = scalarOf(leaf);
    // A scalar has the single instance 0, so only a request without instance arcs has a successor
    // here.
    if (!s || leaf == 3 || tcount != 0) return nextproc_no_next(pkt, vb);
    const OIDC_T zero = 0;
    nextproc_next_instance(pkt, vb, 1, &zero);
    getproc_got_int32(pkt, vb, static_cast<int32_t>(dmGetUint32D(s->key, 0, 0)));
}

void inetTest(OIDC_T leaf, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (leaf == 2) return tableTest(pkt, vb, tcount, tlist);
    const Scalar* s = scalarOf(leaf);
    if (!s || leaf == 1 || tcount != 1 || tlist[0] != 0) return testproc_error(pkt, vb, NO_SUCH_NAME);
    if (vb->vb_data_flags_n != VT_NUMBER) return testproc_error(pkt, vb, WRONG_TYPE);
    int32_t v = vb->value_u.v_number;
    bool ok = v >= s->low && v <= s->high;
    // Only 1, 2 and 10 are choices trapInetNameAddresses acts on; the range alone would let 3 to 9
    // through.
    if (s->key == cKeyInetTrapDestFQDNResolution) ok = v == 1 || v == 2 || v == 10;
    if (!ok) return testproc_error(pkt, vb, WRONG_VALUE);
    // The test trap value is written already in this step, and inetSet skips leaf 3 so that it is
    // not written twice. Other scalars are only checked here and wait for inetSet.
    if (leaf == 3 && dmSetUint32(s->key, static_cast<uint32_t>(v), 0) < 0)
        return testproc_error(pkt, vb, GEN_ERR);
    testproc_good(pkt, vb);
}

void inetSet(OIDC_T leaf, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    const Scalar* s = scalarOf(leaf);
    // Leaf 2 finds no scalar and falls through to the good answer, because tableTest has stored
    // its change.
    if (s && leaf != 1 && leaf != 3) {
        if (dmSetUint32(s->key, static_cast<uint32_t>(vb->value_u.v_number), 0) < 0)
            return setproc_error(pkt, vb, COMMIT_FAILED);
        // Entries recorded under the old delay are dropped: this sets a flag, and trapFilter
        // clears its list on a later call.
        if (s->key == cKeyInetTrapDestTrapFilterDelay) trapFilterReset();
    }
    setproc_good(pkt, vb);
}

}  // namespace

extern "C" int snmpMibInetTrapInit(void) {
    OIDC_T arcs[vendorEnterpriseArcLength + 6];
    std::memcpy(arcs, vendorEnterpriseArc, sizeof vendorEnterpriseArc);
    const OIDC_T group[] = {2, 4, 3, 22, 1};
    std::memcpy(arcs + vendorEnterpriseArcLength, group, sizeof group);
    int rc = 0;
    // All nine leaves share the same four handlers, which branch on the leaf number. Leaf 2 is
    // registered with type 0 because its columns mix numbers and text.
    for (OIDC_T leaf = 1; leaf <= 9; ++leaf) {
        uint8_t access = leaf == 1 ? READ_ACCESS : READ_WRITE;
        MIBLEAF_S ml{leaf == 2 ? uint8_t(0) : uint8_t(VT_NUMBER), access, inetTest, inetGet, inetSet, inetNext, nullptr};
        arcs[vendorEnterpriseArcLength + 5] = leaf;
        // A failure does not stop the loop, so the remaining leaves are still added. The result is
        // the OR of all return values: nonzero tells that something failed, not which leaf.
        rc |= snmpTreeAddLeaf(arcs, vendorEnterpriseArcLength + 6, &ml);
    }
    return rc;
}
