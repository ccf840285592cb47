// vacmAccessTable (RFC 3415, …16.1.4.1.C.group.prefix.model.level): what a group may read,
// write and be notified of in the contexts a prefix names. Rows made over SNMP are stored
// unless the request says otherwise; SNMPv1 and SNMPv2c requests neither see nor change them.
#include <cstring>

#include "engines/snmp/snmp_v3.h"
#include "snmp/v3/mib_v3_index.h"
#include "snmp/v3/mib_v3_rowstatus.h"
#include "snmp/base/agent_shared.h"
#include "snmp/v3/snmp_v3_dm.h"

namespace {

using namespace snmp_v3_mib;

// Columns of vacmAccessEntry: 4 context match, 5 read view, 6 write view, 7 notify view,
// 8 storage type, 9 status.
enum : OIDC_T { kMatch = 4, kReadView = 5, kWriteView = 6, kNotifyView = 7, kStorage = 8, kStatus = 9 };
// Sizes the row arrays in findAccess and accessNext and is passed along as the list limit, so the
// list cannot overrun them.
constexpr int kRowsMax = 64;
// Upper bounds for the last two index arcs. Model may also be 0, meaning any model, while level
// starts at 1.
constexpr OIDC_T kModelMax = 3, kLevelMax = 3;

bool v3(const SNMP_PKT_S* pkt) { return pkt->snmp_version == SNMP_VERSION_3; }

// Writes group, prefix, model and level in the order parseAccessIndex reads them. Both must keep
// the same order, or a walk would return instances that a GET cannot find.
int accessIndex(const SNMP_V3_ACCESS_T& a, OIDC_T* arcs) {
    int n = putName(arcs, 0, a.group, a.group_len);
    n = putName(arcs, n, a.prefix, a.prefix_len);
    arcs[n++] = static_cast<OIDC_T>(a.model);
    arcs[n++] = static_cast<OIDC_T>(a.level);
    return n;
}

// The four parts that identify a row. Name bytes beyond their length are not initialised, so
// comparisons must go by the lengths.
struct AccessKey {
    uint8_t group[SNMP_V3_NAME_MAX];
    int groupLen = 0;
    uint8_t prefix[SNMP_V3_NAME_MAX];
    int prefixLen = 0;
    int model = 0, level = 0;
};

// Group needs at least one character, but prefix may be empty. Exactly two arcs must remain after
// the names: if they end at position 9, tcount must be 11. On false the key may be half filled.
bool parseAccessIndex(int tcount, const OIDC_T* tlist, AccessKey* k) {
    int at = 0;
    if (!readName(tcount, tlist, &at, k->group, &k->groupLen, 1, 32) ||
        !readName(tcount, tlist, &at, k->prefix, &k->prefixLen, 0, 32) || at + 2 != tcount)
        return false;
    // Checked while still unsigned, so a huge arc cannot turn into a negative number in the casts
    // below.
    if (tlist[at] > kModelMax || tlist[at + 1] < 1 || tlist[at + 1] > kLevelMax) return false;
    k->model = static_cast<int>(tlist[at]);
    k->level = static_cast<int>(tlist[at + 1]);
    return true;
}

// Lengths are compared first, so a name that merely begins with the other does not match, and
// memcmp stays within both.
bool sameName(const uint8_t* a, int alen, const uint8_t* b, int blen) {
    return alen == blen && std::memcmp(a, b, static_cast<size_t>(alen)) == 0;
}

// Finds a row by exact equality of all four parts. A prefix row is not matched against longer
// context names, and model 0 matches only a row stored with 0.
bool findAccess(const AccessKey& k, SNMP_V3_ACCESS_T* out) {
    SNMP_V3_ACCESS_T rows[kRowsMax];
    const int n = SNMP_V3_Access_List(rows, kRowsMax);
    for (int i = 0; i < n; ++i)
        if (sameName(rows[i].group, rows[i].group_len, k.group, k.groupLen) &&
            sameName(rows[i].prefix, rows[i].prefix_len, k.prefix, k.prefixLen) && rows[i].model == k.model &&
            rows[i].level == k.level) {
            *out = rows[i];
            return true;
        }
    return false;
}

void accessValue(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T column, const SNMP_V3_ACCESS_T& a) {
    if (column >= kReadView && column <= kNotifyView) {
        // Maps the column to its slot in the view arrays: 5 to 0 for read, 6 to 1 for write and 7
        // to 2 for notify.
        const int v = static_cast<int>(column - kReadView);
        auto* s = static_cast<uint8_t*>(snmpdMemoryAlloc(SNMP_V3_NAME_MAX));
        if (!s) return getproc_error(pkt, vb, GEN_ERR);
        std::memcpy(s, a.view[v], SNMP_V3_NAME_MAX);
        return getproc_got_string(pkt, vb, static_cast<uint32_t>(a.view_len[v]), s, true, VT_STRING);
    }
    getproc_got_int32(pkt, vb, column == kMatch ? a.match : column == kStorage ? a.storage : a.status);
}

void accessGet(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    AccessKey k;
    SNMP_V3_ACCESS_T a;
    if (!v3(pkt) || !parseAccessIndex(tcount, tlist, &k) || !findAccess(k, &a)) return getproc_nosuchins(pkt, vb);
    accessValue(pkt, vb, column, a);
}

// Takes the instance and the value from one list, so a row cannot change between choosing it and
// reporting it.
void accessNext(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt)) return nextproc_no_next(pkt, vb);
    SNMP_V3_ACCESS_T rows[kRowsMax];
    const int n = SNMP_V3_Access_List(rows, kRowsMax);
    OIDC_T bestArcs[MAX_OID_COUNT];
    int bestLen = 0;
    const int best = nextRow(n, [&](int i, OIDC_T* arcs) { return accessIndex(rows[i], arcs); }, tcount, tlist,
                             bestArcs, &bestLen);
    if (best < 0) return nextproc_no_next(pkt, vb);
    nextproc_next_instance(pkt, vb, bestLen, bestArcs);
    accessValue(pkt, vb, column, rows[best]);
}

