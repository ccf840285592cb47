// Host names of the trap destinations (cKeyTrapFQDNTable: three rows of an IPv4 destination
// of the trap destination table and its name) with their MIB object trapFQDNTable
// (vendorEnterpriseArc.2.13.1.7, instance C.a.b.c.d: C 1 the address, 2 the name), and the
// name resolution of both destination tables when sending.
#include <cstring>
#include <mutex>

#include "config/dm/dm.h"
#include "config/keys/ipv6_keys.h"
#include "platform/ezj/ezj.h"
#include "snmp/base/agent_shared.h"
#include "snmp/traps/trap_private.h"
#include "stack/sockets/dns_resolver.h"
#include "stack/sockets/sockets.h"

namespace {

// A row is a 4-byte IPv4 address followed by a 256-byte name field, so row 1 starts at byte 260
// and its name at byte 264. An address of 0 marks a free row.
constexpr int kFqdnRows = 3, kFqdnRowSize = 260, kFqdnName = 4, kFqdnNameRoom = 256;
constexpr OIDC_T kFqdnLeaf = 7;
// The family numbers resolvLookup is called with. The rest of the code speaks of 4 and 6, and
// trapResolve translates.
constexpr int kFamilyV4 = 2, kFamilyV6 = 28;

// fqdnTest holds this lock from its copy of the table to the store, so two changes at once cannot
// undo each other. Readers work on their own copy without it.
std::mutex& fqdnLock() {
    static std::mutex m;
    return m;
}

// A failed read yields a zeroed table, which callers see as three free rows. The buffer must hold
// all 780 bytes.
void fqdnCopy(uint8_t* out) {
    if (dmGetStruct(cKeyTrapFQDNTable, out, kFqdnRows * kFqdnRowSize, 0) < 0)
        std::memset(out, 0, kFqdnRows * kFqdnRowSize);
}

// The count is worked out afresh from the rows just written, so it needs no adjusting when a row
// is added or cleared. A failed table write returns before the count is touched.
int fqdnStore(const uint8_t* table) {
    if (dmSetStruct(cKeyTrapFQDNTable, table, kFqdnRows * kFqdnRowSize, 0) < 0) return -1;
    uint32_t used = 0;
    for (int r = 0; r < kFqdnRows; ++r) {
        const uint8_t* row = table + kFqdnRowSize * r;
        uint32_t a;
        std::memcpy(&a, row, 4);
        used += a != 0 || row[kFqdnName] != 0;
    }
    dmSetUint32(cKeyTrapFQDNNum, used, 0);
    return 0;
}

uint32_t rowAddress(const uint8_t* row) {
    uint32_t a;
    // Copied bytewise because a row pointer need not be aligned for a uint32_t. The value stays in
    // network order, as instanceAddress and rowOf expect.
    std::memcpy(&a, row, 4);
    return a;
}

std::string rowName(const uint8_t* row) {
    // The length is capped at 255, so a field without a closing zero still ends inside its row.
    return std::string(reinterpret_cast<const char*>(row + kFqdnName), strnlen(reinterpret_cast<const char*>(row + kFqdnName), kFqdnNameRoom - 1));
}

// The row of an address (network order), or -1.
int rowOf(const uint8_t* table, uint32_t address) {
    // The test for 0 keeps a lookup of the zero address from matching a free row.
    for (int r = 0; r < kFqdnRows; ++r)
        if (address != 0 && rowAddress(table + kFqdnRowSize * r) == address) return r;
    return -1;
}

// An address instance a.b.c.d (each 0 to 255) in network order.
bool instanceAddress(int count, const OIDC_T* arcs, uint32_t* address) {
    if (count != 4) return false;
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) {
        // The range is checked before the narrowing: an arc of 256 would otherwise become 0 and
        // select another address.
        if (arcs[i] > 255) return false;
        b[i] = uint8_t(arcs[i]);
    }
    std::memcpy(address, b, 4);
    return true;
}

// The first rows of the trap destination table while they are IPv4 rows with an address.
bool ipAddrInTrapDestTable(uint32_t address) {
    uint8_t table[kTrapRows * kTrapRowSize];
    trapDestTableCopy(table);
    for (int r = 0; r < kTrapRows; ++r) {
        const uint8_t* row = table + kTrapRowSize * r;
        uint32_t a;
        std::memcpy(&a, row + kTrapAddr, 4);
        // The search ends at the first gap: with A in row 0, nothing in row 1 and B in row 2, B is
        // not found.
        if (row[kTrapKind] != 1 || a == 0) return false;
        if (a == address) return true;
    }
    return false;
}

