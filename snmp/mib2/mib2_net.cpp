// The MIB-II network groups: interfaces, at, ip, icmp, tcp and udp, from the stack's MIB-II
// source, with their few writable objects.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "snmp/mib2/mib2_tables.h"
#include "stack/m2/m2.h"

namespace {

using mib2::Cell;
using mib2::Row;
using mib2::Table;

const std::vector<OIDC_T> kMib2{1, 3, 6, 1, 2, 1};

std::vector<OIDC_T> under(std::initializer_list<OIDC_T> tail) {
    std::vector<OIDC_T> v = kMib2;
    v.insert(v.end(), tail);
    return v;
}

Cell counter(int64_t v) { return mib2::unsigned32(VT_COUNTER, static_cast<uint32_t>(v)); }
Cell gauge(int64_t v) { return mib2::unsigned32(VT_GAUGE, static_cast<uint32_t>(v)); }

// Every interface is described as the card: name, ROM, type, identifier and firmware.
std::string ifDescr(const std::string& fallback) {
    char name[33] = "", rom[9] = "", type[17] = "", fw[9] = "";
    uint32_t id = 0;
    if (dmGetString(cKeyBrCardName, name, sizeof name, 0) < 0 ||
        dmGetString(cKeyBrBiosRev, rom, sizeof rom, 0) < 0 ||
        dmGetString(cKeyBrCardType, type, sizeof type, 0) < 0 ||
        dmGetUint32(cKeyBrCardId, &id, 0) < 0 || dmGetString(cKeyBrFwRev, fw, sizeof fw, 0) < 0)
        return fallback;
    char text[256];
    std::snprintf(text, sizeof text, "%s,ROM %s,%s,ZJ%02u,EEPROM %s", name, rom, type,
                  unsigned(id % 100), fw);
    return text;
}

// ---- interfaces ----
std::vector<Row> ifNumberRows() {
    return {Row{{}, {mib2::integer(static_cast<int32_t>(m2::interfaces().size()))}}};
}

std::vector<Row> ifRows() {
    std::vector<Row> rows;
    for (const auto& e : m2::interfaces()) {
        rows.push_back(Row{{static_cast<OIDC_T>(e.index)},
                           {mib2::integer(e.index), mib2::octets(ifDescr(e.name)), mib2::integer(e.type),
                            mib2::integer(e.mtu), gauge(e.speed), mib2::octets(e.physAddress),
                            mib2::integer(e.adminStatus), mib2::integer(e.operStatus),
                            mib2::unsigned32(VT_TIMETICKS, e.lastChange), counter(e.inOctets),
                            counter(e.inUcastPkts), counter(e.inNUcastPkts), counter(e.inDiscards),
                            counter(e.inErrors), counter(e.inUnknownProtos), counter(e.outOctets),
                            counter(e.outUcastPkts), counter(e.outNUcastPkts), counter(e.outDiscards),
                            counter(e.outErrors), gauge(e.outQLen), mib2::zeroDotZero()}});
    }
    return rows;
}

constexpr OIDC_T kIfPhysAddress = 6, kIfAdminStatus = 7;
Table ifTable{"ifTable", under({2, 2, 1}), 22, false, ifRows};

void ifTest(OIDC_T col, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    Row copy;
    const Row* row = tcount == 1 && mib2::findRow(&ifTable, tcount, tlist, &copy) ? &copy : nullptr;
    if (col == kIfPhysAddress) {
        if (!row || tlist[0] != 1 || vb->vb_data_flags_n != VT_STRING)
            return testproc_error(pkt, vb, NO_SUCH_NAME);
        // Applied by the main task a second later, once this response has gone.
        if (dmSetStruct(cKeySNMPLaaChanging, vb->v_string.start, vb->v_string.len < 6 ? vb->v_string.len : 6, 0) < 0)
            return snmpSendDmError(pkt, vb, SNMP_PHASE_TEST);
        return testproc_good(pkt, vb);
    }
    if (col != kIfAdminStatus || !row) return testproc_error(pkt, vb, GEN_ERR);
    if (vb->vb_data_flags_n != VT_NUMBER) return testproc_error(pkt, vb, WRONG_TYPE);
    int32_t v = vb->value_u.v_number;
    if (v < 1 || v > 3) return testproc_error(pkt, vb, WRONG_VALUE);
    vb->vb_priv = reinterpret_cast<void*>(static_cast<uintptr_t>(row->cells[kIfAdminStatus - 1].number));
    vb->vb_free_priv = nullptr;
    testproc_good(pkt, vb);
}

void ifUndo(OIDC_T, int, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    int old = static_cast<int>(reinterpret_cast<uintptr_t>(vb->vb_priv));
    mib2::invalidate(&ifTable);
    if (m2::setInterfaceAdminStatus(static_cast<int>(tlist[0]), old) < 0) return undoproc_error(pkt, vb, UNDO_FAILED);
    undoproc_good(pkt, vb);
}

void ifSet(OIDC_T col, int, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (col == kIfPhysAddress) return setproc_good(pkt, vb);
    // testing(3) has no meaning for the stack: the interface keeps its state.
    int32_t v = vb->value_u.v_number;
    mib2::invalidate(&ifTable);
    if (v != 3 && m2::setInterfaceAdminStatus(static_cast<int>(tlist[0]), v) < 0)
        return setproc_error(pkt, vb, COMMIT_FAILED);
    vb->undo_proc = ifUndo;
    setproc_good(pkt, vb);
}

// ---- at (deprecated, the ARP cache) and ip ----
std::vector<Row> atRows() {
    std::vector<Row> rows;
    for (const auto& e : m2::netToMedia()) {
        Row r;
        r.index = {static_cast<OIDC_T>(e.ifIndex), 1};
        mib2::appendAddress(r.index, e.address);
        r.cells = {mib2::integer(e.ifIndex), mib2::octets(e.physAddress), mib2::ipAddress(e.address)};
        rows.push_back(std::move(r));
    }
    return rows;
}

const char* const kIpCounters[] = {"Forwarding", "DefaultTTL", "InReceives", "InHdrErrors",
    "InAddrErrors", "ForwDatagrams", "InUnknownProtos", "InDiscards", "InDelivers", "OutRequests",
    "OutDiscards", "OutNoRoutes", "ReasmTimeout", "ReasmReqds", "ReasmOKs", "ReasmFails", "FragOKs",
    "FragFails", "FragCreates"};

std::vector<Row> ipRows() {
    m2::Counters c = m2::protocolCounters("Ip");
    Row r;
    for (int i = 0; i < 19; ++i) {
        int64_t v = c.get(kIpCounters[i]);
        bool isInteger = i == 0 || i == 1 || i == 12;
        r.cells.push_back(isInteger ? mib2::integer(static_cast<int32_t>(v)) : counter(v));
    }
    r.cells[0] = mib2::integer(c.get("Forwarding") == 1 ? 1 : 2);
    r.cells[1] = mib2::integer(m2::ipDefaultTtl());
    r.cells.resize(23);
    r.cells[22] = counter(0);  // ipRoutingDiscards
    return {r};
}

Table ipGroup{"ip", under({4}), 23, true, ipRows};

void ipTest(OIDC_T col, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (tcount != 1 || tlist[0] != 0) return testproc_error(pkt, vb, NO_CREATION);
    int32_t v = vb->value_u.v_number;
    bool ok = col == 1 ? (v == 1 || v == 2) : (v >= 1 && v <= 255);
    if (!ok) return testproc_error(pkt, vb, WRONG_VALUE);
    mib2::Row row;
    bool found = mib2::findRow(&ipGroup, tcount, tlist, &row);
    vb->vb_priv = reinterpret_cast<void*>(static_cast<uintptr_t>(found ? row.cells[col - 1].number : 0));
    vb->vb_free_priv = nullptr;
    testproc_good(pkt, vb);
}

int applyIp(OIDC_T col, int v) { return col == 1 ? m2::setIpForwarding(v) : m2::setIpDefaultTtl(v); }

void ipUndo(OIDC_T col, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    mib2::invalidate(&ipGroup);
    if (applyIp(col, static_cast<int>(reinterpret_cast<uintptr_t>(vb->vb_priv))) < 0)
        return undoproc_error(pkt, vb, UNDO_FAILED);
    undoproc_good(pkt, vb);
}

void ipSet(OIDC_T col, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    mib2::invalidate(&ipGroup);
    if (applyIp(col, vb->value_u.v_number) < 0) return setproc_error(pkt, vb, COMMIT_FAILED);
    vb->undo_proc = ipUndo;
    setproc_good(pkt, vb);
}

std::vector<Row> ipAddrRows() {
    std::vector<Row> rows;
    for (const auto& e : m2::ipAddresses()) {
        Row r;
        mib2::appendAddress(r.index, e.address);
        r.cells = {mib2::ipAddress(e.address), mib2::integer(e.ifIndex), mib2::ipAddress(e.netmask),
                   mib2::integer(e.bcastAddr), mib2::integer(e.reasmMaxSize)};
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<Row> routeRows() {
    std::vector<Row> rows;
    for (const auto& e : m2::routes()) {
        Row r;
        mib2::appendAddress(r.index, e.dest);
        r.cells = {mib2::ipAddress(e.dest), mib2::integer(e.ifIndex), mib2::integer(e.metric1),
                   mib2::integer(-1), mib2::integer(-1), mib2::integer(-1), mib2::ipAddress(e.nextHop),
                   mib2::integer(e.type), mib2::integer(e.proto), mib2::integer(0),
                   mib2::ipAddress(e.mask), mib2::integer(-1), mib2::zeroDotZero()};
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<Row> netToMediaRows() {
    std::vector<Row> rows;
    for (const auto& e : m2::netToMedia()) {
        Row r;
        r.index = {static_cast<OIDC_T>(e.ifIndex)};
        mib2::appendAddress(r.index, e.address);
        r.cells = {mib2::integer(e.ifIndex), mib2::octets(e.physAddress), mib2::ipAddress(e.address),
                   mib2::integer(e.type)};
        rows.push_back(std::move(r));
    }
    return rows;
}

// ---- writes of routes and address translations ----
// The entry a binding changes, kept for the set and the undo: the one before and the one after.
struct RouteChange {
    m2::RouteEntry before, after;
    bool existed = false, applied = false;
};
struct MediaChange {
    m2::NetToMediaEntry before, after;
    bool existed = false, applied = false;
};

template <class T>
T* keep(VB_S* vb) {
    auto* c = new T;
    vb->vb_priv = c;
    vb->vb_free_priv = [](void* p) { delete static_cast<T*>(p); };
    return c;
}

uint32_t addressOf(const OIDC_T* arcs) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(arcs[i]);
    uint32_t a;
    std::memcpy(&a, b, 4);
    return a;
}

uint32_t ipValue(const VB_S* vb) {
    uint32_t a;
    std::memcpy(&a, vb->value_u.v_network_address, 4);
    return a;
}

bool indexFits(int tcount, const OIDC_T* tlist, int n, int firstAddressArc) {
    if (tcount != n) return false;
    for (int i = firstAddressArc; i < n; ++i)
        if (tlist[i] > 255) return false;
    return true;
}

enum RouteColumn { rDest = 1, rIfIndex, rMetric1, rMetric2, rMetric3, rMetric4, rNextHop, rType, rProto,
                   rAge, rMask, rMetric5, rInfo };

void routeTest(OIDC_T col, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!indexFits(tcount, tlist, 4, 0)) return testproc_error(pkt, vb, NO_CREATION);
    uint32_t dest = addressOf(tlist);
    auto* c = keep<RouteChange>(vb);
    for (const auto& r : m2::routes())
        if (r.dest == dest) {
            c->before = r;
            c->existed = true;
            break;
        }
    if (!c->existed) return testproc_error(pkt, vb, NO_CREATION);
    bool ip = col == rDest || col == rNextHop || col == rMask;
    if (vb->vb_data_flags_n != (ip ? VT_IPADDRESS : VT_NUMBER)) return testproc_error(pkt, vb, WRONG_TYPE);
    int32_t v = vb->value_u.v_number;
    bool ok = ip || (col == rIfIndex && v >= 1) || ((col >= rMetric1 && col <= rMetric4) && v >= -1) ||
              (col == rMetric5 && v >= -1) || (col == rType && v >= 1 && v <= 4) || (col == rAge && v >= 0);
    if (!ok) return testproc_error(pkt, vb, WRONG_VALUE);
    testproc_good(pkt, vb);
}

void routeUndo(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* c = static_cast<RouteChange*>(vb->vb_priv);
    if (c && c->applied) {
        m2::deleteRoute(c->after);
        if (m2::addRoute(c->before) < 0) return undoproc_error(pkt, vb, UNDO_FAILED);
    }
    undoproc_good(pkt, vb);
}

Table ipRouteTable{"ipRouteTable", under({4, 21, 1}), 13, false, routeRows};

void routeSet(OIDC_T col, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* c = static_cast<RouteChange*>(vb->vb_priv);
    c->after = c->before;
    int32_t v = vb->value_u.v_number;
    switch (col) {
        case rDest: c->after.dest = ipValue(vb); break;
        case rIfIndex: c->after.ifIndex = v; break;
        case rMetric1: c->after.metric1 = v; break;
        case rNextHop: c->after.nextHop = ipValue(vb); break;
        case rType: c->after.type = v; break;
        case rMask: c->after.mask = ipValue(vb); break;
        default:
            // The stack keeps no such figure for a route.
            return setproc_error(pkt, vb, COMMIT_FAILED);
    }
    mib2::invalidate(&ipRouteTable);
    if (m2::deleteRoute(c->before) < 0) return setproc_error(pkt, vb, COMMIT_FAILED);
    c->applied = true;
    vb->undo_proc = routeUndo;
    // Type invalid(2) removes the route.
    if (!(col == rType && v == 2) && m2::addRoute(c->after) < 0) {
        m2::addRoute(c->before);
        c->applied = false;
        return setproc_error(pkt, vb, COMMIT_FAILED);
    }
    setproc_good(pkt, vb);
}

enum MediaColumn { mIfIndex = 1, mPhysAddress, mNetAddress, mType };
constexpr uint32_t kMaxPhysAddress = 16;

void mediaTest(OIDC_T col, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!indexFits(tcount, tlist, 5, 1) || tlist[0] < 1) return testproc_error(pkt, vb, NO_CREATION);
    auto* c = keep<MediaChange>(vb);
    uint32_t address = addressOf(tlist + 1);
    for (const auto& e : m2::netToMedia())
        if (e.ifIndex == static_cast<int>(tlist[0]) && e.address == address) {
            c->before = e;
            c->existed = true;
        }
    if (!c->existed) {
        c->before.ifIndex = static_cast<int>(tlist[0]);
        c->before.address = address;
    }
    uint8_t want = col == mPhysAddress ? VT_STRING : col == mNetAddress ? VT_IPADDRESS : VT_NUMBER;
    if (vb->vb_data_flags_n != want) return testproc_error(pkt, vb, WRONG_TYPE);
    int32_t v = vb->value_u.v_number;
    bool ok = (col == mPhysAddress && vb->v_string.len < kMaxPhysAddress) || (col == mNetAddress) ||
              (col == mIfIndex && v >= 1) || (col == mType && v >= 1 && v <= 4);
    if (!ok) return testproc_error(pkt, vb, WRONG_VALUE);
    testproc_good(pkt, vb);
}

void mediaUndo(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* c = static_cast<MediaChange*>(vb->vb_priv);
    if (c && c->applied) {
        int rc = c->existed ? m2::addNetToMedia(c->before) : m2::deleteNetToMedia(c->after);
        if (rc < 0) return undoproc_error(pkt, vb, UNDO_FAILED);
    }
    undoproc_good(pkt, vb);
}

Table ipNetToMediaTable{"ipNetToMediaTable", under({4, 22, 1}), 4, false, netToMediaRows};

void mediaSet(OIDC_T col, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* c = static_cast<MediaChange*>(vb->vb_priv);
    c->after = c->before;
    int rc;
    mib2::invalidate(&ipNetToMediaTable);
    if (col == mType && vb->value_u.v_number == 2) {
        rc = c->existed ? m2::deleteNetToMedia(c->before) : 0;
    } else if (col == mPhysAddress) {
        c->after.physAddress.assign(vb->v_string.start, vb->v_string.start + vb->v_string.len);
        rc = m2::addNetToMedia(c->after);
    } else if (col == mType && c->existed) {
        c->after.type = vb->value_u.v_number;
        rc = m2::addNetToMedia(c->after);
    } else {
        // Moving an entry to another interface or address is a new entry, not a change.
        rc = -1;
    }
    if (rc < 0) return setproc_error(pkt, vb, COMMIT_FAILED);
    c->applied = true;
    vb->undo_proc = mediaUndo;
    setproc_good(pkt, vb);
}

// ---- icmp, tcp, udp ----
const char* const kIcmpCounters[] = {"InMsgs", "InErrors", "InDestUnreachs", "InTimeExcds",
    "InParmProbs", "InSrcQuenchs", "InRedirects", "InEchos", "InEchoReps", "InTimestamps",
    "InTimestampReps", "InAddrMasks", "InAddrMaskReps", "OutMsgs", "OutErrors", "OutDestUnreachs",
    "OutTimeExcds", "OutParmProbs", "OutSrcQuenchs", "OutRedirects", "OutEchos", "OutEchoReps",
    "OutTimestamps", "OutTimestampReps", "OutAddrMasks", "OutAddrMaskReps"};

std::vector<Row> icmpRows() {
    m2::Counters c = m2::protocolCounters("Icmp");
    Row r;
    for (const char* n : kIcmpCounters) r.cells.push_back(counter(c.get(n)));
    return {r};
}

std::vector<Row> tcpRows() {
    m2::Counters c = m2::protocolCounters("Tcp");
    Row r;
    r.cells = {mib2::integer(static_cast<int32_t>(c.get("RtoAlgorithm"))),
               mib2::integer(static_cast<int32_t>(c.get("RtoMin"))),
               mib2::integer(static_cast<int32_t>(c.get("RtoMax"))),
               mib2::integer(static_cast<int32_t>(c.get("MaxConn"))), counter(c.get("ActiveOpens")),
               counter(c.get("PassiveOpens")), counter(c.get("AttemptFails")),
               counter(c.get("EstabResets")), gauge(c.get("CurrEstab")), counter(c.get("InSegs")),
               counter(c.get("OutSegs")), counter(c.get("RetransSegs")), Cell{},
               counter(c.get("InErrs")), counter(c.get("OutRsts"))};
    return {r};
}

std::vector<Row> tcpConnRows() {
    std::vector<Row> rows;
    for (const auto& e : m2::tcpConnections()) {
        Row r;
        mib2::appendAddress(r.index, e.localAddress);
        r.index.push_back(e.localPort);
        mib2::appendAddress(r.index, e.remAddress);
        r.index.push_back(e.remPort);
        r.cells = {mib2::integer(e.state), mib2::ipAddress(e.localAddress), mib2::integer(e.localPort),
                   mib2::ipAddress(e.remAddress), mib2::integer(e.remPort)};
        rows.push_back(std::move(r));
    }
    return rows;
}

Table tcpConnTable{"tcpConnTable", under({6, 13, 1}), 5, false, tcpConnRows};
constexpr int32_t kDeleteTcb = 12;

void tcpConnTest(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (tcount != 10 || !mib2::findRow(&tcpConnTable, tcount, tlist)) return testproc_error(pkt, vb, NO_CREATION);
    if (vb->vb_data_flags_n != VT_NUMBER) return testproc_error(pkt, vb, WRONG_TYPE);
    if (vb->value_u.v_number != kDeleteTcb) return testproc_error(pkt, vb, WRONG_VALUE);
    testproc_good(pkt, vb);
}

// The stack offers no way to drop another owner's connection from here.
void tcpConnSet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { setproc_error(pkt, vb, COMMIT_FAILED); }

std::vector<Row> udpRows() {
    m2::Counters c = m2::protocolCounters("Udp");
    return {Row{{}, {counter(c.get("InDatagrams")), counter(c.get("NoPorts")), counter(c.get("InErrors")),
                     counter(c.get("OutDatagrams"))}}};
}

std::vector<Row> udpTableRows() {
    std::vector<Row> rows;
    for (const auto& e : m2::udpListeners()) {
        Row r;
        mib2::appendAddress(r.index, e.localAddress);
        r.index.push_back(e.localPort);
        r.cells = {mib2::ipAddress(e.localAddress), mib2::integer(e.localPort)};
        rows.push_back(std::move(r));
    }
    return rows;
}

Table ifNumber{"ifNumber", under({2}), 1, true, ifNumberRows};
Table atTable{"atTable", under({3, 1, 1}), 3, false, atRows};
Table ipAddrTable{"ipAddrTable", under({4, 20, 1}), 5, false, ipAddrRows};
Table icmpGroup{"icmp", under({5}), 26, true, icmpRows};
Table tcpGroup{"tcp", under({6}), 15, true, tcpRows};
Table udpGroup{"udp", under({7}), 4, true, udpRows};
Table udpTable{"udpTable", under({7, 5, 1}), 2, false, udpTableRows};

}  // namespace

extern "C" int snmpMib2NetInit(void) {
    ifTable.test = ifTest;
    ifTable.set = ifSet;
    ifTable.writable = {static_cast<int>(kIfPhysAddress), static_cast<int>(kIfAdminStatus)};
    ipGroup.test = ipTest;
    ipGroup.set = ipSet;
    ipGroup.writable = {1, 2};
    ipRouteTable.test = routeTest;
    ipRouteTable.set = routeSet;
    ipRouteTable.writable = {rDest, rIfIndex, rMetric1, rMetric2, rMetric3, rMetric4, rNextHop, rType,
                             rAge, rMask, rMetric5};
    ipNetToMediaTable.test = mediaTest;
    ipNetToMediaTable.set = mediaSet;
    ipNetToMediaTable.writable = {mIfIndex, mPhysAddress, mNetAddress, mType};
    tcpConnTable.test = tcpConnTest;
    tcpConnTable.set = tcpConnSet;
    tcpConnTable.writable = {1};
    Table* all[] = {&ifNumber, &ifTable, &atTable, &ipGroup, &ipAddrTable, &ipRouteTable,
                    &ipNetToMediaTable, &icmpGroup, &tcpGroup, &tcpConnTable, &udpGroup, &udpTable};
    int rc = 0;
    for (Table* t : all) rc |= mib2::registerTable(t);
    return rc;
}
