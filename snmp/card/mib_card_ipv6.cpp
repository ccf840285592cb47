// The IPv6 leaves of the TCP/IP configuration group: the manual address with its state and
// prefix length and the two IPv6 name servers, written at SET outside the request's session and
// put back by UNDO when a later binding of the request fails; the table of the default routers;
// and the DNS suffix list, whose rows are staged in the request's session.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipv6_keys.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/ipv6/ipv6_info.h"
#include "snmp/mib2/mib2_tables.h"
#include "snmp/card/mib_card_leaf.h"
#include "stack/sockets/ifi_info.h"
#include "stack/sockets/sockets.h"

// The agent's unit tests run without the IPv6 manager, which owns the address table.
#pragma weak ipv6GetIPv6Info
#pragma weak ipv6SetManualAddress
#pragma weak ipv6GetIPv6RouterInfo

namespace {

using namespace cardmib;

constexpr uint8_t kManual = 4;
constexpr uint32_t kAddressTextMax = 47;  // a written address text is shorter
constexpr uint16_t kManualPrefix = 64;

uint32_t written(const VB_S* vb) { return static_cast<uint32_t>(vb->value_u.v_number); }

bool zero(const uint8_t* a) {
    static const uint8_t z[16] = {};
    return std::memcmp(a, z, 16) == 0;
}

// The first manual record of the manager's table; an empty record when there is none.
bool manualRecord(Ipv6AddrInfo* out) {
    *out = Ipv6AddrInfo{};
    if (!ipv6GetIPv6Info) return false;
    Ipv6AddrInfo all[16];
    int n = ipv6GetIPv6Info(all, 16);
    for (int i = 0; i < n; ++i)
        if (all[i].origin == kManual) return *out = all[i], true;
    return false;
}

void answerAddress(SNMP_PKT_S* pkt, VB_S* vb, const uint8_t* address) {
    char text[vx::INET6_ADDRSTRLEN] = "::";
    vx::inet_ntop(vx::AF_INET6, address, text, sizeof text);
    answerText(pkt, vb, text, static_cast<uint32_t>(std::strlen(text)));
}

// An address text of a SET: badValue when too long, genErr when it is no IPv6 address; the
// texts "::" and empty give the unspecified address.
bool parseAddress(SNMP_PKT_S* pkt, VB_S* vb, int phase, uint8_t* address) {
    if (vb->v_string.len >= kAddressTextMax) {
        failWith(pkt, vb, phase, S_dm_BAD_VALUE);
        return false;
    }
    char text[kAddressTextMax] = {};
    std::memcpy(text, vb->v_string.start, vb->v_string.len);
    std::memset(address, 0, 16);
    if (text[0] == 0 || vx::inet_pton(vx::AF_INET6, text, address) == 1) return true;
    failWith(pkt, vb, phase, 0);
    return false;
}

// What UNDO puts back: the manual record before the request, or a name server.
struct Before {
    Ipv6AddrInfo record;
    uint8_t server[16];
};

void keep(VB_S* vb, const Before& b) {
    auto* copy = static_cast<Before*>(snmpdMemoryAlloc(sizeof b));
    if (!copy) return;
    *copy = b;
    if (vb->vb_priv && vb->vb_free_priv) vb->vb_free_priv(vb->vb_priv);
    vb->vb_priv = copy;
    vb->vb_free_priv = snmpdMemoryFree;
}

void requestManual(SNMP_PKT_S* pkt, VB_S* vb, int phase, const Ipv6AddrInfo& r) {
    if (!ipv6SetManualAddress || ipv6SetManualAddress(r.address, r.prefixLength, uint8_t(r.state)) < 0) {
        if (phase == SNMP_PHASE_UNDO) return undoproc_error(pkt, vb, UNDO_FAILED);
        return failWith(pkt, vb, phase, S_dm_BAD_VALUE);
    }
    succeed(pkt, vb, phase);
}

void undoManual(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    const auto* b = static_cast<const Before*>(vb->vb_priv);
    if (!b) return undoproc_error(pkt, vb, UNDO_FAILED);
    requestManual(pkt, vb, SNMP_PHASE_UNDO, b->record);
}

// Leaves 52 (state), 54 (address) and 55 (prefix length) of the manual record.
void manual(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    Ipv6AddrInfo r;
    bool have = manualRecord(&r);
    if (phase == SNMP_PHASE_GET || phase == SNMP_PHASE_NEXT) {
        if (leaf.arc == 54) return answerAddress(pkt, vb, r.address);
        return getproc_got_int32(pkt, vb, leaf.arc == 52 ? r.state : r.prefixLength);
    }
    if (phase == SNMP_PHASE_UNDO) return undoManual(0, 0, nullptr, pkt, vb);
    Ipv6AddrInfo want = r;
    if (leaf.arc == 54) {
        if (!parseAddress(pkt, vb, phase, want.address)) return;
        const bool none = zero(want.address);
        want.prefixLength = none ? 0 : kManualPrefix;
        want.state = none ? 0 : 1;
    } else {
        uint32_t v = written(vb);
        bool refused = leaf.arc == 52 ? v > 1 : v < 1 || v > 128;
        if (refused) return failWith(pkt, vb, phase, S_dm_BAD_VALUE);
        // The state and the prefix length change a manual address that exists.
        if (!have || zero(r.address)) return failWith(pkt, vb, phase, 0);
        if (leaf.arc == 52) want.state = static_cast<int8_t>(v);
        else want.prefixLength = static_cast<uint16_t>(v);
    }
    if (phase == SNMP_PHASE_TEST) return testproc_good(pkt, vb);
    Before b{};
    b.record = have ? r : Ipv6AddrInfo{};
    keep(vb, b);
    vb->undo_proc = undoManual;
    requestManual(pkt, vb, phase, want);
}

void undoServer(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb);

// Leaves 56 and 57: elements 0 and 1 of the name-server list.
void nameServer(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    const uint32_t element = leaf.arc == 56 ? 0 : 1;
    uint8_t current[16] = {};
    bool read = dmGetStruct(cKeyIpv6DnsServers, current, sizeof current, element) >= 0;
    if (phase == SNMP_PHASE_GET || phase == SNMP_PHASE_NEXT) {
        if (!read) std::memset(current, 0, sizeof current);
        return answerAddress(pkt, vb, current);
    }
    if (phase == SNMP_PHASE_UNDO) {
        const auto* b = static_cast<const Before*>(vb->vb_priv);
        if (!b || dmSetStruct(cKeyIpv6DnsServers, b->server, 16, element) < 0)
            return undoproc_error(pkt, vb, UNDO_FAILED);
        return undoproc_good(pkt, vb);
    }
    uint8_t address[16];
    if (!parseAddress(pkt, vb, phase, address)) return;
    if (phase == SNMP_PHASE_TEST) {
        if (dmValidateStruct(cKeyIpv6DnsServers, address) < 0 && errno != S_dm_NO_VALIDATOR)
            return failWith(pkt, vb, phase, S_dm_BAD_VALUE);
        return testproc_good(pkt, vb);
    }
    Before b{};
    std::memcpy(b.server, current, 16);
    keep(vb, b);
    vb->undo_proc = leaf.arc == 56 ? undoServer : [](OIDC_T, int, OIDC_T*, SNMP_PKT_S* p, VB_S* v) {
        nameServer(custom(57, VT_STRING, kReadWrite, nameServer), SNMP_PHASE_UNDO, p, v, 0);
    };
    if (dmSetStruct(cKeyIpv6DnsServers, address, 16, element) < 0) return snmpSendDmError(pkt, vb, phase);
    setproc_good(pkt, vb);
}

void undoServer(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    nameServer(custom(56, VT_STRING, kReadWrite, nameServer), SNMP_PHASE_UNDO, pkt, vb, 0);
}

const Leaf kIpv6[] = {
    custom(52, VT_NUMBER, kReadWrite, manual),
    custom(54, VT_STRING, kReadWrite, manual),
    custom(55, VT_NUMBER, kReadWrite, manual),
    custom(56, VT_STRING, kReadWrite, nameServer),
    custom(57, VT_STRING, kReadWrite, nameServer),
};

Group ipv6{"TCP/IP configuration, IPv6", {2, 4, 3, 5}, kIpv6, std::size(kIpv6)};

std::string addressText(const uint8_t* address) {
    char text[vx::INET6_ADDRSTRLEN] = "::";
    vx::inet_ntop(vx::AF_INET6, address, text, sizeof text);
    return text;
}

// The default routers: index, address and the time its route has left.
std::vector<mib2::Row> routerRows() {
    Ipv6RouterInfo routers[20];
    int n = ipv6GetIPv6RouterInfo ? ipv6GetIPv6RouterInfo(routers, 20) : -1;
    std::vector<mib2::Row> rows;
    for (int i = 0; i < n; ++i) {
        const uint32_t left = uint32_t(routers[i].lifetime);
        mib2::Row row;
        row.index = {static_cast<OIDC_T>(i + 1)};
        row.cells = {mib2::integer(i + 1), mib2::octets(addressText(routers[i].address)),
                     mib2::octets(std::string(left == 0xffffffffu ? "Never" : sec2str(left)))};
        rows.push_back(row);
    }
    return rows;
}
mib2::Table routerTable{"npCfgIPv6DefaultRoute", privateName({2, 4, 3, 5, 58, 1}), 3, false, routerRows};

// The DNS suffixes: rows 1 to the count of the list. The entries are UTF-16 (big-endian)
// text of ASCII names; the table shows and takes the names.
constexpr uint32_t kSuffixBytes = 256;
uint32_t suffixCount() { return dmGetUint32D(cKeyTcpDnsSuffixCount, 0, 0); }

std::vector<mib2::Row> suffixRows() {
    std::vector<mib2::Row> rows;
    for (uint32_t r = 1; r <= suffixCount(); ++r) {
        uint8_t entry[kSuffixBytes] = {};
        int n = dmGetUniCode(cKeyTcpDnsSuffixes, entry, sizeof entry, r - 1);
        if (n < 0) continue;
        std::string name;
        for (int c = 0; c + 1 < n; c += 2) {
            const uint16_t unit = static_cast<uint16_t>(entry[c] << 8 | entry[c + 1]);
            if (unit == 0 || unit > 0x7f) break;
            name.push_back(static_cast<char>(unit));
        }
        mib2::Row row;
        row.index = {r};
        row.cells = {mib2::integer(static_cast<int32_t>(r)), mib2::octets(name)};
        rows.push_back(row);
    }
    return rows;
}
mib2::Table suffixTable{"npCfgDNSSuffixList", privateName({2, 4, 3, 5, 61, 1}), 2, false, suffixRows};

// A suffix is staged at TEST and again at SET, so that the TCP/IP manager checks it with the
// request and it lands at the commit or not at all.
void suffixWrite(int tcount, const OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb, int phase) {
    const bool v1 = pkt->snmp_version == SNMP_VERSION_1;
    if (tcount != 1 || tlist[0] < 1 || tlist[0] > suffixCount()) {
        if (phase == SNMP_PHASE_TEST) return testproc_error(pkt, vb, v1 ? NO_SUCH_NAME : NO_CREATION);
        return setproc_error(pkt, vb, COMMIT_FAILED);
    }
    if (vb->vb_data_flags_n != VT_STRING) return testproc_error(pkt, vb, v1 ? BAD_VALUE : WRONG_TYPE);
    const uint32_t n = vb->v_string.len;
    if (n * 2 + 2 > kSuffixBytes) return failWith(pkt, vb, phase, S_dm_TOO_LONG);
    uint8_t entry[kSuffixBytes] = {};
    for (uint32_t i = 0; i < n; ++i) entry[2 * i + 1] = vb->v_string.start[i];
    uint32_t st = snmpStage(cKeyTcpDnsSuffixes, ZK_TYPE_VARSTRUCT, entry, n * 2 + 2, tlist[0] - 1, 1);
    if (st != TM_OK) return snmpSendTcpTransError(pkt, vb, phase, st);
    succeed(pkt, vb, phase);
}
void suffixTest(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    suffixWrite(tcount, tlist, pkt, vb, SNMP_PHASE_TEST);
}
void suffixSet(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    vb->undo_proc = nullptr;
    suffixWrite(tcount, tlist, pkt, vb, SNMP_PHASE_SET);
    mib2::invalidate(&suffixTable);
}

}  // namespace

extern "C" int snmpMibCardIpv6Init(void) {
    int rc = registerGroup(&ipv6);
    rc |= mib2::registerTable(&routerTable);
    suffixTable.test = suffixTest;
    suffixTable.set = suffixSet;
    suffixTable.writable = {2};
    rc |= mib2::registerTable(&suffixTable);
    return rc;
}
