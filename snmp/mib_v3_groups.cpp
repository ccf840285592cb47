// vacmSecurityToGroupTable (RFC 3415, …16.1.2.1.C.model.name): which group a security name
// of a security model belongs to. Rows made over SNMP are stored unless the request says
// otherwise; SNMPv1 and SNMPv2c requests neither see nor change them.
#include <cstring>

#include "engines/snmp/snmp_v3.h"
#include "snmp/mib_v3_index.h"
#include "snmp/snmp_private.h"
#include "snmp/snmp_v3_dm.h"

namespace {

using namespace snmp_v3_mib;

// Columns of vacmSecurityToGroupEntry: 3 group name, 4 storage type, 5 status.
enum : OIDC_T { kGroupName = 3, kStorage = 4, kStatus = 5 };
// Sizes the local arrays that SNMP_Group_List fills, and is passed to it as the limit.
constexpr int kRowsMax = 64;
constexpr int kModelMax = 3;   // SNMPv1, SNMPv2c, USM

bool v3(const SNMP_PKT_S* pkt) { return pkt->snmp_version == SNMP_VERSION_3; }

// Must mirror parseGroupIndex: the model in the first arc, the name from the second on. Otherwise
// a name returned by GETNEXT could not be read back with GET.
int groupIndex(const SNMP_V3_GROUP_T& g, OIDC_T* arcs) {
    arcs[0] = static_cast<OIDC_T>(g.model);
    return putName(arcs, 1, g.sec_name, g.sec_name_len);
}

// The name is counted by nameLen, not terminated, so comparisons need both length and bytes.
struct GroupKey {
    int model = 0;
    uint8_t name[SNMP_V3_NAME_MAX];
    int nameLen = 0;
};

bool parseGroupIndex(int tcount, const OIDC_T* tlist, GroupKey* k) {
    if (tcount < 2 || tlist[0] < 1 || tlist[0] > static_cast<OIDC_T>(kModelMax)) return false;
    k->model = static_cast<int>(tlist[0]);
    int at = 1;
    // The reading position must land exactly on the end, so an index with extra arcs after the
    // name is refused.
    return readName(tcount, tlist, &at, k->name, &k->nameLen, 1, 32) && at == tcount;
}

// Searches a fresh copy of the engine's list, so callers may edit the result without touching the
// engine. When nothing matches, out is left as it was.
bool findGroup(const GroupKey& k, SNMP_V3_GROUP_T* out) {
    SNMP_V3_GROUP_T rows[kRowsMax];
    const int n = SNMP_Group_List(rows, kRowsMax);
    for (int i = 0; i < n; ++i)
        if (rows[i].model == k.model && rows[i].sec_name_len == k.nameLen &&
            std::memcmp(rows[i].sec_name, k.name, static_cast<size_t>(k.nameLen)) == 0) {
            *out = rows[i];
            return true;
        }
    return false;
}

void groupValue(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T column, const SNMP_V3_GROUP_T& g) {
    if (column == kGroupName) {
        // The row is a local of the caller, so the name is first copied into memory from the
        // agent's allocator.
        auto* s = static_cast<uint8_t*>(snmpdMemoryAlloc(SNMP_V3_NAME_MAX));
        if (!s) return getproc_error(pkt, vb, GEN_ERR);
        std::memcpy(s, g.group, SNMP_V3_NAME_MAX);
        return getproc_got_string(pkt, vb, static_cast<uint32_t>(g.group_len), s, true, VT_STRING);
    }
    getproc_got_int32(pkt, vb, column == kStorage ? g.storage : g.status);
}

void groupGet(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    GroupKey k;
    SNMP_V3_GROUP_T g;
    if (!v3(pkt) || !parseGroupIndex(tcount, tlist, &k) || !findGroup(k, &g)) return getproc_nosuchins(pkt, vb);
    groupValue(pkt, vb, column, g);
}

void groupNext(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt)) return nextproc_no_next(pkt, vb);
    SNMP_V3_GROUP_T rows[kRowsMax];
    const int n = SNMP_Group_List(rows, kRowsMax);
    OIDC_T bestArcs[MAX_OID_COUNT];
    int bestLen = 0;
    // nextRow gets the arcs of a row through the lambda and leaves those of the chosen row in
    // bestArcs. A negative result ends the column.
    const int best = nextRow(n, [&](int i, OIDC_T* arcs) { return groupIndex(rows[i], arcs); }, tcount, tlist,
                             bestArcs, &bestLen);
    if (best < 0) return nextproc_no_next(pkt, vb);
    nextproc_next_instance(pkt, vb, bestLen, bestArcs);
    // Uses the same listing that nextRow searched, so the name and the value belong to one row
    // even if the engine's table changes meanwhile.
    groupValue(pkt, vb, column, rows[best]);
}

