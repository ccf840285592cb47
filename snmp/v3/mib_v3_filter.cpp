// snmpNotifyFilterProfileTable (RFC 3413, …13.1.2.1.C.IMPLIED params name) and
// snmpNotifyFilterTable (…13.1.3.1.C.profile name.IMPLIED subtree): which filter the targets of
// one set of target parameters use, and the filter's families. Rows made over SNMP are stored
// unless the request says otherwise; SNMPv1 and SNMPv2c requests neither see nor change them.
#include <cstring>
#include <vector>

#include "engines/snmp/snmp_v3.h"
#include "snmp/v3/mib_v3_index.h"
#include "snmp/v3/mib_v3_rowstatus.h"
#include "snmp/base/agent_shared.h"
#include "snmp/v3/snmp_v3_dm.h"

namespace {

using namespace snmp_v3_mib;

// Both tables use this limit twice, to size the vector and as the capacity passed to the engine's
// list call.
constexpr int kRowsMax = 64;
// The two tables hang below this base at arcs 2 and 3; addRowLeaves appends the table arc, the
// entry arc 1 and the column.
const OIDC_T kNotifyObjects[] = {1, 3, 6, 1, 6, 3, 13, 1};

// Gates the reads: for another version a get answers as if the instance did not exist, and a next
// as if nothing followed. Sets are gated separately, in rowTest.
bool v3(const SNMP_PKT_S* pkt) { return pkt->snmp_version == SNMP_VERSION_3; }

// Lengths are compared first, so memcmp stays within both names and a prefix is no match: "ab"
// differs from "abc".
bool sameName(const uint8_t* a, int alen, const uint8_t* b, int blen) {
    return alen == blen && std::memcmp(a, b, static_cast<size_t>(alen)) == 0;
}

// The bytes come from a row copy that dies with the calling routine, so the reply gets its own
// heap copy. An empty string still asks for one octet, so that a null result means only that
// memory ran out.
void gotString(SNMP_PKT_S* pkt, VB_S* vb, const uint8_t* s, int n) {
    auto* b = static_cast<uint8_t*>(snmpdMemoryAlloc(n ? n : 1));
    if (!b) return getproc_error(pkt, vb, GEN_ERR);
    std::memcpy(b, s, static_cast<size_t>(n));
    getproc_got_string(pkt, vb, static_cast<uint32_t>(n), b, true, VT_STRING);
}

// The columns of a request's row other than storage and status: each checked, then applied.
int columnString(const VB_S* o, uint32_t min, uint32_t max) {
    // The type goes first because the length means something only for a string. Both bounds are
    // inclusive, and 0 means the value fits.
    if (o->vb_data_flags_n != VT_STRING) return WRONG_TYPE;
    return o->v_string.len < min || o->v_string.len > max ? WRONG_LENGTH : 0;
}

// --- profiles: 1 profile name, 2 storage type, 3 status ---------------------------------------

enum : OIDC_T { kProfileName = 1, kProfileStorage = 2, kProfileStatus = 3 };

// Only the first nameLen octets of name are set. RowUndo holds a key in memory that is zeroed
// rather than constructed, so this type must stay plain data for which all zeros means empty.
struct ProfileKey {
    uint8_t name[SNMP_V3_NAME_MAX];
    int nameLen = 0;
};

// The name is IMPLIED, so no length arc precedes it: every arc is one character and tcount is the
// length. Arcs 97.98 give "ab" with nameLen 2. The upper bound keeps the loop inside name.
bool parseProfileIndex(int tcount, const OIDC_T* tlist, ProfileKey* k) {
    if (tcount < 1 || tcount > SNMP_V3_NAME_MAX) return false;
    for (int i = 0; i < tcount; ++i) {
        // Without this test the cast would fold a large arc onto another character: 353 would
        // become 97 and address the row of "a".
        if (tlist[i] > 255) return false;
        k->name[i] = static_cast<uint8_t>(tlist[i]);
    }
    k->nameLen = tcount;
    return true;
}

std::vector<SNMP_V3_NPROFILE_T> profiles() {
    std::vector<SNMP_V3_NPROFILE_T> rows(kRowsMax);
    // The vector has its full size before the call so that the engine has room to write; the
    // resize then drops the unused tail, and callers can loop over real rows only.
    rows.resize(static_cast<size_t>(SNMP_Notify_Profile_List(rows.data(), kRowsMax)));
    return rows;
}

// Hands out a copy, so rowTest and rowSet can edit the row without touching the engine until it is
// installed. On a miss *out keeps what the caller put there.
bool findProfile(const ProfileKey& k, SNMP_V3_NPROFILE_T* out) {
    for (const auto& p : profiles())
        if (sameName(p.name, p.name_len, k.name, k.nameLen)) {
            *out = p;
            return true;
        }
    return false;
}

// The reverse of parseProfileIndex, again without a length arc. The two must stay in step, or an
// index returned by a next could not be read by a get.
int profileIndex(const SNMP_V3_NPROFILE_T& p, OIDC_T* arcs) {
    for (int i = 0; i < p.name_len; ++i) arcs[i] = p.name[i];
    return p.name_len;
}

void profileValue(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T column, const SNMP_V3_NPROFILE_T& p) {
    if (column == kProfileName) return gotString(pkt, vb, p.profile, p.profile_len);
    getproc_got_int32(pkt, vb, column == kProfileStorage ? p.storage : p.status);
}

void profileGet(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    ProfileKey k;
    SNMP_V3_NPROFILE_T p;
    // The order matters: parsing fills k, which the lookup needs, and only a successful lookup
    // fills p.
    if (!v3(pkt) || !parseProfileIndex(tcount, tlist, &k) || !findProfile(k, &p)) return getproc_nosuchins(pkt, vb);
    profileValue(pkt, vb, column, p);
}

void profileNext(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt)) return nextproc_no_next(pkt, vb);
    // One snapshot serves the whole call, because the position nextRow returns is used below to
    // pick the row from the same list.
    const auto rows = profiles();
    OIDC_T best[MAX_OID_COUNT];
    int bestLen = 0;
    // The engine's order does not matter, since nextRow takes the smallest index after the
    // request. With rows "b", "ab" and "a", a request at "a" (97) finds "ab" (97.98) before "b"
    // (98).
    const int i = nextRow(static_cast<int>(rows.size()), [&](int r, OIDC_T* arcs) { return profileIndex(rows[r], arcs); },
                          tcount, tlist, best, &bestLen);
    if (i < 0) return nextproc_no_next(pkt, vb);
    nextproc_next_instance(pkt, vb, bestLen, best);
    profileValue(pkt, vb, column, rows[static_cast<size_t>(i)]);
}

