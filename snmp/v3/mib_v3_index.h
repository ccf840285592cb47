// Index and row helpers of the SNMPv3 tables' method routines.
// Private to snmp/: included by its own room and the rooms above it, and tests.
#pragma once

#include <cstring>

#include "engines/snmp/snmp_engine.h"

namespace snmp_v3_mib {

// A length-prefixed string index at tlist[*at]; false when it does not decode.
inline bool readName(int tcount, const OIDC_T* tlist, int* at, uint8_t* out, int* length, int min, int max) {
    if (*at >= tcount) return false;
    OIDC_T n = tlist[*at];
    if (n < static_cast<OIDC_T>(min) || n > static_cast<OIDC_T>(max) || *at + 1 + static_cast<int>(n) > tcount)
        return false;
    for (OIDC_T i = 0; i < n; ++i) {
        if (tlist[*at + 1 + i] > 255) return false;
        out[i] = static_cast<uint8_t>(tlist[*at + 1 + i]);
    }
    *length = static_cast<int>(n);
    *at += 1 + static_cast<int>(n);
    return true;
}

inline int putName(OIDC_T* arcs, int at, const uint8_t* name, int length) {
    arcs[at++] = static_cast<OIDC_T>(length);
    for (int i = 0; i < length; ++i) arcs[at++] = name[i];
    return at;
}

inline int compareArcs(const OIDC_T* a, int alen, const OIDC_T* b, int blen) {
    for (int i = 0; i < alen && i < blen; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return alen == blen ? 0 : alen < blen ? -1 : 1;
}

// Of n rows, the one whose index comes first after tlist: indexOf(i, arcs) writes row i's
// index and returns its length. The row's position (-1: none), its index in best/*bestLen.
template <class IndexOf>
int nextRow(int n, IndexOf indexOf, int tcount, const OIDC_T* tlist, OIDC_T* best, int* bestLen) {
    int found = -1;
    OIDC_T arcs[MAX_OID_COUNT];
    for (int i = 0; i < n; ++i) {
        const int len = indexOf(i, arcs);
        if (compareArcs(arcs, len, tlist, tcount) <= 0) continue;
        if (found < 0 || compareArcs(arcs, len, best, *bestLen) < 0) {
            found = i;
            *bestLen = len;
            std::memcpy(best, arcs, sizeof(OIDC_T) * static_cast<size_t>(len));
        }
    }
    return found;
}

// The value a request gives for another column of the same row, if any.
inline const VB_S* sibling(SNMP_PKT_S* pkt, const VB_S* vb, OIDC_T column) {
    const int mc = vb->vb_match_count;
    for (int i = 0; i < pkt->pdu_vbl.vbl_count; ++i) {
        const VB_S* o = &pkt->pdu_vbl.vblist[i];
        if (o->vb_obj_id.num_components != vb->vb_obj_id.num_components || o->vb_match_count != mc) continue;
        if (std::memcmp(o->vb_obj_id.component, vb->vb_obj_id.component, sizeof(OIDC_T) * (mc - 1)) != 0) continue;
        if (o->vb_obj_id.component[mc - 1] != column) continue;
        if (std::memcmp(o->vb_obj_id.component + mc, vb->vb_obj_id.component + mc,
                        sizeof(OIDC_T) * (vb->vb_obj_id.num_components - mc)) == 0)
            return o;
    }
    return nullptr;
}


}  // namespace snmp_v3_mib

// The usmUserTable's leaves below usmUser (mib_v3_users.cpp): 0, or non-zero when a leaf could
// not be added.
int snmpMibV3UsersInit(const OIDC_T* usmUser, int baseLen);
// The vacmSecurityToGroupTable's leaves below vacmMIBObjects (mib_v3_groups.cpp).
int snmpMibV3GroupsInit(const OIDC_T* vacm, int baseLen);
// The vacmAccessTable's leaves below vacmMIBObjects (mib_v3_access.cpp).
int snmpMibV3AccessInit(const OIDC_T* vacm, int baseLen);
