// The TCP/IP configuration group with its access-list and address tables, the TCP and LPD
// group with the LPD queue table, the DHCP and web groups and the management URL.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/access_list_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/lpd_keys.h"
#include "config/keys/p9100_keys.h"
#include "config/keys/snmp_keys.h"
#include "config/keys/syslog_keys.h"
#include "config/keys/tcp_stat_keys.h"
#include "config/keys/web_keys.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/ipv6/ipv6_info.h"
#include "snmp/mib2/mib2_tables.h"
#include "snmp/card/mib_card_leaf.h"
#include "stack/sockets/ifi_info.h"
#include "stack/sockets/sockets.h"

extern "C" int snmpMibLpdTablesInit(void);
extern "C" int snmpMibCardIpv6Init(void);
extern "C" tmSession_t pSnmpTmContext;
// The agent's unit tests run without the TCP/IP manager, which owns the access-list rules.
#pragma weak zkUtilProcessAccessList
#pragma weak ipv6GetIPv6Info

namespace {

using namespace cardmib;

uint32_t written(const VB_S* vb) { return static_cast<uint32_t>(vb->value_u.v_number); }

// Reads 0; only 1 may be written, which asks the TCP/IP manager for a cold reset.
void coldReset(const Leaf&, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    if (phase == SNMP_PHASE_GET || phase == SNMP_PHASE_NEXT) return getproc_got_int32(pkt, vb, 0);
    if (phase == SNMP_PHASE_UNDO) return undoproc_good(pkt, vb);
    if (written(vb) != 1) return cardmib::failWith(pkt, vb, phase, S_dm_BAD_VALUE);
    uint32_t one = 1;
    uint32_t st = snmpStage(0x0801101F, ZK_TYPE_UINT32, &one, 4, 0, 0);
    if (st != TM_OK) return snmpSendTcpTransError(pkt, vb, phase, st);
    succeed(pkt, vb, phase);
}

// A transaction leaf of the values 0 and 1.
void zeroOrOne(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index) {
    if ((phase == SNMP_PHASE_TEST || phase == SNMP_PHASE_SET) && written(vb) > 1)
        return cardmib::failWith(pkt, vb, phase, S_dm_BAD_VALUE);
    serve(rw(leaf.arc, kInt, leaf.key, kT), phase, pkt, vb, index);
}

// The two additional raw ports are the two elements of one key: 0 (none) or 3000 to 9000.
void rawPort(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    uint32_t element = leaf.arc == 24 ? 0 : 1;
    if (phase == SNMP_PHASE_TEST || phase == SNMP_PHASE_SET) {
        uint32_t v = written(vb);
        if (v != 0 && (v < 3000 || v > 9000)) return cardmib::failWith(pkt, vb, phase, S_dm_BAD_VALUE);
    }
    serve(rw(leaf.arc, kInt, p9100::pellKeyp9100RawPort, kT), phase, pkt, vb, element);
}

// The administrator password: leaf 28 only checks a value against it, leaf 29 sets it; the
// engine never shows it.
void adminPassword(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index) {
    serve(rw(leaf.arc, kText, pellKeyTcpconfigPasswdAdmin, kT, 17), phase, pkt, vb, index);
}

// The mDNS service name and priority are read from one key and written to another.
void splitKey(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index) {
    const bool name = leaf.arc == 44;
    if (phase == SNMP_PHASE_GET || phase == SNMP_PHASE_NEXT)
        return serve(name ? ro(44, kText, 0x98470003, 65) : ro(45, kInt, 0x88470005), phase, pkt, vb, index);
    serve(name ? rw(44, kText, 0x18470001, kT, 65) : rw(45, kInt, 0x08470004, kT), phase, pkt, vb, index);
}

// The IPv6 configuration precedence: five entries of method masks, shown and written as the
// numbers 0 to 4 ("4:3:2:1:0"); a write goes to the entries at SET and UNDO puts them back.
constexpr uint32_t kPrecedenceMasks[] = {0x8000, 0x100, 0x18, 0x20000, 0x20};
constexpr uint32_t kPrecedenceEntries = 5;

bool parsePrecedence(const uint8_t* text, uint32_t length, uint32_t* masks) {
    if (length >= 10) return false;
    std::string s(reinterpret_cast<const char*>(text), length);
    bool seen[5] = {};
    size_t at = 0;
    for (uint32_t i = 0; i < kPrecedenceEntries; ++i) {
        if (at >= s.size() || s[at] < '0' || s[at] > '4' || seen[s[at] - '0']) return false;
        seen[s[at] - '0'] = true;
        masks[i] = kPrecedenceMasks[s[at] - '0'];
        at += 1;
        if (i + 1 < kPrecedenceEntries) {
            if (at >= s.size() || s[at] != ':') return false;
            ++at;
        }
    }
    return at == s.size();
}

void precedence(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    if (phase == SNMP_PHASE_GET || phase == SNMP_PHASE_NEXT) {
        char text[32];
        int n[kPrecedenceEntries];
        for (uint32_t i = 0; i < kPrecedenceEntries; ++i) {
            uint32_t m;
            if (dmGetUint32(leaf.key, &m, i) < 0) m = kPrecedenceMasks[0];
            n[i] = static_cast<int>(m);
            for (uint32_t k = 0; k < kPrecedenceEntries; ++k)
                if (m == kPrecedenceMasks[k]) n[i] = static_cast<int>(k);
        }
        int len = std::snprintf(text, sizeof text, "%d:%d:%d:%d:%d", n[0], n[1], n[2], n[3], n[4]);
        return answerText(pkt, vb, text, static_cast<uint32_t>(len));
    }
    uint32_t masks[kPrecedenceEntries];
    if (phase == SNMP_PHASE_TEST) {
        if (!parsePrecedence(vb->v_string.start, vb->v_string.len, masks))
            return cardmib::failWith(pkt, vb, phase, S_dm_BAD_VALUE);
        auto* keep = static_cast<uint32_t*>(snmpdMemoryAlloc(sizeof masks));
        if (!keep) return testproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
        for (uint32_t i = 0; i < kPrecedenceEntries; ++i)
            if (dmGetUint32(leaf.key, &keep[i], i) < 0) keep[i] = kPrecedenceMasks[0];
        if (vb->vb_priv && vb->vb_free_priv) vb->vb_free_priv(vb->vb_priv);
        vb->vb_priv = keep;
        vb->vb_free_priv = snmpdMemoryFree;
        return testproc_good(pkt, vb);
    }
    const uint32_t* values = masks;
    if (phase == SNMP_PHASE_SET) {
        parsePrecedence(vb->v_string.start, vb->v_string.len, masks);
        vb->undo_proc = [](OIDC_T, int, OIDC_T*, SNMP_PKT_S* p, VB_S* v) {
            serve(custom(59, VT_STRING, kReadWrite, precedence, cKeyTcpPrecedenceMasks), SNMP_PHASE_UNDO, p, v, 0);
        };
    } else {
        values = static_cast<const uint32_t*>(vb->vb_priv);
    }
    for (uint32_t i = 0; values && i < kPrecedenceEntries; ++i)
        if (dmSetUint32(leaf.key, values[i], i) < 0) {
            if (phase == SNMP_PHASE_UNDO) return undoproc_error(pkt, vb, UNDO_FAILED);
            return snmpSendDmError(pkt, vb, phase);
        }
    succeed(pkt, vb, phase);
}

const Leaf kConfig[] = {
    rw(1, kInt, cKeyTcpMethod, kT),
    rw(2, kIp, 0xA0011001, kT),
    ro(3, kIp, 0xA0011004),
    ro(4, kIp, 0x20011029),
    rw(5, kIp, 0xA0011005, kT),
    rw(6, kInt, kKeySyslogFacility, kT),
    ro(7, kInt, cKeyBrTCPState),
    ro(8, kInt, 0x88011009),
    rw(10, kInt, 0x8801102B, kT),
    rw(11, kInt, 0x8801100D, kT),
    rw(12, kIp, 0xA0011002, kT),
    rw(13, kIp, 0xA0011003, kT),
    rw(16, kText, 0x98011008, kT, 256),
    rw(17, kInt, 0x8801102D, kT),
    rw(18, kInt, 0x88012006, kT),
    rw(19, kText, 0x98011035, kT, 256),
    custom(20, VT_NUMBER, kReadWrite, coldReset),
    rw(21, kIp, 0xA0011018, kT),
    rw(22, kIp, 0xA0011016, kT),
    rw(23, kIp, 0xA0011017, kT),
    custom(24, VT_NUMBER, kReadWrite, rawPort),
    custom(25, VT_NUMBER, kReadWrite, rawPort),
    rw(26, kInt, 0x08012012, kT),
    rw(27, kInt, 0x88011033, kT),
    custom(28, VT_STRING, kReadWrite, adminPassword),
    custom(29, VT_STRING, kReadWrite, adminPassword),
    rw(30, kInt, 0x88011012, kT),
    custom(31, VT_NUMBER, kReadWrite, zeroOrOne, 0x88012001),
    custom(32, VT_NUMBER, kReadWrite, zeroOrOne, 0x88011013),
    rw(33, kInt, 0x88011036, kT),
    rw(34, kInt, 0x88011011, kT),
    rw(35, kInt, 0x880C0A05, kT),
    rw(40, kInt, cKeySnmpDefaultReadCmnty, kT),
    rw(41, kInt, 0x88012018, kT),
    rw(42, kInt, 0x88012019, kT),
    custom(44, VT_STRING, kReadWrite, splitKey),
    custom(45, VT_NUMBER, kReadWrite, splitKey),
    ro(46, kText, 0x98470002, 256),
    rw(47, kIp, 0xA0011039, kT),
    rw(49, kText, 0x98501004, kD, 256),
    ro(50, kInt, 0x08501002),
    rw(51, kInt, 0x88501001, kD),
    custom(59, VT_STRING, kReadWrite, precedence, cKeyTcpPrecedenceMasks),
    ro(60, kInt, 0x08012030),
    rw(62, kInt, 0x88012020, kT),
    rw(63, kText, cKeySNMPAssetTracking2, kT, 256),
    rw(64, kText, cKeySNMPAssetTracking3, kT, 256),
    rw(66, kInt, cKeyAdminPasswdAsSnmpSetCommStr, kT),
    rw(99, kText, 0x98600003, kT, 46),
};

const Leaf kTcp[] = {
    ro(1, kCounter, 0x084D001C), ro(2, kCounter, 0x084D001D), ro(3, kCounter, 0x084D001E),
    ro(4, kCounter, 0x084D001F), ro(5, kInt, 0x88011014),     ro(6, kInt, 0x8801101A),
    ro(7, kInt, 0x88011019),     ro(8, kIp, cKeyTcpConfigServerStatus),
    ro(9, kText, 0x9801100F, 65), ro(10, kIp, 0xA0011010),
    rw(11, kInt, 0x88012004, kT), rw(12, kInt, 0x88012005, kT),
    rw(15, kText, pellKeyLPDDefaultQueue, kT, 34),
};

const Leaf kDhcp[] = {
    ro(2, kIp, 0xA0011004), rw(3, kInt, 0x8801201E, kT), rw(4, kInt, 0x88012101, kT),
    rw(5, kInt, 0x88012029, kT),
};

// The proxy settings exist only while the web server has a proxy.
void proxyLeaf(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index) {
    if (dmGetUint32D(0x08300017, 0, 0) == 0) return cardmib::failWith(pkt, vb, phase, S_dm_NO_KEY);
    Leaf plain = leaf;
    plain.kind = leaf.arc == 13 ? kInt : kText;
    plain.mode = kT;
    serve(plain, phase, pkt, vb, index);
}

const Leaf kWeb[] = {
    rw(6, kText, cKeySnmpIppURL, kD, 255),
    rw(7, kText, 0x98300002, kD, 256),
    rw(8, kText, 0x98300003, kD, 256),
    rw(9, kText, 0x98300004, kD, 256),
    rw(10, kText, 0x98300005, kD, 256),
    rw(11, kInt, 0x88300001, kD),
    custom(12, VT_STRING, kReadWrite, proxyLeaf, 0x98300012, 256),
    custom(13, VT_NUMBER, kReadWrite, proxyLeaf, 0x88300011),
    custom(14, VT_STRING, kReadWrite, proxyLeaf, 0x98300013, 65),
    custom(15, VT_STRING, kReadWrite, proxyLeaf, cKeyWebProxyPassword, 33),
    custom(16, VT_STRING, kReadWrite, proxyLeaf, 0x98300015, 256),
    rw(17, kInt, 0x8830000B, kD),
};

const Leaf kUrl[] = {ro(1, kText, cKeySnmpZkHttpMgDefaultURL, 255)};

// The access list: ten entries of {address, mask}.
std::vector<mib2::Row> accessRows() {
    std::vector<mib2::Row> rows;
    for (uint32_t r = 1; r <= 10; ++r) {
        uint32_t entry[2];
        if (dmGetStruct(pellKeyAccessListEntries, entry, sizeof entry, r - 1) < 0) continue;
        mib2::Row row;
        row.index = {r};
        row.cells = {mib2::integer(static_cast<int32_t>(r)), mib2::ipAddress(entry[0]), mib2::ipAddress(entry[1])};
        rows.push_back(row);
    }
    return rows;
}
mib2::Table accessList{"npCfgAccessList", privateName({2, 4, 3, 5, 9, 1}), 3, false, accessRows};

// A write of the address column adds that host (with the one-host mask) at the end of the list,
// a write of the mask column gives the last entry that mask, and the address 0.0.0.0 empties the
// list; the change is staged once, at TEST, so that a refusal answers there and the list moves
// only with the request's other bindings.
void accessTest(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (tcount != 1 || tlist[0] < 1 || tlist[0] > 10)
        return testproc_error(pkt, vb, pkt->snmp_version == SNMP_VERSION_1 ? NO_SUCH_NAME : NO_CREATION);
    uint32_t value;
    std::memcpy(&value, vb->value_u.v_network_address, 4);
    uint32_t entry[2] = {column == 2 ? value : 0, column == 3 ? value : 0};
    if (!zkUtilProcessAccessList || snmpStartTmSession() < 0) return testproc_error(pkt, vb, GEN_ERR);
    uint32_t st = zkUtilProcessAccessList(pSnmpTmContext, pellKeyAccessListEntries, entry, sizeof entry,
                                          tlist[0] - 1);
    if (st == TM_E_WRITER_OPEN) return snmpSendTcpTransError(pkt, vb, SNMP_PHASE_TEST, st);
    if (st != TM_OK) return cardmib::failWith(pkt, vb, SNMP_PHASE_TEST, S_dm_BAD_VALUE);
    testproc_good(pkt, vb);
}

void accessSet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    vb->undo_proc = nullptr;
    mib2::invalidate(&accessList);
    setproc_good(pkt, vb);
}

