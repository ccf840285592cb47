// Generic GET and GETNEXT over snapshot tables.
#include "snmp/mib2/mib2_tables.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/ezj/ezj.h"

namespace mib2 {
namespace {

// A walk reads each table many times in a row: one snapshot serves for this long.
constexpr uint32_t kSnapshotTicks = 50;

// The cookie stored in each registered leaf. It tells the shared tableGet and tableNext which
// table and which column, counted from 1, they are answering for.
struct ColumnRef {
    Table* table;
    int column;
};

// Compares arc by arc, and a prefix comes before its extensions: {1,2} < {1,2,0} < {1,3}. Equal
// names give false, which tableNext needs to step past the instance asked for.
bool lessIndex(const std::vector<OIDC_T>& a, int bn, const OIDC_T* b) {
    return std::lexicographical_compare(a.begin(), a.end(), b, b + bn);
}

// The caller holds the table's lock. A rebuild replaces the rows, so pointers into the old ones do
// not survive this call.
void refresh(Table* t) {
    uint32_t now = tickGet();
    // Unsigned subtraction stays right when the tick counter wraps: built at 0xFFFFFFF0 and read
    // at 0x10 is 32 ticks, so the snapshot is kept.
    if (t->built && now - t->builtAt < kSnapshotTicks) return;
    t->rows = t->build();
    // tableNext takes the first row beyond the request, which is the right successor only in
    // ascending index order.
    std::sort(t->rows.begin(), t->rows.end(), [](const Row& a, const Row& b) { return a.index < b.index; });
    t->builtAt = now;
    t->built = true;
}

void answer(SNMP_PKT_S* pkt, VB_S* vb, const Cell& c) {
    switch (c.tag) {
        case VT_NUMBER: return getproc_got_int32(pkt, vb, static_cast<int32_t>(c.number));
        case VT_COUNTER:
        case VT_GAUGE:
        case VT_TIMETICKS: return getproc_got_uint32(pkt, vb, c.number, c.tag);
        case VT_IPADDRESS: {
            uint32_t a = 0;
            // Copies at most four bytes, in memory order, so a shorter string leaves the remaining
            // bytes zero.
            std::memcpy(&a, c.bytes.data(), c.bytes.size() < 4 ? c.bytes.size() : 4);
            return getproc_got_ip_address(pkt, vb, a);
        }
        case VT_OBJECT: {
            OBJ_ID z{2, {0, 0}};
            return getproc_got_object_id(pkt, vb, &z);
        }
        default:
            return getproc_got_string(pkt, vb, static_cast<uint32_t>(c.bytes.size()),
                                      reinterpret_cast<uint8_t*>(const_cast<char*>(c.bytes.data())),
                                      false, VT_STRING);
    }
}

// A column outside the row and a cell with tag 0 both give null, so builders may leave trailing
// cells out.
const Cell* cellOf(const Row& row, int column) {
    if (column < 1 || column > static_cast<int>(row.cells.size())) return nullptr;
    const Cell& c = row.cells[column - 1];
    return c.tag ? &c : nullptr;
}

// The row of an exact instance, or null; with the table's lock held.
const Row* findLocked(Table* t, int tcount, const OIDC_T* tlist) {
    refresh(t);
    // A scalar's row has an empty index while the request ends in .0, so that arc is not counted:
    // tcount 1 gives n = 0.
    int n = tcount - (t->scalars ? 1 : 0);
    if (t->scalars && (tcount != 1 || tlist[0] != 0)) return nullptr;
    for (const Row& row : t->rows)
        if (static_cast<int>(row.index.size()) == n && std::equal(row.index.begin(), row.index.end(), tlist))
            return &row;
    return nullptr;
}

void tableGet(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* ref = static_cast<ColumnRef*>(vb->vb_ml->user_cookie);
    // Held until the answer is made, because the row and cell point into the snapshot that another
    // worker could rebuild.
    std::lock_guard<std::mutex> hold(ref->table->lock);
    const Row* row = findLocked(ref->table, tcount, tlist);
    const Cell* c = row ? cellOf(*row, ref->column) : nullptr;
    if (!c) return getproc_nosuchins(pkt, vb);
    answer(pkt, vb, *c);
}

void tableNext(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* ref = static_cast<ColumnRef*>(vb->vb_ml->user_cookie);
    Table* t = ref->table;
    std::lock_guard<std::mutex> hold(t->lock);
    refresh(t);
    for (const Row& row : t->rows) {
        std::vector<OIDC_T> inst = row.index;
        // Turns the empty index of a scalar row into instance .0, so the bare leaf finds it and .0
        // itself finds nothing further.
        if (t->scalars) inst.push_back(0);
        // The first instance strictly after the one asked for.
        if (tcount && !lessIndex(std::vector<OIDC_T>(tlist, tlist + tcount), static_cast<int>(inst.size()), inst.data()))
            continue;
        const Cell* c = cellOf(row, ref->column);
        // A row without a value in this column is passed over, so the walk goes on to later rows
        // instead of ending.
        if (!c) continue;
        nextproc_next_instance(pkt, vb, static_cast<int>(inst.size()), inst.data());
        return answer(pkt, vb, *c);
    }
    nextproc_no_next(pkt, vb);
}

}  // namespace

// The cast is reversed in answer: -1 is held as 4294967295 and sent as -1.
Cell integer(int32_t v) { return Cell{VT_NUMBER, static_cast<uint32_t>(v), {}}; }
Cell unsigned32(uint8_t tag, uint32_t v) { return Cell{tag, v, {}}; }
Cell octets(const std::string& s) { return Cell{VT_STRING, 0, s}; }
Cell octets(const std::vector<uint8_t>& b) { return Cell{VT_STRING, 0, std::string(b.begin(), b.end())}; }
Cell ipAddress(uint32_t a) { return Cell{VT_IPADDRESS, 0, std::string(reinterpret_cast<char*>(&a), 4)}; }
Cell zeroDotZero() { return Cell{VT_OBJECT, 0, {}}; }

void appendAddress(std::vector<OIDC_T>& index, uint32_t a) {
    const auto* b = reinterpret_cast<const uint8_t*>(&a);
    for (int i = 0; i < 4; ++i) index.push_back(b[i]);
}

bool findRow(Table* t, int tcount, const OIDC_T* tlist, Row* out) {
    std::lock_guard<std::mutex> hold(t->lock);
    const Row* row = findLocked(t, tcount, tlist);
    // Copied while the lock is held, since the found row may be replaced once it is released.
    if (row && out) *out = *row;
    return row != nullptr;
}

void invalidate(Table* t) {
    std::lock_guard<std::mutex> hold(t->lock);
    // Only the flag changes. The old rows stay until the next refresh, which then rebuilds
    // whatever their age.
    t->built = false;
}

int registerTable(Table* t) {
    std::vector<int> all;
    for (int col = 1; col <= t->columns; ++col) all.push_back(col);
    return registerTable(t, all);
}

int registerTable(Table* t, const std::vector<int>& columns) {
    int rc = 0;
    // The tag a SET must carry comes from the first snapshot's cells.
    std::vector<Row> sample = t->build();
    for (int col : columns) {
        uint8_t tag = 0;
        // The loop does not stop at a match, so the last row with a value decides; builders should
        // use one tag throughout a column.
        for (const Row& r : sample)
            if (col <= static_cast<int>(r.cells.size()) && r.cells[col - 1].tag) tag = r.cells[col - 1].tag;
        // A column of an empty table is still registered, with tag 0, since rows may appear later.
        if (!tag && t->scalars) continue;  // a scalar the stack has no figure for
        bool writable = std::find(t->writable.begin(), t->writable.end(), col) != t->writable.end();
        auto* ref = new ColumnRef{t, col};  // lives as long as the tree
        MIBLEAF_S leaf{tag == VT_OBJECT ? uint8_t(0) : tag, writable ? READ_WRITE : READ_ACCESS,
                       writable ? t->test : null_test_async, tableGet,
                       writable ? t->set : null_set_async, tableNext, ref};
        std::vector<OIDC_T> name = t->entry;
        name.push_back(static_cast<OIDC_T>(col));
        if (snmpTreeAddLeaf(name.data(), static_cast<int>(name.size()), &leaf) != 0) {
            kkprintf("snmp: %s column %d not registered\n", t->name, col);
            // A failed column marks the result but does not stop the others from being registered.
            rc = -1;
        }
    }
    return rc;
}

}  // namespace mib2
