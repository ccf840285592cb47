// The standard SNMPv3 objects: the engine group, the MPD and USM statistics, the spin locks,
// the contexts and the view tree family table (the USM user table: mib_v3_users.cpp). They exist for SNMPv3
// requests only: SNMPv1 and SNMPv2c requests neither see nor change them.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "config/dm/dm.h"
#include "snmp/base/agent_shared.h"
#include "snmp/v3/mib_v3_index.h"
#include "snmp/v3/snmp_v3_dm.h"

namespace {

using namespace snmp_v3_mib;

// Connects the agent's SNMPv3 engine state to the MIB tree. snmpMibV3Init registers leaves whose
// callbacks do the work: scalar leaves carry a Scalar record as user cookie, and scalarGet and
// scalarNext find the value function through it. Table leaves take a fresh list of rows from the
// engine on each request and search it by index. Writes run in two steps, test then set, and a
// view row write also leaves an undo record. The spin locks are the one piece of changeable state
// held here; the counters, views and contexts belong to the engine.
constexpr int kMaxMessageSize = 8192;
// These prefixes carry no length of their own, so callers pass it by hand: 8 for kTarget and
// kVacm, 9 for the others. A wrong length would register leaves under another OID.
const OIDC_T kEngine[] = {1, 3, 6, 1, 6, 3, 10, 2, 1};
const OIDC_T kMpd[] = {1, 3, 6, 1, 6, 3, 11, 2, 1};
const OIDC_T kTarget[] = {1, 3, 6, 1, 6, 3, 12, 1};
const OIDC_T kUsmStatsArc[] = {1, 3, 6, 1, 6, 3, 15, 1, 1};
const OIDC_T kUsmUser[] = {1, 3, 6, 1, 6, 3, 15, 1, 2};
const OIDC_T kVacm[] = {1, 3, 6, 1, 6, 3, 16, 1};

// Held in memory only, so they return to these values when the process restarts. They are atomic
// because lockTest compares and advances them in one step.
std::atomic<int32_t> g_targetSpinLock{1}, g_usmSpinLock{1}, g_viewSpinLock{0};

bool v3(const SNMP_PKT_S* pkt) { return pkt->snmp_version == SNMP_VERSION_3; }

// --- scalars --------------------------------------------------------------------------------

struct Scalar {
    // The leaf is registered at base followed by arc, and baseLen must equal the number of arcs in
    // base.
    const OIDC_T* base;
    int baseLen;
    OIDC_T arc;
    // Receives the leaf arc, so one function can serve several neighbouring objects.
    void (*value)(SNMP_PKT_S*, VB_S*, OIDC_T);
    std::atomic<int32_t>* lock;  // a spin lock, written through test
};

// Serves the four engine scalars by arc: ID, boots, time and, as the default, the largest message
// size.
void engineValue(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T arc) {
    switch (arc) {
        case 1: {
            auto* id = static_cast<uint8_t*>(snmpdMemoryAlloc(SNMP_V3_ENGINE_ID_MAX));
            // A failed allocation is turned into -1 here, so both it and a failed ID lookup end in
            // the same GEN_ERR branch.
            int n = id ? SNMP_Engine_Get_My_Id(id, SNMP_V3_ENGINE_ID_MAX) : -1;
            if (n < 0) {
                snmpdMemoryFree(id);
                return getproc_error(pkt, vb, GEN_ERR);
            }
            // On success the buffer goes along with the answer and is not freed here, unlike on
            // the error path above.
            return getproc_got_string(pkt, vb, static_cast<uint32_t>(n), id, true, VT_STRING);
        }
        case 2: return getproc_got_int32(pkt, vb, static_cast<int32_t>(SNMP_Engine_Boots()));
        case 3: return getproc_got_int32(pkt, vb, static_cast<int32_t>(SNMP_Engine_Time()));
        default: return getproc_got_int32(pkt, vb, kMaxMessageSize);
    }
}

void counterValue(SNMP_PKT_S* pkt, VB_S* vb, uint32_t& c) { getproc_got_uint32(pkt, vb, snmpStatRead(c), VT_COUNTER); }

// The arc picks the counter by position, so arc 2 reads c[1], invalidMsgs. There is no range
// check: kScalars must register only arcs 1 to 3 with this function.
void mpdValue(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T arc) {
    uint32_t* c[] = {&snmp_v3_stats.unknownSecurityModels, &snmp_v3_stats.invalidMsgs,
                     &snmp_v3_stats.unknownPDUHandlers};
    counterValue(pkt, vb, *c[arc - 1]);
}

// Works like mpdValue with six entries: arc 5 reads c[4], wrongDigests. The order of the array is
// the order of the OIDs, so reordering it would swap the published counters.
void usmStatsValue(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T arc) {
    uint32_t* c[] = {&snmp_v3_stats.unsupportedSecLevels, &snmp_v3_stats.notInTimeWindows,
                     &snmp_v3_stats.unknownUserNames, &snmp_v3_stats.unknownEngineIDs,
                     &snmp_v3_stats.wrongDigests, &snmp_v3_stats.decryptionErrors};
    counterValue(pkt, vb, *c[arc - 1]);
}

// Registered for arcs 4 and 5 only; arc 1 under the same base is the spin lock and goes to
// lockValue.
void targetValue(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T arc) {
    counterValue(pkt, vb, arc == 4 ? snmp_v3_stats.unavailableContexts : snmp_v3_stats.unknownContexts);
}

// Needs a cookie whose lock is set, which holds for the three records that name this function.
void lockValue(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T) {
    const auto* s = static_cast<const Scalar*>(vb->vb_ml->user_cookie);
    getproc_got_int32(pkt, vb, s->lock->load());
}

// Leaves keep pointers to these records as their cookies, so the records need static lifetime. A
// record with a lock is registered as writable, the rest as read-only.
const Scalar kScalars[] = {
    {kEngine, 9, 1, engineValue, nullptr}, {kEngine, 9, 2, engineValue, nullptr},
    {kEngine, 9, 3, engineValue, nullptr}, {kEngine, 9, 4, engineValue, nullptr},
    {kMpd, 9, 1, mpdValue, nullptr}, {kMpd, 9, 2, mpdValue, nullptr}, {kMpd, 9, 3, mpdValue, nullptr},
    {kTarget, 8, 1, lockValue, &g_targetSpinLock}, {kTarget, 8, 4, targetValue, nullptr},
    {kTarget, 8, 5, targetValue, nullptr},
    {kUsmStatsArc, 9, 1, usmStatsValue, nullptr}, {kUsmStatsArc, 9, 2, usmStatsValue, nullptr},
    {kUsmStatsArc, 9, 3, usmStatsValue, nullptr}, {kUsmStatsArc, 9, 4, usmStatsValue, nullptr},
    {kUsmStatsArc, 9, 5, usmStatsValue, nullptr}, {kUsmStatsArc, 9, 6, usmStatsValue, nullptr},
};
// usmUserSpinLock (…15.1.2.1) and vacmViewSpinLock (…16.1.5.1) sit beside their tables.
const OIDC_T kUsmLockBase[] = {1, 3, 6, 1, 6, 3, 15, 1, 2};
const OIDC_T kViewLockBase[] = {1, 3, 6, 1, 6, 3, 16, 1, 5};
const Scalar kUsmLock = {kUsmLockBase, 9, 1, lockValue, &g_usmSpinLock};
const Scalar kViewLock = {kViewLockBase, 9, 1, lockValue, &g_viewSpinLock};

// A scalar has the single instance 0, so the request must end in exactly one extra arc and that
// arc must be zero.
void scalarGet(OIDC_T leaf, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt) || tcount != 1 || tlist[0] != 0) return getproc_nosuchins(pkt, vb);
    static_cast<const Scalar*>(vb->vb_ml->user_cookie)->value(pkt, vb, leaf);
}