// Binds the profile table to the shared SET routines. rowTest runs apply on a scratch row and
// rowSet runs it again before installing, so apply may change nothing but the row it is given.
struct ProfileRows {
    using Row = SNMP_V3_NPROFILE_T;
    using Key = ProfileKey;
    static constexpr OIDC_T kFirst = kProfileName, kStatus = kProfileStatus;
    static bool parse(int tcount, const OIDC_T* tlist, Key* k) { return parseProfileIndex(tcount, tlist, k); }
    static bool find(const Key& k, Row* out) { return findProfile(k, out); }
    // Starts from a zeroed row; the resulting profile_len of 0 is how apply notices that no filter
    // name was given. The status stays unset here, as rowTest demands a status binding for a new
    // row.
    static Row fresh(const Key& k) {
        Row row{};
        std::memcpy(row.name, k.name, static_cast<size_t>(k.nameLen));
        row.name_len = k.nameLen;
        row.storage = ST_NONVOLATILE;
        return row;
    }
    static int apply(SNMP_PKT_S* pkt, const VB_S* vb, Row* row, bool fresh) {
        // Walks the columns in table order, not request order, so a filter name counts before the
        // status is judged. A createAndGo (4) listed ahead of its name in the request therefore
        // still passes.
        for (OIDC_T c = kProfileName; c <= kProfileStatus; ++c) {
            const VB_S* o = sibling(pkt, vb, c);
            // A column the request leaves out keeps its present value, or the default in a new
            // row.
            if (!o) continue;
            int error = 0;
            if (c == kProfileName) {
                if ((error = columnString(o, 1, SNMP_V3_NAME_MAX)) != 0) return error;
                // Clearing first leaves no tail of a longer old name behind a shorter new one.
                std::memset(row->profile, 0, sizeof row->profile);
                std::memcpy(row->profile, o->v_string.start, o->v_string.len);
                row->profile_len = static_cast<int>(o->v_string.len);
            } else if (c == kProfileStorage) {
                error = applyStorage(o->value_u.v_number, fresh, &row->storage);
            } else {
                const int32_t v = o->value_u.v_number;
                // A profile cannot go active without the name of its filter.
                if ((v == 1 || v == 4) && row->profile_len == 0) return INCONSISTENT_VALUE;
                // Values 4 and 5 suit only a new row, 1 and 2 only an existing one. A
                // createAndWait (5) passes without a filter name and leaves the row not in
                // service.
                error = applyStatus(v, fresh, &row->status);
            }
            if (error) return error;
        }
        return 0;
    }
    static int install(const Row& row) { return SNMP_Notify_Profile_Install(&row); }
    static void deinstall(const Key& k) { SNMP_Notify_Profile_Deinstall(k.name, k.nameLen); }
    static void sync() { snmpV3SyncNotifyFilterProfileTableToDm(); }
};

