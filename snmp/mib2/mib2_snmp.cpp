// The MIB-II snmp group (1.3.6.1.2.1.11): the engine's statistics record.
#include <cstddef>

#include "config/dm/dm.h"
#include "snmp/base/agent_shared.h"

namespace {

// Serves the snmp group as scalars read live from snmp_stats. A table pairs counter arcs with
// fields of that record, and snmpMib2SnmpInit registers a leaf for each pair plus the writable arc
// 30, all with the same GET and GETNEXT routines, which check the instance and then share
// snmpValue. A SET on arc 30 goes through authTrapsTest, then authTrapsSet, which keeps the old
// value in the binding and installs authTrapsUndo to write it back.
constexpr OIDC_T kEnableAuthenTraps = 30;

struct Counter {
    OIDC_T arc;
    // A member pointer, not a value, so the constant table names the field and the count is read
    // at request time.
    uint32_t SNMP_STATS_T::*field;
};
// Both init and snmpValue loop over this table, so a new row is registered and answered without
// other changes. Arcs 7 and 23 have no row and therefore no leaf.
const Counter kCounters[] = {
    {1, &SNMP_STATS_T::snmpInPkts}, {2, &SNMP_STATS_T::snmpOutPkts},
    {3, &SNMP_STATS_T::snmpInBadVersions}, {4, &SNMP_STATS_T::snmpInBadCommunityNames},
    {5, &SNMP_STATS_T::snmpInBadCommunityUses}, {6, &SNMP_STATS_T::snmpInASNParseErrs},
    {8, &SNMP_STATS_T::snmpInTooBigs}, {9, &SNMP_STATS_T::snmpInNoSuchNames},
    {10, &SNMP_STATS_T::snmpInBadValues}, {11, &SNMP_STATS_T::snmpInReadOnlys},
    {12, &SNMP_STATS_T::snmpInGenErrs}, {13, &SNMP_STATS_T::snmpInTotalReqVars},
    {14, &SNMP_STATS_T::snmpInTotalSetVars}, {15, &SNMP_STATS_T::snmpInGetRequests},
    {16, &SNMP_STATS_T::snmpInGetNexts}, {17, &SNMP_STATS_T::snmpInSetRequests},
    {18, &SNMP_STATS_T::snmpInGetResponses}, {19, &SNMP_STATS_T::snmpInTraps},
    {20, &SNMP_STATS_T::snmpOutTooBigs}, {21, &SNMP_STATS_T::snmpOutNoSuchNames},
    {22, &SNMP_STATS_T::snmpOutBadValues}, {24, &SNMP_STATS_T::snmpOutGenErrs},
    {25, &SNMP_STATS_T::snmpOutGetRequests}, {26, &SNMP_STATS_T::snmpOutGetNexts},
    {27, &SNMP_STATS_T::snmpOutSetRequests}, {28, &SNMP_STATS_T::snmpOutGetResponses},
    {29, &SNMP_STATS_T::snmpOutTraps},
};

// The field behind both snmpEnableAuthenTraps and cKeyAuthTrap.
uint16_t authenTraps() { return __atomic_load_n(&snmp_stats.snmpEnableAuthenTraps, __ATOMIC_RELAXED); }

void snmpValue(OIDC_T leaf, SNMP_PKT_S* pkt, VB_S* vb) {
    // Answered as an integer, not a counter, to agree with the VT_NUMBER tag this leaf is
    // registered with.
    if (leaf == kEnableAuthenTraps) return getproc_got_int32(pkt, vb, authenTraps());
    for (const auto& c : kCounters)
        if (c.arc == leaf) return getproc_got_uint32(pkt, vb, snmpStatRead(snmp_stats.*c.field), VT_COUNTER);
    getproc_nosuchins(pkt, vb);
}

void snmpGet(OIDC_T leaf, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    // The count is tested first, so tlist is not read when no instance arcs came. Instance .0
    // passes; .1 and .0.0 do not.
    if (tcount != 1 || tlist[0] != 0) return getproc_nosuchins(pkt, vb);
    snmpValue(leaf, pkt, vb);
}

void snmpNext(OIDC_T leaf, int tcount, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    if (tcount != 0) return nextproc_no_next(pkt, vb);
    const OIDC_T zero = 0;
    nextproc_next_instance(pkt, vb, 1, &zero);
    snmpValue(leaf, pkt, vb);
}

void authTrapsTest(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (tcount != 1 || tlist[0] != 0) return testproc_error(pkt, vb, NO_CREATION);
    int32_t v = vb->value_u.v_number;
    // Only enabled(1) and disabled(2) go on to authTrapsSet, which does not check the value again.
    if (v != 1 && v != 2) return testproc_error(pkt, vb, WRONG_VALUE);
    testproc_good(pkt, vb);
}

// Written through cKeyAuthTrap, whose storage the field is, so that the setting is kept
// across a restart and its change announced like any configurator's.
void authTrapsUndo(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    uint32_t old = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vb->vb_priv));
    // The pointer held a number, not an address, so it is cleared before anyone can take it for
    // memory.
    vb->vb_priv = nullptr;
    if (dmSetUint32(cKeyAuthTrap, old, 0) < 0) return undoproc_error(pkt, vb, UNDO_FAILED);
    undoproc_good(pkt, vb);
}

void authTrapsSet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    // The old value rides in the private pointer itself; nothing to free.
    vb->vb_priv = reinterpret_cast<void*>(static_cast<uintptr_t>(authenTraps()));
    vb->vb_free_priv = nullptr;
    // A failed write returns before undo_proc is set, so there is no undo for a change that was
    // not made.
    if (dmSetUint32(cKeyAuthTrap, static_cast<uint32_t>(vb->value_u.v_number), 0) < 0)
        return snmpSendDmError(pkt, vb, SNMP_PHASE_SET);
    vb->undo_proc = authTrapsUndo;
    setproc_good(pkt, vb);
}

}  // namespace

extern "C" int snmpMib2SnmpInit(void) {
    OIDC_T oid[] = {1, 3, 6, 1, 2, 1, 11, 0, 0};
    int rc = 0;
    for (const auto& c : kCounters) {
        MIBLEAF_S ml{VT_COUNTER, READ_ACCESS, null_test_async, snmpGet, null_set_async, snmpNext, nullptr};
        oid[7] = c.arc;
        // OR-ing the results keeps a failure while the remaining leaves are still registered.
        rc |= snmpTreeAddLeaf(oid, 8, &ml);
    }
    MIBLEAF_S traps{VT_NUMBER, READ_WRITE, authTrapsTest, snmpGet, authTrapsSet, snmpNext, nullptr};
    oid[7] = kEnableAuthenTraps;
    rc |= snmpTreeAddLeaf(oid, 8, &traps);
    return rc;
}