// The only instance follows the bare leaf. A request that stops at the leaf gets instance 0; one
// that already names an arc below it, such as 0, has passed the instance, and the walk moves on to
// the next leaf.
void scalarNext(OIDC_T leaf, int tcount, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt) || tcount != 0) return nextproc_no_next(pkt, vb);
    const OIDC_T zero = 0;
    nextproc_next_instance(pkt, vb, 1, &zero);
    static_cast<const Scalar*>(vb->vb_ml->user_cookie)->value(pkt, vb, leaf);
}

// A spin lock accepts only its current value, and moves on at once (RFC 2579 TestAndIncr).
void lockTest(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt)) return testproc_error(pkt, vb, NO_SUCH_NAME);
    if (tcount != 1 || tlist[0] != 0) return testproc_error(pkt, vb, NO_CREATION);
    auto* lock = static_cast<const Scalar*>(vb->vb_ml->user_cookie)->lock;
    int32_t expected = vb->value_u.v_number;
    // Wraps at the top of the range so the lock never turns negative: 5 becomes 6, and 2147483647
    // becomes 0.
    int32_t next = expected == 0x7FFFFFFF ? 0 : expected + 1;
    // Compare and advance are one atomic operation. If two managers both read 7 and both send 7,
    // the first moves the lock to 8 and the second is refused.
    if (!lock->compare_exchange_strong(expected, next)) {
        errno = S_dm_NO_KEY;  // the errno a refused spin lock leaves
        return testproc_error(pkt, vb, INCONSISTENT_VALUE);
    }
    testproc_good(pkt, vb);
}

