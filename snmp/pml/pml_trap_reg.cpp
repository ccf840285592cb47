// PML trap registration by a manager: the enable and disable objects
// (vendorEnterpriseArc.2.3.9.4.1.1 and .2) take the SNMP name of a printer object, ask the
// printer to raise (or stop) its trap, and keep the manager in the trap destination table with
// the trap's PML identifier in one of the row's ten slots.
#include <cstring>
#include <mutex>

#include "config/dm/dm.h"
#include "platform/ezj/ezj.h"
#include "snmp/pml/pml_proxy.h"
#include "snmp/base/agent_shared.h"
#include "snmp/traps/trap_private.h"

using namespace printerlink;

namespace {

constexpr uint32_t kPmlTimeoutUs = 15000000;
constexpr int kMaxTrapNameArcs = 20;

std::mutex& registrationLock() {
    static std::mutex m;
    return m;
}

bool slotHolds(const uint8_t* slot, const uint32_t* oid, uint32_t count) {
    uint32_t n;
    std::memcpy(&n, slot, 4);
    return n == count && std::memcmp(slot + 4, oid, 4 * count) == 0;
}

bool tableHolds(const uint8_t* table, const uint32_t* oid, uint32_t count) {
    for (int r = 0; r < kTrapRows; ++r)
        for (int s = 0; s < kTrapOidSlots; ++s)
            if (slotHolds(table + kTrapRowSize * r + kTrapSlots + kTrapSlotSize * s, oid, count)) return true;
    return false;
}

// Another destination, a pass-through registration or the card itself wants the trap.
bool stillWanted(const uint8_t* table, const uint32_t* oid, uint32_t count) {
    return tableHolds(table, oid, count) || passthruTableHolds(oid, count) || pmlTrapFixed(oid, count);
}

bool sameRequester(const uint8_t* row, uint32_t address) {
    uint32_t a;
    std::memcpy(&a, row + kTrapAddr, 4);
    return row[kTrapKind] == 1 && a == address;
}

}  // namespace

// The printer's answer to a registration (operation 5) or withdrawal (6), after a get of the
// object: 0 done, 3 the
// printer refuses the object, 5 another refusal, -1 no answer. Nothing is asked while the link
// is not up (state 4): the registration is made again when "trapd" next registers.
int dispatchChangeRequest(uint8_t operation, const uint32_t* oid, uint32_t count) {
    if (dmGetUint32D(key::kBpState, 0, 0) != 4) return 0;
    PmlRequest request, reply;
    uint8_t value[kPmlValueBuffer];
    snmpFillAccessRequest(&request, oid, count, 0, kPmlTimeoutUs, 0);
    reply.value = value;
    // The probe: a plain get of the object; one the printer does not have is refused before
    // any registration is asked for.
    request.command = kPmlGet;
    if (doPmlRequest(&request, &reply) < 0) return -1;
    if (reply.port != kPmlOk) return reply.port == kPmlUnknownObject || reply.port == kPmlPastEnd ? 3 : -1;
    request.command = operation;
    if (doPmlRequest(&request, &reply) < 0) return -1;
    uint8_t status = reply.port;
    if (status == 0 || status == 2) return 0;
    if (status == 1 || (status >= 0x80 && status <= 0x82) || status == 0x87 || status == 0x88) return -1;
    if (status >= 0x83 && status <= 0x86) return 3;
    return 5;
}

