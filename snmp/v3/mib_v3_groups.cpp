// vacmSecurityToGroupTable (RFC 3415, …16.1.2.1.C.model.name): which group a security name
// of a security model belongs to. Rows made over SNMP are stored unless the request says
// otherwise; SNMPv1 and SNMPv2c requests neither see nor change them.
#include <cstring>

#include "engines/snmp/snmp_v3.h"
#include "snmp/v3/mib_v3_index.h"
#include "snmp/v3/mib_v3_rowstatus.h"
#include "snmp/base/agent_shared.h"
#include "snmp/v3/snmp_v3_dm.h"

namespace {

using namespace snmp_v3_mib;

// Columns of vacmSecurityToGroupEntry: 3 group name, 4 storage type, 5 status.
enum : OIDC_T { kGroupName = 3, kStorage = 4, kStatus = 5 };
// Sizes the row arrays on the stack and is the limit passed to the engine's list call, so the two
// cannot drift apart.
constexpr int kRowsMax = 64;
constexpr int kModelMax = 3;   // SNMPv1, SNMPv2c, USM

bool v3(const SNMP_PKT_S* pkt) { return pkt->snmp_version == SNMP_VERSION_3; }

// Writes the model, then the name with its length: model 3 with "ab" gives 3.2.97.98. Walks thus
// go by model, then by name length, then by the characters.
int groupIndex(const SNMP_V3_GROUP_T& g, OIDC_T* arcs) {
    arcs[0] = static_cast<OIDC_T>(g.model);
    return putName(arcs, 1, g.sec_name, g.sec_name_len);
}

// Model and name together identify a row; the same name may appear under several models. RowUndo
// zeroes its key instead of constructing it, so this must stay plain data.
struct GroupKey {
    int model = 0;
    uint8_t name[SNMP_V3_NAME_MAX];
    int nameLen = 0;
};

bool parseGroupIndex(int tcount, const OIDC_T* tlist, GroupKey* k) {
    // The count is tested before tlist[0] is read, and the range before the arc is narrowed to
    // int. Model 0 is refused.
    if (tcount < 2 || tlist[0] < 1 || tlist[0] > static_cast<OIDC_T>(kModelMax)) return false;
    k->model = static_cast<int>(tlist[0]);
    int at = 1;
    return readName(tcount, tlist, &at, k->name, &k->nameLen, 1, 32) && at == tcount;
}

// Searches a snapshot and copies the match out, so callers may change their copy freely. *out is
// left alone when nothing matches.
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
        auto* s = static_cast<uint8_t*>(snmpdMemoryAlloc(SNMP_V3_NAME_MAX));
        if (!s) return getproc_error(pkt, vb, GEN_ERR);
        // The whole fixed-size field is copied and group_len tells how much of it counts, so an
        // empty name needs no case of its own.
        std::memcpy(s, g.group, SNMP_V3_NAME_MAX);
        return getproc_got_string(pkt, vb, static_cast<uint32_t>(g.group_len), s, true, VT_STRING);
    }
    getproc_got_int32(pkt, vb, column == kStorage ? g.storage : g.status);
}

void groupGet(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    GroupKey k;
    SNMP_V3_GROUP_T g;
    // Each test relies on the one before: the key is set only by a good parse, and g only by a
    // successful lookup.
    if (!v3(pkt) || !parseGroupIndex(tcount, tlist, &k) || !findGroup(k, &g)) return getproc_nosuchins(pkt, vb);
    groupValue(pkt, vb, column, g);
}

void groupNext(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt)) return nextproc_no_next(pkt, vb);
    SNMP_V3_GROUP_T rows[kRowsMax];
    const int n = SNMP_Group_List(rows, kRowsMax);
    OIDC_T bestArcs[MAX_OID_COUNT];
    int bestLen = 0;
    // The result is a position in rows, so the list must not be fetched again between this search
    // and the value below.
    const int best = nextRow(n, [&](int i, OIDC_T* arcs) { return groupIndex(rows[i], arcs); }, tcount, tlist,
                             bestArcs, &bestLen);
    if (best < 0) return nextproc_no_next(pkt, vb);
    nextproc_next_instance(pkt, vb, bestLen, bestArcs);
    groupValue(pkt, vb, column, rows[best]);
}

struct GroupRows {
    using Row = SNMP_V3_GROUP_T;
    using Key = GroupKey;
    // The outer constant needs its :: because the member of the same name hides it inside the
    // struct.
    static constexpr OIDC_T kFirst = kGroupName, kStatus = ::kStatus;
    static bool parse(int tcount, const OIDC_T* tlist, Key* k) { return parseGroupIndex(tcount, tlist, k); }
    static bool find(const Key& k, Row* out) { return findGroup(k, out); }
    // Zeroing leaves group_len at 0, which apply reads as "no group name yet". The status comes
    // from the request.
    static Row fresh(const Key& k) {
        Row row{};
        row.model = k.model;
        std::memcpy(row.sec_name, k.name, static_cast<size_t>(k.nameLen));
        row.sec_name_len = k.nameLen;
        row.storage = ST_NONVOLATILE;
        return row;
    }
    static int apply(SNMP_PKT_S* pkt, const VB_S* vb, Row* row, bool fresh) {
        // Column order puts the group name into the row before the status is checked, wherever the
        // two stand in the request. Columns not in the request keep their values.
        for (OIDC_T c = kGroupName; c <= kStatus; ++c) {
            const VB_S* o = sibling(pkt, vb, c);
            if (!o) continue;
            int error = 0;
            if (c == kGroupName) {
                if (o->vb_data_flags_n != VT_STRING) return WRONG_TYPE;
                if (o->v_string.len < 1 || o->v_string.len > 32) return WRONG_LENGTH;
                // Wipes the old name so that a shorter one leaves none of its characters behind.
                std::memset(row->group, 0, sizeof row->group);
                std::memcpy(row->group, o->v_string.start, o->v_string.len);
                row->group_len = static_cast<int>(o->v_string.len);
            } else if (c == ::kStorage) {
                error = applyStorage(o->value_u.v_number, fresh, &row->storage);
            } else {
                const int32_t v = o->value_u.v_number;
                // A row cannot go active without its group name (RFC 3415).
                if ((v == 1 || v == 4) && row->group_len == 0) return INCONSISTENT_VALUE;
                // On a new row 4 gives active and 5 not in service; on an existing row both are
                // refused, as are 1 and 2 on a new one.
                error = applyStatus(v, fresh, &row->status);
            }
            if (error) return error;
        }
        return 0;
    }
    static int install(const Row& row) { return SNMP_Group_Install(&row); }
    // Takes only the key, since rowSet and rowUndo remove a row before they install its
    // replacement or its earlier state.
    static void deinstall(const Key& k) { SNMP_Group_Deinstall(k.model, k.name, k.nameLen); }
    static void sync() { snmpV3SyncSecToGroupTableToDm(); }
};

}  // namespace

int snmpMibV3GroupsInit(const OIDC_T* vacm, int baseLen) {
    // Adds columns 3 to 5 below the caller's base at arcs 2.1; the result is non-zero if a leaf
    // could not be added.
    return addRowLeaves<GroupRows>(vacm, baseLen, 2, groupGet, groupNext);
}