// lockTest has already advanced the lock, so the set step has only to report success.
void lockSet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { setproc_good(pkt, vb); }

// --- view tree family table (…16.1.5.2.1.C.index) -------------------------------------------

int viewIndex(const SNMP_V3_VIEW_T& v, OIDC_T* arcs) {
    int n = putName(arcs, 0, v.name, v.name_len);
    arcs[n++] = static_cast<OIDC_T>(v.subtree.num_components);
    for (int i = 0; i < v.subtree.num_components; ++i) arcs[n++] = v.subtree.component[i];
    return n;
}

// Accepts only a complete index with nothing after it. The outputs may be partly filled when it
// returns false, so callers must not use them then.
bool parseViewIndex(int tcount, const OIDC_T* tlist, uint8_t* name, int* nameLen, OBJ_ID* subtree) {
    int at = 0;
    if (!readName(tcount, tlist, &at, name, nameLen, 1, 32) || at >= tcount) return false;
    OIDC_T n = tlist[at++];
    // The size limit is checked before the cast and the copy. The announced count must use up the
    // index exactly: if the count 4 stands at position 3, at is then 4 and tcount must be 8.
    if (n > MAX_OID_COUNT || at + static_cast<int>(n) != tcount) return false;
    subtree->num_components = static_cast<int>(n);
    for (OIDC_T i = 0; i < n; ++i) subtree->component[i] = tlist[at + i];
    return true;
}

void viewValue(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T column, const SNMP_V3_VIEW_T& v) {
    switch (column) {
        case 3: {
            auto* m = static_cast<uint8_t*>(snmpdMemoryAlloc(16));
            if (!m) return getproc_error(pkt, vb, GEN_ERR);
            // The whole 16-byte mask is copied, but only mask_len bytes are reported as the value.
            std::memcpy(m, v.mask, 16);
            return getproc_got_string(pkt, vb, static_cast<uint32_t>(v.mask_len), m, true, VT_STRING);
        }
        case 4: return getproc_got_int32(pkt, vb, v.type);
        case 5: return getproc_got_int32(pkt, vb, v.storage);
        default: return getproc_got_int32(pkt, vb, v.status);
    }
}

// The limit of 64 is also the size of the array each caller declares, so the two must be changed
// together.
int viewRows(SNMP_V3_VIEW_T* rows) { return SNMP_View_List(rows, 64); }

// Columns below 3 are the index columns, which are not readable. The row must match in both name
// and subtree.
void viewGet(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    uint8_t name[32];
    int nameLen;
    OBJ_ID subtree;
    if (!v3(pkt) || column < 3 || !parseViewIndex(tcount, tlist, name, &nameLen, &subtree))
        return getproc_nosuchins(pkt, vb);
    SNMP_V3_VIEW_T rows[64];
    int n = viewRows(rows);
    for (int i = 0; i < n; ++i)
        if (rows[i].name_len == nameLen && std::memcmp(rows[i].name, name, nameLen) == 0 &&
            oidCompare(&rows[i].subtree, &subtree) == 0)
            return viewValue(pkt, vb, column, rows[i]);
    getproc_nosuchins(pkt, vb);
}

