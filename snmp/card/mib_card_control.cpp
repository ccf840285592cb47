// The card control group (service switches, close and reconfiguration requests, the deferred
// SNMP switch), and the port, CRC and scan groups.
#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/p9100_keys.h"
#include "config/keys/snmp_keys.h"
#include "config/keys/tcp_stat_keys.h"
#include "config/tm/tm.h"
#include "printerlink/printerlink.h"
#include "snmp/mib2/mib2_tables.h"
#include "snmp/card/mib_card_leaf.h"

namespace {

using namespace cardmib;

constexpr uint32_t kReconfigPort = kRequesterPortA, kReconfigAddr = kRequesterAddrA;
constexpr uint32_t kClosePort = kRequesterPortB, kCloseAddr = kRequesterAddrB;
constexpr uint32_t kCloseRequest = p9100::pellKeyp9100Reset;
constexpr uint32_t kErrorBehaviorRefused = 512;

uint32_t written(const VB_S* vb) { return static_cast<uint32_t>(vb->value_u.v_number); }

// A close or reconfiguration request: who asked (port plus value, own address) and the
// request itself, staged together so that the manager acts on all three after the commit.
void request(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    const bool close = leaf.arc == 7;
    if (phase == SNMP_PHASE_GET || phase == SNMP_PHASE_NEXT) {
        Leaf view = ro(leaf.arc, kInt, close ? kCloseRequest : cKeyTcpReconfig);
        return serve(view, phase, pkt, vb, 0);
    }
    if (phase == SNMP_PHASE_UNDO) return undoproc_good(pkt, vb);
    uint32_t port = written(vb) + snmpAddrPort(pkt->src_address);
    uint32_t address = snmpAddrIsIpv4(pkt->src_address) ? snmpAddrIpv4(pkt->src_address) : 0;
    uint32_t one = 1;
    uint32_t st = snmpStage(close ? kClosePort : kReconfigPort, ZK_TYPE_UINT32, &port, 4, 0, 0);
    if (st == TM_OK) st = snmpStage(close ? kCloseAddr : kReconfigAddr, ZK_TYPE_STRUCT, &address, 4, 0, 0);
    if (st == TM_OK) st = snmpStage(close ? kCloseRequest : cKeyTcpReconfig, ZK_TYPE_UINT32, &one, 4, 0, 0);
    if (st != TM_OK) return snmpSendTcpTransError(pkt, vb, phase, st);
    // The connection group counts the closes a manager asked for.
    if (close && phase == SNMP_PHASE_SET) dmIncrement(kStatManagementCloses, 1, 0);
    succeed(pkt, vb, phase);
}

// A transaction leaf that takes only some values.
void limited(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index) {
    Leaf plain = rw(leaf.arc, kInt, leaf.key, kT);
    if (phase == SNMP_PHASE_TEST || phase == SNMP_PHASE_SET) {
        uint32_t v = written(vb);
        bool refused = leaf.arc == 12 ? v == kErrorBehaviorRefused : v > 1;
        if (refused) return failWith(pkt, vb, phase, S_dm_BAD_VALUE);
    }
    serve(plain, phase, pkt, vb, index);
}

void crcSwitch(const Leaf&, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t) {
    thread_local uint32_t before;
    switch (phase) {
        case SNMP_PHASE_GET:
        case SNMP_PHASE_NEXT: return getproc_got_int32(pkt, vb, bpGetBackchannelCrcParsing());
        case SNMP_PHASE_TEST:
            before = static_cast<uint32_t>(bpGetBackchannelCrcParsing());
            return testproc_good(pkt, vb);
        case SNMP_PHASE_SET:
            bpSetBackchannelCrcParsing(written(vb) != 0);
            return setproc_good(pkt, vb);
        default:
            bpSetBackchannelCrcParsing(before);
            return undoproc_good(pkt, vb);
    }
}

// Switching the agent off is written a second after the response, so that the answer leaves
// before the sockets close; other values go with the request.
void snmpSwitch(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index) {
    if ((phase == SNMP_PHASE_TEST || phase == SNMP_PHASE_SET) && written(vb) == 0) {
        if (phase == SNMP_PHASE_SET &&
            snmpProcessLeafSetInBg(phase, SNMP_SET_TRANSACTION, leaf.key, vb, 2, index, 0) < 0)
            return setproc_error(pkt, vb, COMMIT_FAILED);
        return succeed(pkt, vb, phase);
    }
    if (phase == SNMP_PHASE_UNDO) return undoproc_good(pkt, vb);
    serve(rw(leaf.arc, kInt, leaf.key, kT), phase, pkt, vb, index);
}

// The security policy is staged with the request that makes the manager apply it.
void securityPolicy(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index) {
    if (phase == SNMP_PHASE_TEST || phase == SNMP_PHASE_SET) {
        uint32_t one = 1;
        uint32_t st = snmpStage(0x084F000A, ZK_TYPE_UINT32, &one, 4, 0, 0);
        if (st != TM_OK) return snmpSendTcpTransError(pkt, vb, phase, st);
    }
    serve(rw(leaf.arc, kInt, leaf.key, kT), phase, pkt, vb, index);
}

constexpr Leaf sw(OIDC_T arc, uint32_t key) { return rw(arc, kInt, key, kT); }

const Leaf kControl[] = {
    ro(1, kIp, kReconfigAddr),
    ro(2, kInt, kReconfigPort),
    ro(3, kTicks, cKeyTcpConfiguredTick),
    ro(4, kIp, kCloseAddr),
    ro(5, kInt, kClosePort),
    custom(7, VT_NUMBER, kReadWrite, request),
    custom(8, VT_NUMBER, kReadWrite, request),
    sw(9, 0x8809000D),
    custom(12, VT_NUMBER, kReadWrite, limited, 0x89310001),
    custom(13, VT_NUMBER, kReadWrite, crcSwitch),
    custom(14, VT_NUMBER, kReadWrite, snmpSwitch, cKeySNMPEnableDisable),
    sw(16, 0x880B0040),
    rw(17, kText, 0x580B4200, kD, 129),
    ro(18, kText, 0x180B4201, 129),
    sw(19, 0x88012007),
    sw(20, 0x8801200A),
    sw(21, 0x88012008),
    sw(22, 0x8801200B),
    sw(23, 0x88012003),
    sw(24, 0x8801200C),
    sw(25, 0x88300006),
    sw(26, 0x8801200D),
    sw(27, cKeySnmpAccess),
    sw(28, cKeySnmpV3InitAccount),
    custom(29, VT_NUMBER, kReadWrite, limited, 0x8801200E),
    sw(30, 0x8801103E),
    custom(34, VT_NUMBER, kReadWrite, securityPolicy, 0x884F0001),
    rw(35, kInt, 0x88510001, kD),
    sw(36, 0x88530000),
    sw(40, 0x88300022),
    sw(41, 0x885E0000),
    sw(42, 0x885E0001),
    sw(43, 0x88012009),
    sw(44, 0x88012103),
    sw(45, 0x8850100E),
    sw(46, 0x88012104),
    sw(51, 0x88300023),
    sw(65, 0x88600001),
    sw(66, 0x88600002),
    sw(70, 0x8843004F),
    sw(77, 0x88012040),
};

const Leaf kPort[] = {ro(1, kInt, 0x080B0000)};

const Leaf kCrc[] = {
    Leaf{2, kText, 0x580B0062, 81, kWrite, kT, 0, nullptr, nullptr, 0},
    rw(3, kInt, 0x080B005A, kT),
};

// The CRC messages: the latest 20 of a running number, in a ring of 20 text keys.
constexpr uint32_t kCrcRing = 20;
uint32_t crcKey(uint32_t r) {
    uint32_t slot = (r - 1) % kCrcRing;
    return slot < 8 ? 0x180B002F + slot : 0x180B004E + (slot - 8);
}
std::vector<mib2::Row> crcRows() {
    uint32_t n = 0;
    if (dmGetUint32(0x080B002E, &n, 0) < 0) return {};
    std::vector<mib2::Row> rows;
    for (uint32_t r = n >= kCrcRing ? n - kCrcRing + 1 : 1; r >= 1 && r <= n; ++r) {
        char text[81] = "";
        if (dmGetString(crcKey(r), text, sizeof text, 0) < 0) continue;
        mib2::Row row;
        row.index = {r};
        row.cells = {mib2::integer(static_cast<int32_t>(r)), mib2::octets(std::string(text[0] ? text + 1 : "")),
                     mib2::integer(static_cast<uint8_t>(text[0]))};
        rows.push_back(row);
    }
    return rows;
}
mib2::Table crcTable{"crcTable", privateName({2, 4, 3, 15, 1, 1}), 3, false, crcRows};

// The scan group is writable only on a multifunction peripheral, which this card never has.
bool multifunction() { return false; }

const Leaf kScan[] = {
    rw(1, kInt, 0x88401003, kD),     ro(2, kInt, 0x08401004),
    ro(3, kUnicode, 0x68401005, 10), rw(4, kUnicode, 0x68401006, kD, 40),
    rw(6, kInt, 0x88405001, kD),     rw(7, kInt, 0x88404001, kD),
    rw(8, kInt, 0x48400006, kD),     ro(10, kInt, 0x08400000),
};

Group groups[] = {
    {"card control", {2, 4, 3, 7}, kControl, std::size(kControl)},
    {"port", {2, 4, 3, 13}, kPort, std::size(kPort)},
    {"CRC", {2, 4, 3, 15}, kCrc, std::size(kCrc)},
    {"scan", {2, 4, 3, 17}, kScan, std::size(kScan), false, multifunction},
};

}  // namespace

extern "C" int snmpMibCardControlInit(void) {
    int rc = 0;
    for (Group& g : groups) rc |= registerGroup(&g);
    rc |= mib2::registerTable(&crcTable);
    return rc;
}