// --- filters: 2 mask, 3 type, 4 storage type, 5 status (1, the subtree, is the index) -------

enum : OIDC_T { kMask = 2, kType = 3, kFilterStorage = 4, kFilterStatus = 5 };

// One profile may own many rows, so a row is known by its profile name and subtree together.
struct FilterKey {
    uint8_t profile[SNMP_V3_NAME_MAX];
    int profileLen = 0;
    OBJ_ID subtree;
};

// The profile name carries its length, while the IMPLIED subtree is whatever follows. From
// 2.97.98.1.3.6, readName takes "ab" and moves at to 3, leaving 1.3.6. An index that ends after
// the name has no subtree and is refused.
bool parseFilterIndex(int tcount, const OIDC_T* tlist, FilterKey* k) {
    int at = 0;
    if (!readName(tcount, tlist, &at, k->profile, &k->profileLen, 1, SNMP_V3_NAME_MAX) || at >= tcount) return false;
    build_object_id(&k->subtree, tcount - at, tlist + at);
    return true;
}

std::vector<SNMP_V3_NFILTER_T> filters() {
    std::vector<SNMP_V3_NFILTER_T> rows(kRowsMax);
    rows.resize(static_cast<size_t>(SNMP_Notify_Filter_List(rows.data(), kRowsMax)));
    return rows;
}

// The subtree must be equal as a whole: this looks up a table row and does not decide whether a
// notification falls under a family.
bool findFilter(const FilterKey& k, SNMP_V3_NFILTER_T* out) {
    for (const auto& f : filters())
        if (sameName(f.profile, f.profile_len, k.profile, k.profileLen) && oidCompare(&f.subtree, &k.subtree) == 0) {
            *out = f;
            return true;
        }
    return false;
}

int filterIndex(const SNMP_V3_NFILTER_T& f, OIDC_T* arcs) {
    const int at = putName(arcs, 0, f.profile, f.profile_len);
    // The name is written first and the subtree is cut to the arcs left, so the copy cannot run
    // past the MAX_OID_COUNT arcs of nextRow's buffer. The name "ab" uses three arcs.
    const int room = MAX_OID_COUNT - at;
    const int n = f.subtree.num_components < room ? f.subtree.num_components : room;
    std::memcpy(arcs + at, f.subtree.component, sizeof(OIDC_T) * static_cast<size_t>(n));
    return at + n;
}

void filterValue(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T column, const SNMP_V3_NFILTER_T& f) {
    if (column == kMask) return gotString(pkt, vb, f.mask, f.mask_len);
    getproc_got_int32(pkt, vb, column == kType ? f.type : column == kFilterStorage ? f.storage : f.status);
}