// The table's side of the shared row code: addRowLeaves gets these types and functions as its
// template argument, while reads use accessGet and accessNext.
struct AccessRows {
    using Row = SNMP_V3_ACCESS_T;
    using Key = AccessKey;
    // The member hides the enumerator of the same name, hence the leading colons here and in
    // apply.
    static constexpr OIDC_T kFirst = kMatch, kStatus = ::kStatus;
    static bool parse(int tcount, const OIDC_T* tlist, Key* k) { return parseAccessIndex(tcount, tlist, k); }
    static bool find(const Key& k, Row* out) { return findAccess(k, out); }
    // A new row: exact context match and empty views (RFC 3415 defaults), stored.
    static Row fresh(const Key& k) {
        // Zeroing gives the empty views and also leaves status at 0 until apply sets it.
        Row row{};
        std::memcpy(row.group, k.group, static_cast<size_t>(k.groupLen));
        row.group_len = k.groupLen;
        std::memcpy(row.prefix, k.prefix, static_cast<size_t>(k.prefixLen));
        row.prefix_len = k.prefixLen;
        row.model = k.model;
        row.level = k.level;
        row.match = 1;
        row.storage = ST_NONVOLATILE;
        return row;
    }
    // Applies all columns of the row found in the request, in column order rather than request
    // order. It returns the first error, by which time row may be partly changed, so a row that
    // failed must not be installed.
    static int apply(SNMP_PKT_S* pkt, const VB_S* vb, Row* row, bool fresh) {
        for (OIDC_T c = kMatch; c <= kStatus; ++c) {
            const VB_S* o = sibling(pkt, vb, c);
            if (!o) continue;
            const int32_t v = o->value_u.v_number;
            int error = 0;
            if (c >= kReadView && c <= kNotifyView) {
                if (o->vb_data_flags_n != VT_STRING) return WRONG_TYPE;
                if (o->v_string.len > 32) return WRONG_LENGTH;
                const int at = static_cast<int>(c - kReadView);
                // Clears the old name first: writing a two-letter view over a five-letter one
                // would otherwise leave three old bytes behind the new length.
                std::memset(row->view[at], 0, sizeof row->view[at]);
                if (o->v_string.len) std::memcpy(row->view[at], o->v_string.start, o->v_string.len);
                row->view_len[at] = static_cast<int>(o->v_string.len);
            } else if (c == kMatch) {
                // 1 asks for an exact context match, 2 for a prefix match.
                if (v != 1 && v != 2) return WRONG_VALUE;
                row->match = v;
            } else if (c == ::kStorage) {
                error = applyStorage(v, fresh, &row->storage);
            } else {
                error = applyStatus(v, fresh, &row->status);
            }
            if (error) return error;
        }
        return 0;
    }
    static int install(const Row& row) { return SNMP_V3_Access_Install(&row); }
    static void deinstall(const Key& k) {
        SNMP_V3_Access_Deinstall(k.group, k.groupLen, k.prefix, k.prefixLen, k.model, k.level);
    }
    static void sync() { snmpV3SyncAccessTableToDm(); }
};

}  // namespace

// The 4 is the table's arc below the base, as in …16.1.4.1.C.
int snmpMibV3AccessInit(const OIDC_T* vacm, int baseLen) {
    return addRowLeaves<AccessRows>(vacm, baseLen, 4, accessGet, accessNext);
}
