// The SET side of an SNMPv3 table whose rows live in the engine (RFC 2579 RowStatus and
// StorageType): one binding of a row (its status, else its first column) checks and stages
// the whole row; a new row needs its status; a set replaces the engine's row and writes the
// table back; undo puts the row back as it was.
// Private to snmp/: included by the table files of the VACM tables.
//
// T gives: Row, Key; kFirst, kStatus (its column range); parse(tcount, tlist, Key*);
// find(Key, Row*); fresh(Key) (a new row with the table's defaults); apply(pkt, vb, Row*, fresh)
// (0 or an error status); install(Row) (< 0: no room); deinstall(Key); sync() (write-back).
#pragma once

#include <cstring>

#include "engines/snmp/snmp_engine.h"
#include "engines/snmp/snmp_v3.h"
#include "snmp/v3/mib_v3_index.h"

namespace snmp_v3_mib {

template <class T>
bool leadsRow(SNMP_PKT_S* pkt, const VB_S* vb) {
    if (const VB_S* s = sibling(pkt, vb, T::kStatus)) return s == vb;
    for (OIDC_T c = T::kFirst; c <= T::kStatus; ++c)
        if (const VB_S* o = sibling(pkt, vb, c)) return o == vb;
    return true;
}

// The StorageType and RowStatus columns of a row a request leaves: 0 or an error status.
inline int applyStorage(int32_t v, bool fresh, int* storage) {
    if (v < 1 || v > 5 || (!fresh && (v >= ST_PERMANENT || *storage >= ST_PERMANENT))) return WRONG_VALUE;
    *storage = v;
    return 0;
}
inline int applyStatus(int32_t v, bool fresh, int* status) {
    if (v < 1 || v > 6 || v == 3) return WRONG_VALUE;
    if ((v == 4 || v == 5) && !fresh) return INCONSISTENT_VALUE;
    if ((v == 1 || v == 2) && fresh) return INCONSISTENT_VALUE;
    if (v != 6) *status = v == 2 || v == 5 ? RS_NOT_IN_SERVICE : RS_ACTIVE;
    return 0;
}

template <class T>
void rowTest(OIDC_T column, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (pkt->snmp_version != SNMP_VERSION_3) return testproc_error(pkt, vb, NO_SUCH_NAME);
    typename T::Key k;
    if (column < T::kFirst || !T::parse(tcount, tlist, &k)) return testproc_error(pkt, vb, NO_CREATION);
    typename T::Row row{};
    const bool exists = T::find(k, &row);
    if (exists && row.storage == ST_READONLY) return testproc_error(pkt, vb, NOT_WRITABLE);
    const VB_S* status = sibling(pkt, vb, T::kStatus);
    if (!exists && !status) return testproc_error(pkt, vb, INCONSISTENT_NAME);
    if (!leadsRow<T>(pkt, vb)) return testproc_good(pkt, vb);
    if (status && status->value_u.v_number == 6) {
        if (exists && row.storage == ST_PERMANENT) return testproc_error(pkt, vb, WRONG_VALUE);
        return testproc_good(pkt, vb);
    }
    if (!exists) row = T::fresh(k);
    if (const int error = T::apply(pkt, vb, &row, !exists)) return testproc_error(pkt, vb, error);
    testproc_good(pkt, vb);
}

template <class T>
struct RowUndo {
    bool existed, changed;
    typename T::Row before;
    typename T::Key key;
};

template <class T>
void rowUndo(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* u = static_cast<RowUndo<T>*>(vb->vb_priv);
    if (u && u->changed) {
        T::deinstall(u->key);
        if (u->existed) T::install(u->before);
    }
    undoproc_good(pkt, vb);
}

template <class T>
void rowSet(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!leadsRow<T>(pkt, vb)) return setproc_good(pkt, vb);
    auto* u = static_cast<RowUndo<T>*>(snmpdMemoryAlloc(sizeof(RowUndo<T>)));
    if (!u) return setproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
    std::memset(static_cast<void*>(u), 0, sizeof *u);
    vb->vb_priv = u;
    vb->vb_free_priv = snmpdMemoryFree;
    T::parse(tcount, tlist, &u->key);
    typename T::Row row{};
    u->existed = T::find(u->key, &row);
    u->before = row;
    const VB_S* status = sibling(pkt, vb, T::kStatus);
    if (status && status->value_u.v_number == 6) {
        if (u->existed) T::deinstall(u->key);
    } else {
        if (!u->existed) row = T::fresh(u->key);
        if (const int error = T::apply(pkt, vb, &row, !u->existed)) return setproc_error(pkt, vb, error);
        if (u->existed) T::deinstall(u->key);
        if (T::install(row) < 0) {
            if (u->existed) T::install(u->before);
            return setproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
        }
    }
    u->changed = true;
    vb->undo_proc = rowUndo<T>;
    T::sync();
    setproc_good(pkt, vb);
}

// The table's columns from kFirst to kStatus as leaves below base.arc.1.
template <class T>
int addRowLeaves(const OIDC_T* base, int baseLen, OIDC_T arc, GETPROC_T get, NEXTPROC_T next) {
    int rc = 0;
    for (OIDC_T c = T::kFirst; c <= T::kStatus; ++c) {
        MIBLEAF_S ml{0, READ_WRITE, rowTest<T>, get, rowSet<T>, next, nullptr};
        OIDC_T arcs[MAX_OID_COUNT];
        std::memcpy(arcs, base, sizeof(OIDC_T) * static_cast<size_t>(baseLen));
        arcs[baseLen] = arc;
        arcs[baseLen + 1] = 1;
        arcs[baseLen + 2] = c;
        rc |= snmpTreeAddLeaf(arcs, baseLen + 3, &ml);
    }
    return rc;
}

}  // namespace snmp_v3_mib