// The row a request leaves; 0 or the error status of the first column that cannot apply.
int applyColumns(SNMP_PKT_S* pkt, const VB_S* vb, SNMP_V3_GROUP_T* row, bool fresh) {
    // Goes by column number, not by order in the request, so a group name is already in the row
    // when the status check looks at group_len. A request that binds createAndGo(4) before the
    // name therefore still works.
    for (OIDC_T c = kGroupName; c <= kStatus; ++c) {
        const VB_S* o = sibling(pkt, vb, c);
        if (!o) continue;
        const int32_t v = o->value_u.v_number;
        if (c == kGroupName) {
            if (o->vb_data_flags_n != VT_STRING) return WRONG_TYPE;
            if (o->v_string.len < 1 || o->v_string.len > 32) return WRONG_LENGTH;
            // Clears the old name first, so replacing a long name by a short one leaves no tail
            // behind.
            std::memset(row->group, 0, sizeof row->group);
            std::memcpy(row->group, o->v_string.start, o->v_string.len);
            row->group_len = static_cast<int>(o->v_string.len);
        } else if (c == kStorage) {
            // An existing row cannot move into or out of the permanent and read-only types:
            // nonVolatile(3) to volatile(2) passes, 3 to permanent(4) does not.
            if (v < 1 || v > 5 || (!fresh && (v >= ST_PERMANENT || row->storage >= ST_PERMANENT)))
                return WRONG_VALUE;
            row->storage = v;
        } else {
            // notReady(3) is a state to be read, not written. Below, createAndGo(4) and
            // createAndWait(5) need a new row, while active(1) and notInService(2) need an
            // existing one.
            if (v < 1 || v > 6 || v == 3) return WRONG_VALUE;
            if ((v == 4 || v == 5) && !fresh) return INCONSISTENT_VALUE;
            if ((v == 1 || v == 2) && fresh) return INCONSISTENT_VALUE;
            // A row cannot go active without its group name (RFC 3415).
            if ((v == 1 || v == 4) && row->group_len == 0) return INCONSISTENT_VALUE;
            // destroy(6) leaves the row as it is, because groupTest and groupSet handle removal
            // before they would call this.
            if (v != 6) row->status = v == 2 || v == 5 ? RS_NOT_IN_SERVICE : RS_ACTIVE;
        }
    }
    return 0;
}

// The row's status binding (or its first binding) checks and stages the whole row.
bool leadsRow(SNMP_PKT_S* pkt, const VB_S* vb) {
    // Exactly one binding of a row must do the work, or the row would be installed several times.
    // Without a status binding the lowest column leads: the name before the storage type.
    if (const VB_S* s = sibling(pkt, vb, kStatus)) return s == vb;
    for (OIDC_T c = kGroupName; c <= kStatus; ++c)
        if (const VB_S* o = sibling(pkt, vb, c)) return o == vb;
    return true;
}

// Starts zeroed, so group_len is 0 and applyColumns refuses to activate the row until a group name
// is given. Storage is nonvolatile unless the request sets it.
SNMP_V3_GROUP_T freshRow(const GroupKey& k) {
    SNMP_V3_GROUP_T row{};
    row.model = k.model;
    std::memcpy(row.sec_name, k.name, static_cast<size_t>(k.nameLen));
    row.sec_name_len = k.nameLen;
    row.storage = ST_NONVOLATILE;
    return row;
}