// nextRow picks the row whose index follows the requested one, using viewIndex to build the arcs
// of each row. The chosen arcs become the instance, and the value comes from the same list, so the
// two agree.
void viewNext(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt) || column < 3) return nextproc_no_next(pkt, vb);
    SNMP_V3_VIEW_T rows[64];
    int n = viewRows(rows);
    OIDC_T bestArcs[MAX_OID_COUNT];
    int bestLen = 0;
    const int best = nextRow(n, [&](int i, OIDC_T* arcs) { return viewIndex(rows[i], arcs); }, tcount,
                             tlist, bestArcs, &bestLen);
    if (best < 0) return nextproc_no_next(pkt, vb);
    nextproc_next_instance(pkt, vb, bestLen, bestArcs);
    viewValue(pkt, vb, column, rows[best]);
}

// Copies the matching row to out, which stays untouched when there is none. Changing the copy does
// not change the engine's view; viewSet has to install it again.
bool findView(const uint8_t* name, int nameLen, const OBJ_ID& subtree, SNMP_V3_VIEW_T* out) {
    SNMP_V3_VIEW_T rows[64];
    int n = viewRows(rows);
    for (int i = 0; i < n; ++i)
        if (rows[i].name_len == nameLen && std::memcmp(rows[i].name, name, nameLen) == 0 &&
            oidCompare(&rows[i].subtree, &subtree) == 0) {
            *out = rows[i];
            return true;
        }
    return false;
}

// Checks one column of a row without changing anything, so that a refused request leaves the views
// as they were.
void viewTest(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt)) return testproc_error(pkt, vb, NO_SUCH_NAME);
    uint8_t name[32];
    int nameLen;
    OBJ_ID subtree;
    if (column < 3 || !parseViewIndex(tcount, tlist, name, &nameLen, &subtree))
        return testproc_error(pkt, vb, NO_CREATION);
    SNMP_V3_VIEW_T row;
    // row is filled only when the view exists, so each later use of it is guarded by exists.
    bool exists = findView(name, nameLen, subtree, &row);
    if (exists && row.storage == ST_READONLY) return testproc_error(pkt, vb, NOT_WRITABLE);
    const int32_t v = vb->value_u.v_number;
    switch (column) {
        case 3:
            if (vb->vb_data_flags_n != VT_STRING) return testproc_error(pkt, vb, WRONG_TYPE);
            if (vb->v_string.len > 16) return testproc_error(pkt, vb, WRONG_LENGTH);
            break;
        case 4:
            if (v != 1 && v != 2) return testproc_error(pkt, vb, WRONG_VALUE);
            break;
        case 5:
            // A new row may take any storage type from 1 to 5. An existing row can neither become
            // permanent or read-only nor leave those types.
            if (v < 1 || v > 5 || (exists && (v >= ST_PERMANENT || row.storage >= ST_PERMANENT)))
                return testproc_error(pkt, vb, WRONG_VALUE);
            break;
        case 6:
            // Value 3, notReady, is a state an agent reports and a manager may not write.
            if (v < 1 || v > 6 || v == 3) return testproc_error(pkt, vb, WRONG_VALUE);
            // The create values 4 and 5 need a missing row, while 1 and 2 need an existing one.
            // Destroy, 6, passes either way, and viewSet does nothing if the row is absent.
            if ((v == 4 || v == 5) && exists) return testproc_error(pkt, vb, INCONSISTENT_VALUE);
            if ((v == 1 || v == 2) && !exists) return testproc_error(pkt, vb, INCONSISTENT_VALUE);
            break;
        default:
            return testproc_error(pkt, vb, NOT_WRITABLE);
    }
    // Another column of a missing row is accepted only if the same request also carries the row's
    // status, since that is what creates the row.
    if (!exists && column != 6 && !sibling(pkt, vb, 6)) return testproc_error(pkt, vb, INCONSISTENT_NAME);
    testproc_good(pkt, vb);
}

// What one varbind needs to take back its change: the key of the row and, if existed is set, its
// earlier content. Without existed, before is all zero and is not used.
struct ViewUndo {
    bool existed;
    SNMP_V3_VIEW_T before;
    uint8_t name[32];
    int nameLen;
    OBJ_ID subtree;
};