void answer(SNMP_PKT_S* pkt, VB_S* vb, const uint8_t* row, OIDC_T column) {
    if (column == 1) return getproc_got_ip_address(pkt, vb, rowAddress(row));
    const std::string name = rowName(row);
    // The text is copied because the local string is gone after the return. An empty name still
    // asks for one byte, so a null result can only mean that the allocation failed.
    auto* copy = static_cast<uint8_t*>(snmpdMemoryAlloc(name.empty() ? 1 : name.size()));
    if (!copy) return getproc_error(pkt, vb, GEN_ERR);
    std::memcpy(copy, name.data(), name.size());
    getproc_got_string(pkt, vb, uint32_t(name.size()), copy, true, VT_STRING);
}

void fqdnGet(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    uint32_t address;
    // The instance has five arcs, the column and four address bytes. The count is tested first so
    // that no arc is read that was not given.
    if (tcount != 5 || tlist[0] < 1 || tlist[0] > 2 || !instanceAddress(4, tlist + 1, &address))
        return getproc_nosuchins(pkt, vb);
    uint8_t table[kFqdnRows * kFqdnRowSize];
    fqdnCopy(table);
    const int r = rowOf(table, address);
    if (r < 0) return getproc_nosuchins(pkt, vb);
    answer(pkt, vb, table + kFqdnRowSize * r, tlist[0]);
}

// Column by column, the rows in the order of their addresses.
void fqdnNext(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    uint8_t table[kFqdnRows * kFqdnRowSize];
    fqdnCopy(table);
    OBJ_ID after{};
    after.num_components = tcount;
    std::memcpy(after.component, tlist, sizeof(OIDC_T) * size_t(tcount));
    // The column is the first arc, so every instance of column 1 sorts before column 2 and the
    // first column with a candidate holds the answer. Rows are stored in no address order, hence
    // the scan for the smallest.
    for (OIDC_T column = 1; column <= 2; ++column) {
        OBJ_ID best{};
        int bestRow = -1;
        for (int r = 0; r < kFqdnRows; ++r) {
            const uint8_t* row = table + kFqdnRowSize * r;
            if (rowAddress(row) == 0) continue;
            OIDC_T arcs[5] = {column, row[0], row[1], row[2], row[3]};
            OBJ_ID here{};
            build_object_id(&here, 5, arcs);
            // An equal instance is skipped too; otherwise a walk that passes back the last answer
            // would get it again.
            if (oidCompare(&here, &after) <= 0) continue;
            if (bestRow < 0 || oidCompare(&here, &best) < 0) best = here, bestRow = r;
        }
        if (bestRow >= 0) {
            nextproc_next_instance(pkt, vb, best.num_components, best.component);
            return answer(pkt, vb, table + kFqdnRowSize * bestRow, column);
        }
    }
    nextproc_no_next(pkt, vb);
}

// A name for an IPv4 destination: an empty one clears its row, another replaces the row's
// name or takes a free row when the address is a destination and has no row yet.
void fqdnTest(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    uint32_t address;
    // Only column 2 can be written; the address in column 1 comes from the instance when a row is
    // created.
    if (tcount != 5 || tlist[0] != 2 || !instanceAddress(4, tlist + 1, &address))
        return testproc_error(pkt, vb, NO_SUCH_NAME);
    if (vb->vb_data_flags_n != VT_STRING) return testproc_error(pkt, vb, BAD_VALUE);
    const size_t length = vb->v_string.len;
    std::lock_guard<std::mutex> hold(fqdnLock());
    uint8_t table[kFqdnRows * kFqdnRowSize];
    fqdnCopy(table);
    int r = rowOf(table, address);
    if (length == 0) {
        if (r < 0) return testproc_error(pkt, vb, NO_SUCH_NAME);
        // The address is wiped along with the name, which frees the row for another destination.
        std::memset(table + kFqdnRowSize * r, 0, kFqdnRowSize);
    } else {
        if (length > kFqdnNameRoom - 1) return testproc_error(pkt, vb, BAD_VALUE);
        // Only a new row needs its address in the destination table. An existing row can be
        // renamed without that check.
        if (r < 0) {
            if (!ipAddrInTrapDestTable(address)) return testproc_error(pkt, vb, BAD_VALUE);
            for (int i = 0; i < kFqdnRows && r < 0; ++i)
                if (rowAddress(table + kFqdnRowSize * i) == 0) r = i;
            if (r < 0) return testproc_error(pkt, vb, BAD_VALUE);
            std::memcpy(table + kFqdnRowSize * r, &address, 4);
        }
        uint8_t* name = table + kFqdnRowSize * r + kFqdnName;
        // The field is cleared first: a 3-byte name over a 10-byte one would otherwise keep 7 old
        // bytes at its end.
        std::memset(name, 0, kFqdnNameRoom);
        std::memcpy(name, vb->v_string.start, length);
    }
    if (fqdnStore(table) < 0) return testproc_error(pkt, vb, GEN_ERR);
    testproc_good(pkt, vb);
}

