// The duplicate filter of the notifications: the same notification is not sent again within
// the filter delay (the larger of the two delay keys, in clock ticks; either at 0 turns the
// filter off). Only "trapd" sends, so the table has one user.
#include <cstring>

#include "config/dm/dm.h"
#include "platform/ezj/ezj.h"
#include "snmp/base/agent_shared.h"
#include "snmp/traps/trap_private.h"

namespace {

constexpr int kEntries = 10, kMaxArcs = 64;
struct FilterEntry {
    uint32_t code;
    uint32_t stamp;
    int oidLength;  // 0: a free entry when code is 0 too
    OIDC_T oid[kMaxArcs];
    bool used;
};
FilterEntry filterList[kEntries];
bool resetPending = true;
// The SPM trap's PML identifier: its entries match by code and identifier together.
const OIDC_T spmTrapOid[] = {1, 6, 2};

bool sameOid(const FilterEntry& e, int length, const OIDC_T* oid) {
    return e.oidLength == length && std::memcmp(e.oid, oid, sizeof(OIDC_T) * length) == 0;
}

}  // namespace

void trapFilterReset(void) { resetPending = true; }

int trapFilter(uint32_t code, int oidLength, const OIDC_T* oid) {
    if (code == 0 && (oidLength <= 0 || !oid)) return 1;
    if (resetPending) {
        std::memset(filterList, 0, sizeof filterList);
        resetPending = false;
    }
    uint32_t own = dmGetUint32D(cKeyTrapFilterDelay, 50, 0);
    uint32_t inet = dmGetUint32D(cKeyInetTrapDestTrapFilterDelay, 50, 0);
    if (own == 0 || inet == 0) return 1;
    uint32_t delay = own > inet ? own : inet;
    uint32_t now = tickGet();
    if (oidLength > kMaxArcs) oidLength = kMaxArcs;
    for (FilterEntry& e : filterList)
        if (e.used && now - e.stamp > delay) e = FilterEntry{};
    bool hasOid = oidLength > 0 && oid;
    bool spm = hasOid && oidLength == 3 && std::memcmp(oid, spmTrapOid, sizeof spmTrapOid) == 0;
    for (const FilterEntry& e : filterList) {
        if (!e.used) continue;
        bool match = code == 0 ? hasOid && sameOid(e, oidLength, oid)
                     : spm     ? e.code == code && sameOid(e, oidLength, oid)
                               : e.code == code;
        if (match) {
            ++trapCounters().filtered;
            return 0;
        }
    }
    for (FilterEntry& e : filterList) {
        if (e.used) continue;
        e.used = true;
        e.code = code;
        e.stamp = now;
        e.oidLength = hasOid ? oidLength : 0;
        if (hasOid) std::memcpy(e.oid, oid, sizeof(OIDC_T) * oidLength);
        break;
    }
    return 1;
}