void viewUndo(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* u = static_cast<ViewUndo*>(vb->vb_priv);
    if (u) {
        // Removes whatever the set left under this key, then puts the old row back. For a row the
        // request created, the removal is the whole undo.
        SNMP_View_Deinstall(u->name, u->nameLen, &u->subtree);
        if (u->existed) SNMP_View_Install(&u->before);
    }
    undoproc_good(pkt, vb);
}

void applyColumn(SNMP_V3_VIEW_T& row, OIDC_T column, const VB_S* vb) {
    if (column == 3) {
        // Cleared first so that a shorter mask leaves no bytes of the old one behind. viewTest has
        // limited the length to 16.
        std::memset(row.mask, 0, sizeof row.mask);
        row.mask_len = static_cast<int>(vb->v_string.len);
        if (row.mask_len) std::memcpy(row.mask, vb->v_string.start, static_cast<size_t>(row.mask_len));
    } else if (column == 4) {
        row.type = vb->value_u.v_number;
    } else if (column == 5) {
        row.storage = vb->value_u.v_number;
    } else if (column == 6) {
        int32_t s = vb->value_u.v_number;
        // The requested action is stored as a state: 2 and 5 give a row not in service, 1 and 4 an
        // active one. Destroy never gets here, as viewSet handles it earlier.
        row.status = s == 2 || s == 5 ? RS_NOT_IN_SERVICE : RS_ACTIVE;
    }
}

// Takes one of three paths: destroy the row, create it from its status varbind, or change one
// column of an existing row. A column whose row does not exist yet changes nothing, because the
// status varbind collects it.
void viewSet(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* u = static_cast<ViewUndo*>(snmpdMemoryAlloc(sizeof(ViewUndo)));
    if (!u) return setproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
    std::memset(u, 0, sizeof *u);
    // The result is not checked because viewTest has already parsed the same index.
    parseViewIndex(tcount, tlist, u->name, &u->nameLen, &u->subtree);
    vb->vb_priv = u;
    vb->vb_free_priv = snmpdMemoryFree;
    SNMP_V3_VIEW_T row{};
    u->existed = findView(u->name, u->nameLen, u->subtree, &row);
    // Saved before any change below, since row itself is edited later.
    u->before = row;
    const int32_t v = vb->value_u.v_number;
    if (column == 6 && v == 6) {
        if (u->existed) SNMP_View_Deinstall(u->name, u->nameLen, &u->subtree);
    } else if (!u->existed && column == 6) {
        // A row made over SNMP is kept across restarts unless the request says otherwise.
        std::memcpy(row.name, u->name, static_cast<size_t>(u->nameLen));
        row.name_len = u->nameLen;
        row.subtree = u->subtree;
        // Defaults come first and the request's own columns after them, so a create that sends
        // only a status gives an included, nonvolatile view with an empty mask.
        row.type = 1;
        row.storage = ST_NONVOLATILE;
        // Gathers mask, type and storage from the same request, wherever they stand in it, so the
        // row is installed once with all its columns.
        for (OIDC_T c = 3; c <= 5; ++c)
            if (const VB_S* o = sibling(pkt, vb, c)) applyColumn(row, c, o);
        applyColumn(row, 6, vb);
        if (SNMP_View_Install(&row) < 0) return setproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
    } else if (u->existed) {
        // The old row is taken out and the edited copy, with one column changed, is installed in
        // its place.
        SNMP_View_Deinstall(u->name, u->nameLen, &u->subtree);
        applyColumn(row, column, vb);
        SNMP_View_Install(&row);
    }
    vb->undo_proc = viewUndo;
    snmpV3SyncViewTableToDm();
    setproc_good(pkt, vb);
}

// --- contexts (…16.1.1.1.1.index) -----------------------------------------------------------

void contextGet(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    // The extra byte holds the terminator that strlen relies on below.
    char names[8][SNMP_V3_NAME_MAX + 1];
    // Other protocol versions get an empty list, so they fall through to the no such instance
    // answer.
    int n = v3(pkt) ? SNMP_V3_Context_List(names, 8) : 0;
    uint8_t want[32];
    int wantLen, at = 0;
    // The minimum length is 0 because the default context has an empty name. Arcs left over after
    // the name make the index invalid.
    if (!readName(tcount, tlist, &at, want, &wantLen, 0, 32) || at != tcount) return getproc_nosuchins(pkt, vb);
    for (int i = 0; i < n; ++i)
        if (std::strlen(names[i]) == static_cast<size_t>(wantLen) && std::memcmp(names[i], want, wantLen) == 0) {
            auto* s = static_cast<uint8_t*>(snmpdMemoryAlloc(32));
            if (!s) return getproc_error(pkt, vb, GEN_ERR);
            std::memcpy(s, want, 32);
            return getproc_got_string(pkt, vb, static_cast<uint32_t>(wantLen), s, true, VT_STRING);
        }
    getproc_nosuchins(pkt, vb);
}