void groupTest(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt)) return testproc_error(pkt, vb, NO_SUCH_NAME);
    GroupKey k;
    if (column < kGroupName || !parseGroupIndex(tcount, tlist, &k)) return testproc_error(pkt, vb, NO_CREATION);
    SNMP_V3_GROUP_T row;
    const bool exists = findGroup(k, &row);
    if (exists && row.storage == ST_READONLY) return testproc_error(pkt, vb, NOT_WRITABLE);
    const VB_S* status = sibling(pkt, vb, kStatus);
    // A new row needs a status binding in the same request; a name or storage type alone does not
    // create one.
    if (!exists && !status) return testproc_error(pkt, vb, INCONSISTENT_NAME);
    // The checks above run for each binding, and only the leading one goes on to judge the row as
    // a whole.
    if (!leadsRow(pkt, vb)) return testproc_good(pkt, vb);
    // destroy(6) skips the column checks. Destroying a row that does not exist succeeds, and a
    // permanent row is refused.
    if (status && status->value_u.v_number == 6) {
        if (exists && row.storage == ST_PERMANENT) return testproc_error(pkt, vb, WRONG_VALUE);
        return testproc_good(pkt, vb);
    }
    if (!exists) row = freshRow(k);
    // Works on a local copy, so the test phase leaves the engine's table unchanged.
    if (const int error = applyColumns(pkt, vb, &row, !exists)) return testproc_error(pkt, vb, error);
    testproc_good(pkt, vb);
}

// What groupUndo needs to put a row back. The before member means something only when existed is
// true, and changed stays false until the engine's table has been altered.
struct GroupUndo {
    bool existed, changed;
    SNMP_V3_GROUP_T before;
    GroupKey key;
};

void groupUndo(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* u = static_cast<GroupUndo*>(vb->vb_priv);
    if (u && u->changed) {
        // Removes whatever the set left under this key, then reinstalls the old row if there was
        // one. A row the request created is simply removed.
        SNMP_Group_Deinstall(u->key.model, u->key.name, u->key.nameLen);
        if (u->existed) SNMP_Group_Install(&u->before);
    }
    undoproc_good(pkt, vb);
}

void groupSet(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!leadsRow(pkt, vb)) return setproc_good(pkt, vb);
    auto* u = static_cast<GroupUndo*>(snmpdMemoryAlloc(sizeof(GroupUndo)));
    if (!u) return setproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
    // Zeroing makes changed false, so an early error return below leaves a record that asks for no
    // undo.
    std::memset(u, 0, sizeof *u);
    vb->vb_priv = u;
    vb->vb_free_priv = snmpdMemoryFree;
    // The result is not checked: groupTest has already accepted the same index.
    parseGroupIndex(tcount, tlist, &u->key);
    SNMP_V3_GROUP_T row;
    // The old row must be saved before anything is removed, since the engine's table is its
    // source.
    u->existed = findGroup(u->key, &row);
    u->before = row;
    const VB_S* status = sibling(pkt, vb, kStatus);
    if (status && status->value_u.v_number == 6) {
        if (u->existed) SNMP_Group_Deinstall(u->key.model, u->key.name, u->key.nameLen);
    } else {
        if (!u->existed) row = freshRow(u->key);
        // The row is worked out again from the engine's present state, not carried over from the
        // test phase. Nothing has been altered yet, so an error can return directly.
        if (const int error = applyColumns(pkt, vb, &row, !u->existed)) return setproc_error(pkt, vb, error);
        // Replacing a row means removing it and then installing the new one.
        if (u->existed) SNMP_Group_Deinstall(u->key.model, u->key.name, u->key.nameLen);
        if (SNMP_Group_Install(&row) < 0) {
            // undo_proc is not set yet, so the old row is put back here.
            if (u->existed) SNMP_Group_Install(&u->before);
            return setproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
        }
    }
    u->changed = true;
    vb->undo_proc = groupUndo;
    // Runs after the engine's table has its final contents, so that the new state is what gets
    // passed on.
    snmpV3SyncSecToGroupTableToDm();
    setproc_good(pkt, vb);
}

}  // namespace

// vacm holds baseLen arcs, and three more are added, so baseLen + 3 must fit in MAX_OID_COUNT.
int snmpMibV3GroupsInit(const OIDC_T* vacm, int baseLen) {
    int rc = 0;
    for (OIDC_T c = kGroupName; c <= kStatus; ++c) {
        MIBLEAF_S ml{0, READ_WRITE, groupTest, groupGet, groupSet, groupNext, nullptr};
        OIDC_T arcs[MAX_OID_COUNT];
        std::memcpy(arcs, vacm, sizeof(OIDC_T) * baseLen);
        // Table 2, entry 1, then the column: a base ending in 16.1 gives 16.1.2.1.3 for the group
        // name.
        arcs[baseLen] = 2;
        arcs[baseLen + 1] = 1;
        arcs[baseLen + 2] = c;
        rc |= snmpTreeAddLeaf(arcs, baseLen + 3, &ml);
    }
    return rc;
}
