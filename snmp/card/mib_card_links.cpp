// The link-layer statistics (IEEE 802.3, and the 802.5 group that never has an instance), the
// print-connection statistics, the peripheral and card attributes, and the state of the
// NetWare, direct-mode, LLC, Xip2 and AppleTalk services.
#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/appletalk_keys.h"
#include "config/keys/llc_keys.h"
#include "config/keys/tcp_stat_keys.h"
#include "config/nls/nls.h"
#include "platform/ezj/ezj.h"
#include "snmp/mib2/mib2_tables.h"
#include "snmp/card/mib_card_leaf.h"

namespace {

using namespace cardmib;

// The Ethernet statistics, one key per column of the single row.
constexpr uint32_t kMacKeys[] = {
    0x080C0000, 0x080C0301, 0x080C0304, 0x080C0305, 0x080C0306, 0x080C0307, 0x080C0308, 0x080C0309,
    0x080C030A, 0x080C030D, 0x080C020B, 0x080C0201, 0x080C0204, 0x080C0205, 0x080C0206, 0x080C0207,
    0x08040003, 0x080C020D, 0x080C0203, 0x080C030B, 0x080C030C, 0x080C030E, 0x080C0208,
};

// Builds the one row, with index 1. cells[c] is column c + 1 and comes from kMacKeys[c]; a key
// that cannot be read leaves its cell unset and the other columns still come through.
std::vector<mib2::Row> macRows() {
    mib2::Row row;
    row.index = {1};
    row.cells.resize(std::size(kMacKeys));
    // Column 1 is the row's own index. The first entry of kMacKeys just holds its place, which is
    // why the loop starts at 1.
    row.cells[0] = mib2::integer(1);
    for (size_t c = 1; c < std::size(kMacKeys); ++c) {
        uint32_t v;
        if (dmGetUint32(kMacKeys[c], &v, 0) >= 0) row.cells[c] = mib2::unsigned32(VT_COUNTER, v);
    }
    return {row};
}
// The column count 23 has to match the number of entries in kMacKeys, which sizes the row.
mib2::Table macTable{"ieee8023MacTable", privateName({2, 4, 1, 1, 1}), 23, false, macRows};

std::vector<mib2::Row> multicastRows() {
    uint32_t n = 0;
    uint8_t list[48] = {};
    // The count and the address list are separate keys, and without both of them the table is
    // empty.
    if (dmGetUint32(0x080C0702, &n, 0) < 0 || dmGetStruct(0x100C0704, list, sizeof list, 0) < 0) return {};
    std::vector<mib2::Row> rows;
    // The buffer holds 48 / 6 = 8 addresses, so a larger count is cut to 8 rows. Row r starts at
    // byte (r - 1) * 6: row 3 covers bytes 12 to 17.
    for (uint32_t r = 1; r <= n && r <= sizeof list / 6; ++r) {
        mib2::Row row;
        row.index = {r};
        row.cells = {mib2::integer(static_cast<int32_t>(r)),
                     mib2::octets(std::string(reinterpret_cast<char*>(list + (r - 1) * 6), 6))};
        rows.push_back(row);
    }
    return rows;
}
mib2::Table multicastTable{"ieee8023MacMcaTable", privateName({2, 4, 1, 2, 1}), 2, false, multicastRows};

// Leaf 5 shows the same key that multicastRows takes its row count from.
const Leaf kMacScalars[] = {
    ro(3, kInt, 0x080C0004), ro(4, kInt, 0x080C0005), ro(5, kInt, 0x080C0702),
    ro(6, kInt, 0x080C0100), ro(7, kInt, 0x080C0101), ro(8, kInt, 0x080C0500),
};

// Token ring is in the tree but has no instance.
std::vector<mib2::Row> noRows() { return {}; }
mib2::Table tokenRingTable{"ieee8025MacTable", privateName({2, 4, 2, 1, 1}), 15, false, noRows};
// These leaves are registered like others, but each phase that reaches serve fails as a missing
// key.
const Leaf kTokenRing[] = {noKey(3), noKey(4), noKey(5)};

// Seconds since a stored tick count, in hundredths.
void sinceTick(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index) {
    uint32_t then;
    if (dmGetUint32(leaf.key, &then, index) < 0) return snmpSendDmError(pkt, vb, phase);
    uint32_t rate = static_cast<uint32_t>(sysClkRateGet());
    // The product is taken in 64 bits because ticks times 100 can pass 32 bits. At 60 ticks a
    // second, 150 elapsed ticks give 150 * 100 / 60 = 250, or 2.5 seconds. A rate of 0 answers 0
    // instead of dividing by it.
    uint32_t v = rate ? static_cast<uint32_t>(uint64_t(tickGet() - then) * 100 / rate) : 0;
    getproc_got_uint32(pkt, vb, v, VT_TIMETICKS);
}

// Shows a nonzero value as 1 and zero as 2. The key is fixed in the routine, so the leaf that uses
// it names none.
void connectionState(const Leaf&, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index) {
    uint32_t v;
    if (dmGetUint32(0x08012010, &v, index) < 0) return snmpSendDmError(pkt, vb, phase);
    getproc_got_int32(pkt, vb, v ? 1 : 2);
}

// Leaves 9 and 10 have routines because their stored values need converting: a tick count to
// elapsed time, and a flag to 1 or 2. The 33 of leaf 6 counts the terminator.
const Leaf kConnections[] = {
    ro(1, kInt, kStatPrintConnections),
    ro(2, kInt, kStatResets),
    ro(3, kInt, kStatRefused),
    ro(4, kIp, kStatRefusedAddr),
    ro(5, kInt, kStatAcceptFailures),
    ro(6, kText, kStatResetReason, 33),
    ro(7, kIp, kStatLastAddr),
    ro(8, kInt, kStatLastPort),
    custom(9, VT_TIMETICKS, kRead, sinceTick, kStatResetTick),
    custom(10, VT_NUMBER, kRead, connectionState),
    ro(11, kIp, kStatCurrentAddr),
    ro(12, kInt, 0x084D001B),
    ro(13, kInt, 0x084D0008),
    ro(14, kInt, 0x084D0009),
    ro(15, kInt, kStatManagementCloses),
    ro(16, kInt, kStatLastBytesIn),
    ro(17, kInt, kStatLastBytesOut),
};

// The attribute entries: one row each, read at element 0. The NetWare and AppleTalk warnings
// appear with the keys of those services.
int32_t nls(uint32_t v) { return nlsConvertErrorCode(static_cast<int>(v)); }
std::vector<mib2::Row> cardStatusRows() {
    uint32_t warning, ipv4[9];
    mib2::Row row;
    row.index = {1};
    // Eleven columns, of which 6, 9 and 10 can be filled below; cells[5] is column 6. The rest
    // stay unset.
    row.cells.resize(11);
    if (dmGetUint32(0x080C0006, &warning, 0) >= 0) row.cells[5] = mib2::integer(nls(warning));
    // Column 9 is a fixed 0 that depends on no key.
    row.cells[8] = mib2::integer(0);
    // The read asks for the whole structure of nine words, 36 bytes, though just the first word is
    // shown.
    if (dmGetStruct(0x104D0022, ipv4, sizeof ipv4, 0) >= 0) row.cells[9] = mib2::integer(nls(ipv4[0]));
    return {row};
}
mib2::Table cardStatus{"npNqxCse", privateName({2, 4, 3, 8, 1, 1}), 11, false, cardStatusRows};

// Builds one row, with index 1, from pairs of column number and key. Columns count from 1, so {5,
// key} fills cells[4], and the caller must keep them between 1 and columns. A column that is not
// listed, or whose key cannot be read, stays unset.
std::vector<mib2::Row> keyRow(std::initializer_list<std::pair<int, uint32_t>> cells, int columns) {
    mib2::Row row;
    row.index = {1};
    row.cells.resize(columns);
    for (const auto& c : cells) {
        uint32_t v;
        if (dmGetUint32(c.second, &v, 0) >= 0) row.cells[c.first - 1] = mib2::integer(static_cast<int32_t>(v));
    }
    return {row};
}
std::vector<mib2::Row> peripheralRows() {
    // Columns 1, 4, 6 and 7 have no key here and stay unset.
    return keyRow({{2, 0x080B001C}, {3, 0x080B001D}, {5, 0x080B0020}, {8, 0x080B0021}, {9, 0x080B0022}}, 9);
}
mib2::Table peripheral{"npNqxPae", privateName({2, 4, 3, 8, 3, 1}), 9, false, peripheralRows};
std::vector<mib2::Row> cardAttributeRows() {
    // keyRow returns exactly one row even when no key can be read, so rows[0] exists for column 5
    // to be added below.
    auto rows = keyRow({{2, 0x080C0001}, {3, 0x08090011}}, 5);
    uint32_t services;
    // Column 5 is bit 0x08 of the services word alone: 0x0C gives 1 and 0x07 gives 0.
    if (dmGetUint32(0x08090010, &services, 0) >= 0) rows[0].cells[4] = mib2::integer(services & 0x08 ? 1 : 0);
    return rows;
}
mib2::Table cardAttributes{"npNqxCae", privateName({2, 4, 3, 8, 4, 1}), 5, false, cardAttributeRows};

const Leaf kAttributeCount[] = {ro(2, kInt, 0x080B0005)};

// The size of a text counts its terminator and that of octets does not: leaf 9 with 33 has room
// for 32 characters, leaf 13 for 12 bytes. The writable leaves here all use the direct mode.
const Leaf kNetware[] = {
    ro(1, kOctets, 0x500300A2, 428), ro(2, kInt, 0x08030031),       ro(3, kInt, 0x08030032),
    ro(4, kInt, 0x08030033),         ro(5, kInt, 0x08030034),       ro(6, kOctets, 0x10037000, 50),
    ro(7, kOctets, 0x500300A4, 428), rw(8, kText, 0x58030037, kD, 32), rw(9, kText, 0x58030038, kD, 33),
    ro(13, kOctets, 0x1003003F, 12), rw(14, kText, 0x58030040, kD, 48), rw(15, kInt, 0x48030041, kD),
    rw(16, kInt, 0x48030042, kD),    rw(17, kInt, 0x880300D0, kD),  rw(18, kInt, 0x48030043, kD),
    rw(19, kInt, 0x48030044, kD),    rw(20, kInt, 0x48030045, kD),  rw(21, kInt, 0x48030046, kD),
    rw(22, kInt, 0x48030047, kD),    ro(23, kInt, 0x08030048),      ro(24, kInt, 0x0803004B),
    rw(25, kInt, 0x880300B4, kD),
};
const Leaf kDirectMode[] = {
    ro(1, kInt, 0x08036001), ro(2, kInt, 0x08036002), ro(3, kInt, 0x08036003), ro(4, kOctets, 0x10036004, 16),
};
const Leaf kLlc[] = {ro(1, kInt, cKeyLlcN2Value), ro(7, kInt, cKeyLlcConnectionState),
                     ro(8, kOctets, cKeyLlcServerAddress, 6)};
// The Xip2 service is not on this card: its objects answer as absent.
const Leaf kXip2[] = {noKey(1)};
const Leaf kAppleTalk[] = {ro(1, kInt, 0x08020007), ro(2, kText, 0x18020001, 256)};

// The AppleTalk network configuration: four rows, each key read at the row's element index;
// a row exists while its name can be read (the names come with the AppleTalk service).
struct AtalkColumns {
    // zone, name, net and node are one key each with an element per row; type and socket have a
    // separate key for each row.
    uint32_t zone, name, type[4], net, node, socket[4];
};
constexpr AtalkColumns kAtalk{cKeyNetAtalkZone, 0x18020002, {0x180B0029, 0x180B0028, 0x1802000C, 0x1802000D},
                              cKeyNetAtalkNet, cKeyNetAtalkNode, {0x0802000E, 0x0802000F, 0x08020010, 0x08020011}};

// Rows keep their number when one before them is missing: if just elements 0 and 2 of the name can
// be read, the rows are 1 and 3.
std::vector<mib2::Row> atalkRows() {
    std::vector<mib2::Row> rows;
    for (uint32_t r = 1; r <= 4; ++r) {
        const uint32_t e = r - 1;
        char name[64] = "", zone[64] = "", type[64] = "";
        uint32_t net, node, socket;
        // A failed read of the name drops the whole row; a failure further down leaves only its
        // own cell unset.
        if (dmGetString(kAtalk.name, name, sizeof name, e) < 0) continue;
        mib2::Row row;
        row.index = {r};
        row.cells.resize(6);
        row.cells[0] = mib2::octets(std::string(name));
        if (dmGetString(kAtalk.zone, zone, sizeof zone, e) >= 0) row.cells[1] = mib2::octets(std::string(zone));
        // The row picks both the key and the element: row 3 reads type[2], 0x1802000C, at element
        // 2.
        if (dmGetString(kAtalk.type[e], type, sizeof type, e) >= 0) row.cells[2] = mib2::octets(std::string(type));
        if (dmGetUint32(kAtalk.net, &net, e) >= 0) row.cells[3] = mib2::integer(static_cast<int32_t>(net));
        if (dmGetUint32(kAtalk.node, &node, e) >= 0) row.cells[4] = mib2::integer(static_cast<int32_t>(node));
        if (dmGetUint32(kAtalk.socket[e], &socket, e) >= 0) row.cells[5] = mib2::integer(static_cast<int32_t>(socket));
        rows.push_back(row);
    }
    return rows;
}
mib2::Table atalkTable{"npAtkNetConfig", privateName({2, 4, 3, 19, 3, 1}), 6, false, atalkRows};

// Has to stay in static storage, since registerGroup keeps pointers to each group and its leaves.
// None is absolute, so the bases lie below the enterprise arc.
Group groups[] = {
    {"IEEE 802.3", {2, 4, 1}, kMacScalars, std::size(kMacScalars)},
    {"IEEE 802.5", {2, 4, 2}, kTokenRing, std::size(kTokenRing)},
    {"connections", {2, 4, 3, 4}, kConnections, std::size(kConnections)},
    {"peripheral attribute count", {2, 4, 3, 8}, kAttributeCount, std::size(kAttributeCount)},
    {"NetWare", {2, 4, 3, 10}, kNetware, std::size(kNetware)},
    {"direct mode", {2, 4, 3, 11}, kDirectMode, std::size(kDirectMode)},
    {"LLC", {2, 4, 3, 12}, kLlc, std::size(kLlc)},
    {"Xip2", {2, 4, 3, 14}, kXip2, std::size(kXip2)},
    {"AppleTalk", {2, 4, 3, 19}, kAppleTalk, std::size(kAppleTalk)},
};

}  // namespace

extern "C" int snmpMibCardLinksInit(void) {
    // Results are combined with OR, so a failure shows in the return value but does not stop the
    // registrations after it.
    int rc = 0;
    for (Group& g : groups) rc |= registerGroup(&g);
    for (mib2::Table* t : {&macTable, &multicastTable, &cardStatus, &peripheral, &cardAttributes, &atalkTable})
        rc |= mib2::registerTable(t);
    // Registered apart from the others because its fifteen columns are listed by number; the list
    // must agree with the column count in tokenRingTable.
    rc |= mib2::registerTable(&tokenRingTable, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    return rc;
}