// Nothing is left to do here, since fqdnTest has already stored the change.
void fqdnSet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { setproc_good(pkt, vb); }

bool dnsServerConfigured() {
    for (uint32_t key : {cKeyTcpPrimaryDns, cKeyTcpSecondaryDns}) {
        uint32_t a = 0;
        if (dmGetIpAddr(key, &a, 0) >= 0 && a != 0) return true;
    }
    uint8_t v6[32] = {};
    if (dmGetStruct(cKeyIpv6DnsServers, v6, sizeof v6, 0) < 0) return false;
    for (uint8_t b : v6)
        if (b) return true;
    return false;
}

}  // namespace

bool trapResolve(const char* name, int family, uint16_t port, std::vector<TrapAddress>* out) {
    uint8_t a[16];
    // The buffer is read only after a successful lookup; on failure the list stays as it was.
    if (resolvLookup(name, family == 6 ? kFamilyV6 : kFamilyV4, a, nullptr) != 0) return false;
    uint32_t v4;
    std::memcpy(&v4, a, 4);
    out->push_back(family == 6 ? trapIpv6Address(a, port) : trapIpv4Address(v4, port));
    return true;
}

// Pass 0 asks for IPv4, any other pass for IPv6. The list is empty when the address has no row,
// the name is empty or the lookup fails.
std::vector<TrapAddress> trapFqdnAddresses(uint32_t destination, uint16_t port, int pass) {
    std::vector<TrapAddress> out;
    uint8_t table[kFqdnRows * kFqdnRowSize];
    fqdnCopy(table);
    const int r = rowOf(table, destination);
    if (r < 0) return out;
    const std::string name = rowName(table + kFqdnRowSize * r);
    if (!name.empty()) trapResolve(name.c_str(), pass == 0 ? 4 : 6, port, &out);
    return out;
}

// The error is written only when the list comes back empty, so callers must check the list first.
// 80 means no DNS server is set, 81 that the name was not resolved, 82 that only the family not
// asked for has an address.
std::vector<TrapAddress> trapInetNameAddresses(const char* name, uint16_t port, int* error) {
    std::vector<TrapAddress> out;
    if (!dnsServerConfigured()) {
        *error = 80;
        return out;
    }
    // The flush must precede the lookups, or they could still be answered from the cache.
    if (dmGetUint32D(cKeyInetTrapDestUseDNSCache, 1, 0) == 0) dnsCacheFlush(name, 0, 0);
    const uint32_t resolution = dmGetUint32D(cKeyInetTrapDestFQDNResolution, 10, 0);
    // 1 selects IPv4, 2 IPv6 and 10 both. IPv4 is added first, so it is the one kept when the list
    // is cut to a single address below.
    if (resolution == 1 || resolution == 10) trapResolve(name, 4, port, &out);
    if (resolution == 2 || resolution == 10) trapResolve(name, 6, port, &out);
    if (out.empty()) {
        // The other family only tells which error it is.
        std::vector<TrapAddress> other;
        const bool elsewhere = resolution != 10 && trapResolve(name, resolution == 1 ? 6 : 4, port, &other);
        *error = elsewhere ? 82 : 81;
        return out;
    }
    if (dmGetUint32D(cKeyInetTrapDestFQDNMultipleAddress, 1, 0) == 1) out.resize(1);
    return out;
}

int snmpMibTrapFqdnInit(void) {
    OIDC_T arcs[vendorEnterpriseArcLength + 4];
    std::memcpy(arcs, vendorEnterpriseArc, sizeof vendorEnterpriseArc);
    arcs[vendorEnterpriseArcLength] = 2;
    arcs[vendorEnterpriseArcLength + 1] = 13;
    arcs[vendorEnterpriseArcLength + 2] = 1;
    arcs[vendorEnterpriseArcLength + 3] = kFqdnLeaf;
    // The leaf gets type 0 because its columns differ in type; fqdnTest checks for a string
    // itself.
    MIBLEAF_S ml{0, READ_WRITE, fqdnTest, fqdnGet, fqdnSet, fqdnNext, nullptr};
    return snmpTreeAddLeaf(arcs, vendorEnterpriseArcLength + 4, &ml);
}