// 0 done, 3 the object is refused, -1 any other failure.
int pmlTrapReg(int operation, const VB_S* vb, const SNMP_PKT_S* pkt) {
    if (operation != kPmlTrapRegister && operation != kPmlTrapWithdraw) return -1;
    if (vb->vb_data_flags_n != VT_OBJECT || !vb->v_object || vb->v_object->num_components > kMaxTrapNameArcs) return 3;
    uint32_t oid[kTrapOidArcsMax + 8];
    uint32_t count = 0;
    if (proxyToPeripheralTrapId(oid, &count, vb->v_object->component, vb->v_object->num_components) < 0 ||
        count > kTrapOidArcsMax)
        return 3;
    if (!snmpAddrIsIpv4(pkt->src_address)) return -1;
    uint32_t requester = snmpAddrIpv4(pkt->src_address);
    std::lock_guard<std::mutex> hold(registrationLock());
    uint8_t table[kTrapRows * kTrapRowSize];
    trapDestTableCopy(table);
    if (operation == kPmlTrapRegister) {
        int asked = dispatchChangeRequest(kPmlTrapRegister, oid, count);
        if (asked != 0) return asked == 3 || asked == -1 ? asked : -1;
        int row = -1;
        for (int r = 0; r < kTrapRows && row < 0; ++r)
            if (sameRequester(table + kTrapRowSize * r, requester)) row = r;
        if (row < 0) {
            for (int r = 0; r < kTrapRows && row < 0; ++r)
                if (table[kTrapRowSize * r + kTrapKind] == 0) row = r;
            if (row >= 0) {
                uint8_t* fresh = table + kTrapRowSize * row;
                std::memset(fresh, 0, kTrapRowSize);
                fresh[kTrapKind] = 1;
                std::memcpy(fresh + kTrapAddr, &requester, 4);
                trapRowPutU16(fresh, kTrapPort, 162);
                addDefaults(fresh);
                fresh[kTrapVersion] = pkt->snmp_version == SNMP_VERSION_3 ? kVersionV3 : kVersionV1Trap;
            }
        }
        uint8_t* slot = nullptr;
        if (row >= 0) {
            uint8_t* r = table + kTrapRowSize * row;
            for (int s = 0; s < kTrapOidSlots; ++s) {
                uint8_t* here = r + kTrapSlots + kTrapSlotSize * s;
                if (slotHolds(here, oid, count)) return 0;  // registered already
                uint32_t n;
                std::memcpy(&n, here, 4);
                if (!slot && n == 0) slot = here;
            }
        }
        if (!slot) {
            // No room: the printer stops the trap again unless another destination wants it.
            if (!stillWanted(table, oid, count)) dispatchChangeRequest(kPmlTrapWithdraw, oid, count);
            return -1;
        }
        std::memcpy(slot, &count, 4);
        std::memcpy(slot + 4, oid, 4 * count);
        uint8_t* r = table + kTrapRowSize * row;
        trapRowPutU16(r, kTrapFlags, trapRowU16(r, kTrapFlags) | kTrapFlagPml);
    } else {
        bool removed = false;
        for (int r = 0; r < kTrapRows; ++r) {
            uint8_t* row = table + kTrapRowSize * r;
            if (!sameRequester(row, requester)) continue;
            bool left = false;
            for (int s = 0; s < kTrapOidSlots; ++s) {
                uint8_t* here = row + kTrapSlots + kTrapSlotSize * s;
                if (slotHolds(here, oid, count)) {
                    std::memset(here, 0, kTrapSlotSize);
                    removed = true;
                }
                uint32_t n;
                std::memcpy(&n, here, 4);
                left |= n != 0;
            }
            if (left) continue;
            uint16_t flags = trapRowU16(row, kTrapFlags) & ~kTrapFlagPml;
            trapRowPutU16(row, kTrapFlags, flags);
            if (flags == 0) std::memset(row, 0, kTrapRowSize);
        }
        if (!removed) return 0;
        if (!stillWanted(table, oid, count)) dispatchChangeRequest(kPmlTrapWithdraw, oid, count);
    }
    return trapDestTableStore(table) < 0 ? -1 : 0;
}

namespace {

void trapGet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { getproc_nosuchins(pkt, vb); }
void trapNext(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { nextproc_no_next(pkt, vb); }
void trapSet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { setproc_good(pkt, vb); }

void registrationTest(OIDC_T leaf, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (tcount != 1 || tlist[0] != 0) return testproc_error(pkt, vb, GEN_ERR);
    int r = pmlTrapReg(leaf == 1 ? kPmlTrapRegister : kPmlTrapWithdraw, vb, pkt);
    if (r == 0) return testproc_good(pkt, vb);
    testproc_error(pkt, vb, r == 3 ? BAD_VALUE : GEN_ERR);
}

}  // namespace

extern "C" int snmpMibPmlTrapInit(void) {
    OIDC_T arcs[vendorEnterpriseArcLength + 6];
    std::memcpy(arcs, vendorEnterpriseArc, sizeof vendorEnterpriseArc);
    const OIDC_T group[] = {2, 3, 9, 4, 1};
    std::memcpy(arcs + vendorEnterpriseArcLength, group, sizeof group);
    int rc = 0;
    for (OIDC_T leaf : {1u, 2u}) {
        MIBLEAF_S ml{VT_OBJECT, READ_WRITE, registrationTest, trapGet, trapSet, trapNext, nullptr};
        arcs[vendorEnterpriseArcLength + 5] = leaf;
        rc |= snmpTreeAddLeaf(arcs, vendorEnterpriseArcLength + 6, &ml);
    }
    return rc;
}