void filterGet(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    FilterKey k;
    SNMP_V3_NFILTER_T f;
    if (!v3(pkt) || !parseFilterIndex(tcount, tlist, &k) || !findFilter(k, &f)) return getproc_nosuchins(pkt, vb);
    filterValue(pkt, vb, column, f);
}

void filterNext(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt)) return nextproc_no_next(pkt, vb);
    const auto rows = filters();
    OIDC_T best[MAX_OID_COUNT];
    int bestLen = 0;
    // The length arc comes first in this index, so shorter profile names sort first: "b" (1.98)
    // precedes "ab" (2.97.98), the opposite of the profile table's order.
    const int i = nextRow(static_cast<int>(rows.size()), [&](int r, OIDC_T* arcs) { return filterIndex(rows[r], arcs); },
                          tcount, tlist, best, &bestLen);
    if (i < 0) return nextproc_no_next(pkt, vb);
    nextproc_next_instance(pkt, vb, bestLen, best);
    filterValue(pkt, vb, column, rows[static_cast<size_t>(i)]);
}

struct FilterRows {
    using Row = SNMP_V3_NFILTER_T;
    using Key = FilterKey;
    // The range starts at 2, so no leaf is added for the subtree column; its value is seen only in
    // the index.
    static constexpr OIDC_T kFirst = kMask, kStatus = kFilterStatus;
    static bool parse(int tcount, const OIDC_T* tlist, Key* k) { return parseFilterIndex(tcount, tlist, k); }
    static bool find(const Key& k, Row* out) { return findFilter(k, out); }
    static Row fresh(const Key& k) {
        Row row{};
        std::memcpy(row.profile, k.profile, static_cast<size_t>(k.profileLen));
        row.profile_len = k.profileLen;
        row.subtree = k.subtree;
        row.type = 1;  // included, the column's default
        row.storage = ST_NONVOLATILE;
        return row;
    }
    // Unlike in the profile table, activation needs no other column, because a fresh row already
    // has a usable type and an empty mask.
    static int apply(SNMP_PKT_S* pkt, const VB_S* vb, Row* row, bool fresh) {
        for (OIDC_T c = kMask; c <= kFilterStatus; ++c) {
            const VB_S* o = sibling(pkt, vb, c);
            if (!o) continue;
            int error = 0;
            if (c == kMask) {
                // An empty mask is valid, and the upper bound is the size of the field the octets
                // are copied into.
                if ((error = columnString(o, 0, sizeof row->mask)) != 0) return error;
                std::memset(row->mask, 0, sizeof row->mask);
                std::memcpy(row->mask, o->v_string.start, o->v_string.len);
                row->mask_len = static_cast<int>(o->v_string.len);
            } else if (c == kType) {
                if (o->vb_data_flags_n != VT_NUMBER) return WRONG_TYPE;
                if (o->value_u.v_number != 1 && o->value_u.v_number != 2) return WRONG_VALUE;
                row->type = o->value_u.v_number;
            } else if (c == kFilterStorage) {
                // A new row may take any storage type from 1 to 5; an existing one can neither
                // become permanent or read-only nor leave those states.
                error = applyStorage(o->value_u.v_number, fresh, &row->storage);
            } else {
                error = applyStatus(o->value_u.v_number, fresh, &row->status);
            }
            if (error) return error;
        }
        return 0;
    }
    static int install(const Row& row) { return SNMP_Notify_Filter_Install(&row); }
    static void deinstall(const Key& k) { SNMP_Notify_Filter_Deinstall(k.profile, k.profileLen, &k.subtree); }
    static void sync() { snmpV3SyncNotifyFilterTableToDm(); }
};

}  // namespace

extern "C" int snmpMibV3FilterInit(void) {
    const int n = static_cast<int>(sizeof kNotifyObjects / sizeof kNotifyObjects[0]);
    // The single | is deliberate in effect: both operands run, so the filter table is added even
    // when a profile leaf fails, and the result is non-zero if either failed.
    return addRowLeaves<ProfileRows>(kNotifyObjects, n, 2, profileGet, profileNext) |
           addRowLeaves<FilterRows>(kNotifyObjects, n, 3, filterGet, filterNext);
}