// Builds each context's index from its name and lets nextRow choose the successor. With zero rows
// for other versions, the walk leaves this column.
void contextNext(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    char names[8][SNMP_V3_NAME_MAX + 1];
    int n = v3(pkt) ? SNMP_V3_Context_List(names, 8) : 0;
    int bestLen = 0;
    OIDC_T bestArcs[MAX_OID_COUNT];
    const int best = nextRow(
        n,
        [&](int i, OIDC_T* arcs) {
            return putName(arcs, 0, reinterpret_cast<const uint8_t*>(names[i]), static_cast<int>(std::strlen(names[i])));
        },
        tcount, tlist, bestArcs, &bestLen);
    if (best < 0) return nextproc_no_next(pkt, vb);
    nextproc_next_instance(pkt, vb, bestLen, bestArcs);
    size_t len = std::strlen(names[best]);
    auto* s = static_cast<uint8_t*>(snmpdMemoryAlloc(32));
    if (!s) return getproc_error(pkt, vb, GEN_ERR);
    std::memcpy(s, names[best], len);
    getproc_got_string(pkt, vb, static_cast<uint32_t>(len), s, true, VT_STRING);
}

// Joins the prefix and the remaining arcs into one OID: kVacm with 5, 2, 1, 3 gives 12 arcs. The
// sum must stay within MAX_OID_COUNT.
int addLeaf(const OIDC_T* base, int baseLen, std::initializer_list<OIDC_T> more, const MIBLEAF_S& ml) {
    OIDC_T arcs[MAX_OID_COUNT];
    std::memcpy(arcs, base, sizeof(OIDC_T) * baseLen);
    int n = baseLen;
    for (OIDC_T a : more) arcs[n++] = a;
    return snmpTreeAddLeaf(arcs, n, &ml);
}

}  // namespace

// Registers every leaf even after a failure. Results are combined with OR, so 0 means that all
// calls returned 0, while another value tells only that something failed, not what.
extern "C" int snmpMibV3Init(void) {
    int rc = 0;
    for (const Scalar& s : kScalars) {
        MIBLEAF_S ml{0, READ_ACCESS, null_test_async, scalarGet, null_set_async, scalarNext,
                     const_cast<Scalar*>(&s)};
        // Replaces the read-only leaf with one that lockTest and lockSet serve.
        if (s.lock) ml = {VT_NUMBER, READ_WRITE, lockTest, scalarGet, lockSet, scalarNext, const_cast<Scalar*>(&s)};
        rc |= addLeaf(s.base, s.baseLen, {s.arc}, ml);
    }
    for (const Scalar* s : {&kUsmLock, &kViewLock}) {
        MIBLEAF_S ml{VT_NUMBER, READ_WRITE, lockTest, scalarGet, lockSet, scalarNext, const_cast<Scalar*>(s)};
        rc |= addLeaf(s->base, s->baseLen, {s->arc}, ml);
    }
    rc |= snmpMibV3UsersInit(kUsmUser, 9);
    rc |= snmpMibV3GroupsInit(kVacm, 8);
    rc |= snmpMibV3AccessInit(kVacm, 8);
    MIBLEAF_S ctx{0, READ_ACCESS, null_test_async, contextGet, null_set_async, contextNext, nullptr};
    rc |= addLeaf(kVacm, 8, {1, 1, 1}, ctx);
    // Only columns 3 to 6 are registered; name and subtree, columns 1 and 2, are visible only
    // through the index.
    for (OIDC_T c = 3; c <= 6; ++c) {
        MIBLEAF_S ml{0, READ_WRITE, viewTest, viewGet, viewSet, viewNext, nullptr};
        rc |= addLeaf(kVacm, 8, {5, 2, 1, c}, ml);
    }
    return rc;
}
