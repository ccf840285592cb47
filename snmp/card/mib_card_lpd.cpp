// The LPD queue and string tables of the TCP group: subtree leaves named column.row over the
// elements of the LPD server's keys. A change is staged in the request's session, so that the
// LPD server checks it at the commit and it is applied with the other bindings or not at all.
#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/lpd_keys.h"
#include "config/tm/tm.h"
#include "platform/os/os.h"
#include "snmp/card/mib_card_leaf.h"

extern "C" {
extern tmSession_t pSnmpTmContext;
extern int snmpTmSessionInUse, snmpTmTaskId;
}

namespace {

using namespace cardmib;

// One field of an entry, with its offset in bytes. The size of a text includes its terminator, so
// a field of 33 takes 32 characters.
struct Column {
    uint32_t offset, size;  // size 0: the row number; 4 with isNumber: a 32-bit number
    bool isNumber;
    uint32_t most;  // numbers: the largest value written
};

// The layout of one LPD key: rows elements of entryBytes each. It also serves as the cookie of the
// subtree leaf, so the same routines work for both tables.
struct Table {
    uint32_t key, rows, entryBytes;
    std::vector<Column> columns;  // columns[c - 1]
    uint32_t clearOnName[2];      // fields emptied when the name of an empty row is written
};

constexpr uint32_t kName = 33;
// Three names of 33 bytes fill bytes 0 to 98 and the number sits at 100 to 103, which makes 104.
const Table kQueues{pellKeyLPDQueueEntries, 10, 104,
                    {{0, 0, true, 0}, {0, kName, false, 0}, {33, kName, false, 0}, {66, kName, false, 0},
                     {100, 4, true, 3}},
                    {33, 66}};
// 33 bytes of name and 81 of text make 114. A 0 in clearOnName means no field to empty.
const Table kStrings{pellKeyLPDStringEntries, 8, 114,
                     {{0, 0, true, 0}, {0, kName, false, 0}, {33, 81, false, 0}}, {0, 0}};

const Table* tableOf(const VB_S* vb) { return static_cast<const Table*>(vb->vb_ml->user_cookie); }

// The element with what earlier bindings of this task's request staged.
bool readEntry(const Table& t, uint32_t row, uint8_t* entry) {
    // The session is consulted just when it is in use and belongs to the calling task; otherwise,
    // or when nothing can be read from it, the stored entry is used.
    if (snmpTmSessionInUse && snmpTmTaskId == taskIdSelf() &&
        tmReadOk(tmGetValue(pSnmpTmContext, t.key, entry, t.entryBytes, row - 1, 1)))
        return true;
    return dmGetStruct(t.key, entry, t.entryBytes, row - 1) >= 0;
}

// Returns false without answering, so that tableGet can report a missing instance and tableNext
// can try the next row. It reads the stored entry, not a staged one.
bool answerCell(const Table& t, uint32_t column, uint32_t row, SNMP_PKT_S* pkt, VB_S* vb) {
    if (column < 1 || column > t.columns.size() || row < 1 || row > t.rows) return false;
    std::vector<uint8_t> e(t.entryBytes, 0);
    // A row whose name is empty does not exist.
    if (dmGetStruct(t.key, e.data(), t.entryBytes, row - 1) < 0 || e[0] == 0) return false;
    const Column& c = t.columns[column - 1];
    if (c.size == 0) {
        getproc_got_int32(pkt, vb, static_cast<int32_t>(row));
    } else if (c.isNumber) {
        uint32_t v;
        std::memcpy(&v, e.data() + c.offset, 4);
        getproc_got_int32(pkt, vb, static_cast<int32_t>(v));
    } else {
        const char* text = reinterpret_cast<const char*>(e.data() + c.offset);
        // strnlen stops at the field's end, so a text without a terminator does not run into the
        // next field.
        answerText(pkt, vb, text, static_cast<uint32_t>(strnlen(text, c.size)));
    }
    return true;
}

void tableGet(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (tcount != 2 || !answerCell(*tableOf(vb), tlist[0], tlist[1], pkt, vb)) getproc_nosuchins(pkt, vb);
}

// Walks down all rows of a column before the next column. In the queue table, 2.10 leads to row
// 11, which ends the inner loop, and the search goes on at 3.1. Rows with an empty name are passed
// over.
void tableNext(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    const Table& t = *tableOf(vb);
    uint32_t column = tcount > 0 ? tlist[0] : 1, row = tcount > 1 ? tlist[1] + 1 : 1;
    // Column 0 sorts before the first column, so whatever row came with it is dropped and the walk
    // starts at 1.1.
    if (column == 0) column = 1, row = 1;
    for (; column <= t.columns.size(); ++column, row = 1)
        for (; row <= t.rows; ++row)
            if (answerCell(t, column, row, pkt, vb)) {
                const OIDC_T inst[] = {column, row};
                return nextproc_next_instance(pkt, vb, 2, inst);
            }
    nextproc_no_next(pkt, vb);
}

// Shared by TEST and SET. The key is staged as a whole structure, so one cell is written by
// reading the entry, changing the field and staging it all again.
void tableWrite(int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb, int phase) {
    const Table& t = *tableOf(vb);
    const bool v1 = pkt->snmp_version == SNMP_VERSION_1;
    // Column 1 is the row number and cannot be written, so columns start at 2.
    if (tcount != 2 || tlist[0] < 2 || tlist[0] > t.columns.size() || tlist[1] < 1 || tlist[1] > t.rows) {
        if (phase == SNMP_PHASE_TEST) return testproc_error(pkt, vb, v1 ? NO_SUCH_NAME : NO_CREATION);
        return setproc_error(pkt, vb, COMMIT_FAILED);
    }
    const Column& c = t.columns[tlist[0] - 1];
    uint32_t row = tlist[1];
    if (c.isNumber != (vb->vb_data_flags_n == VT_NUMBER))
        return testproc_error(pkt, vb, v1 ? BAD_VALUE : WRONG_TYPE);
    std::vector<uint8_t> e(t.entryBytes, 0);
    // Starting from the staged entry keeps earlier changes: with columns 2 and 3 of one row in a
    // request, staging the second from the stored entry would lose the first.
    if (!readEntry(t, row, e.data())) return failWith(pkt, vb, phase, S_dm_BAD_INDEX);
    if (c.isNumber) {
        uint32_t v = static_cast<uint32_t>(vb->value_u.v_number);
        // Negative numbers fail here too, as -1 becomes 4294967295 when unsigned.
        if (v > c.most) return failWith(pkt, vb, phase, S_dm_BAD_VALUE);
        std::memcpy(e.data() + c.offset, &v, 4);
    } else {
        if (vb->v_string.len >= c.size) return failWith(pkt, vb, phase, S_dm_BAD_VALUE);
        // Must run before the new name is copied in, because it tests the old one. If the name
        // staged at TEST is still in the session at SET, the row no longer looks empty, and fields
        // written by other bindings are not cleared again.
        if (tlist[0] == 2 && e[0] == 0)
            for (uint32_t at : t.clearOnName)
                if (at) std::memset(e.data() + at, 0, kName);
        // Clears the whole field, so no tail of a longer old text remains and the new one is
        // terminated.
        std::memset(e.data() + c.offset, 0, c.size);
        std::memcpy(e.data() + c.offset, vb->v_string.start, vb->v_string.len);
    }
    uint32_t st = snmpStage(t.key, ZK_TYPE_STRUCT, e.data(), t.entryBytes, row - 1, 1);
    if (st != TM_OK) return snmpSendTcpTransError(pkt, vb, phase, st == TM_E_WRITER_OPEN ? st : 0x8000000B);
    succeed(pkt, vb, phase);
}

void tableTest(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    tableWrite(tcount, tlist, pkt, vb, SNMP_PHASE_TEST);
}
void tableSet(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    // The change sits in the session, so there is nothing to put back.
    vb->undo_proc = nullptr;
    tableWrite(tcount, tlist, pkt, vb, SNMP_PHASE_SET);
}

}  // namespace

extern "C" int snmpMibLpdTablesInit(void) {
    int rc = 0;
    for (const auto& [arc, table] : {std::pair<OIDC_T, const Table*>{16, &kQueues}, {17, &kStrings}}) {
        // The syntax is given as 0 because it differs by column. The cookie points at a static
        // table that tableOf turns back to const.
        MIBLEAF_S ml{0, static_cast<uint8_t>(READ_WRITE | SUBTREE_LEAF), tableTest, tableGet, tableSet, tableNext,
                     const_cast<Table*>(table)};
        rc |= registerLeaf(privateName({2, 4, 3, 6, arc}), ml);
    }
    return rc;
}