// The address table: the IPv4 address in row 1, the IPv6 manager's addresses after it.
std::string lifetimeText(uint32_t seconds, const char* infinite) {
    return seconds == 0xffffffffu ? infinite : sec2str(seconds);
}

std::vector<mib2::Row> addressRows() {
    uint32_t address = 0, mask = 0, method = 0;
    if (dmGetIpAddr(0xA0011001, &address, 0) < 0) return {};
    dmGetIpAddr(0xA0011002, &mask, 0);
    dmGetUint32(cKeyTcpMethod, &method, 0);
    static const struct { uint32_t bit, value; } kMethods[] = {
        {0x8000, 3}, {0x08, 4}, {0x10, 5}, {0x80, 10}, {0x20, 7}, {0x40, 8}, {0x01, 6}, {0x04, 9}};
    for (const auto& m : kMethods)
        if (method == m.bit) method = m.value;
    mib2::Row row;
    row.index = {1};
    row.cells = {mib2::integer(1), mib2::integer(1), mib2::ipAddress(address), mib2::integer(1),
                 mib2::integer(static_cast<int32_t>(method)), mib2::integer(1),
                 mib2::integer(__builtin_popcount(mask)), mib2::octets(std::string("Never")),
                 mib2::octets(std::string("Always"))};
    std::vector<mib2::Row> rows{row};
    Ipv6AddrInfo v6[20];
    int n = ipv6GetIPv6Info ? ipv6GetIPv6Info(v6, 20) : 0;
    // How each origin of the IPv6 manager is shown (the manual one as configured by hand).
    static const int32_t kConfigBy[] = {6, 13, 12, 11, 1};
    for (int i = 0; i < n; ++i) {
        const Ipv6AddrInfo& a = v6[i];
        char text[vx::INET6_ADDRSTRLEN] = "::";
        vx::inet_ntop(vx::AF_INET6, a.address, text, sizeof text);
        const auto r = static_cast<int32_t>(rows.size() + 1);
        mib2::Row v;
        v.index = {static_cast<OIDC_T>(r)};
        v.cells = {mib2::integer(r), mib2::integer(2), mib2::octets(std::string(text)), mib2::integer(1),
                   mib2::integer(a.origin < 5 ? kConfigBy[a.origin] : a.origin), mib2::integer(a.state),
                   mib2::integer(a.prefixLength), mib2::octets(lifetimeText(uint32_t(a.validLifetime), "Never")),
                   mib2::octets(lifetimeText(uint32_t(a.preferredLifetime), "Always"))};
        rows.push_back(v);
    }
    return rows;
}
mib2::Table addressTable{"npCfgIPAddr", privateName({2, 4, 3, 5, 53, 1}), 9, false, addressRows};

Group groups[] = {
    {"TCP/IP configuration", {2, 4, 3, 5}, kConfig, std::size(kConfig)},
    {"TCP", {2, 4, 3, 6}, kTcp, std::size(kTcp)},
    {"DHCP", {2, 4, 3, 16}, kDhcp, std::size(kDhcp)},
    {"web", {2, 4, 3, 18}, kWeb, std::size(kWeb)},
    {"management URL", {2, 36, 1, 1, 1}, kUrl, std::size(kUrl)},
};

}  // namespace

extern "C" int snmpMibCardTcpipInit(void) {
    int rc = 0;
    for (Group& g : groups) rc |= registerGroup(&g);
    accessList.test = accessTest;
    accessList.set = accessSet;
    accessList.writable = {2, 3};
    rc |= mib2::registerTable(&accessList);
    rc |= mib2::registerTable(&addressTable);
    rc |= snmpMibLpdTablesInit();
    rc |= snmpMibCardIpv6Init();
    return rc;
}
