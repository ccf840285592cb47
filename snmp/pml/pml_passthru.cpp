// The pass-through object (vendorEnterpriseArc.2.3.9.3.1): a manager's SET carries a whole PML
// request datagram, which goes to the printer as it is; the printer's answer datagram is the
// value of the response. Trap registrations made this way are kept in the pass-through table
// (RAM only, four rows of the trap destination layout), so that one manager's withdrawal does
// not stop a trap that another destination still wants.
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "snmp/pml/pml_proxy.h"
#include "snmp/base/agent_shared.h"
#include "snmp/traps/trap_private.h"

using namespace printerlink;

namespace {

constexpr int kPassthruRows = 4;   // MAX_PASSTHRU_TRAPDEST_CNT
constexpr uint32_t kPmlTimeoutUs = 15000000;
const char kWriteOnly[] = "WRITE ONLY OBJECT";

std::mutex& passthruLock() {
    static std::mutex m;
    return m;
}
// Allocated at the first registration, freed when its last row empties.
std::unique_ptr<uint8_t[]> pPassthruTrapTable;

bool slotHolds(const uint8_t* slot, const uint32_t* oid, uint32_t count) {
    uint32_t n;
    std::memcpy(&n, slot, 4);
    return n == count && std::memcmp(slot + 4, oid, 4 * count) == 0;
}

uint8_t* rowAt(int r) { return pPassthruTrapTable.get() + kTrapRowSize * r; }

bool sameRequester(const uint8_t* row, uint32_t address) {
    uint32_t a;
    std::memcpy(&a, row + kTrapAddr, 4);
    return row[kTrapKind] == 1 && a == address;
}

bool rowEmpty(const uint8_t* row) {
    for (int s = 0; s < kTrapOidSlots; ++s) {
        uint32_t n;
        std::memcpy(&n, row + kTrapSlots + kTrapSlotSize * s, 4);
        if (n) return false;
    }
    return true;
}

// The first free slot of the row (getPmlEntry), or null.
uint8_t* getPmlEntry(uint8_t* row) {
    for (int s = 0; s < kTrapOidSlots; ++s) {
        uint8_t* slot = row + kTrapSlots + kTrapSlotSize * s;
        uint32_t n;
        std::memcpy(&n, slot, 4);
        if (n == 0) return slot;
    }
    return nullptr;
}

}  // namespace

bool passthruTableHolds(const uint32_t* oid, uint32_t count) {
    std::lock_guard<std::mutex> hold(passthruLock());
    if (!pPassthruTrapTable) return false;
    for (int r = 0; r < kPassthruRows; ++r)
        for (int s = 0; s < kTrapOidSlots; ++s)
            if (slotHolds(rowAt(r) + kTrapSlots + kTrapSlotSize * s, oid, count)) return true;
    return false;
}

int passthruTrapReg(int operation, const uint32_t* oid, uint32_t count, uint32_t requester, int version) {
    if (count < 1 || count > kTrapOidArcs) return -1;
    if (operation != kPmlTrapRegister && operation != kPmlTrapWithdraw) return -1;
    std::unique_lock<std::mutex> hold(passthruLock());
    if (operation == kPmlTrapRegister) {
        if (!pPassthruTrapTable) {
            pPassthruTrapTable.reset(new uint8_t[kPassthruRows * kTrapRowSize]());
        }
        int row = -1;
        for (int r = 0; r < kPassthruRows && row < 0; ++r)
            if (sameRequester(rowAt(r), requester)) row = r;
        if (row < 0) {
            for (int r = 0; r < kPassthruRows && row < 0; ++r)
                if (rowAt(r)[kTrapKind] == 0) row = r;
            if (row < 0) return -1;
            uint8_t* fresh = rowAt(row);
            fresh[kTrapKind] = 1;
            std::memcpy(fresh + kTrapAddr, &requester, 4);
            trapRowPutU16(fresh, kTrapPort, 162);
            addDefaults(fresh);
            fresh[kTrapVersion] = version == SNMP_VERSION_3 ? kVersionV3 : kVersionV1Trap;
            trapRowPutU16(fresh, kTrapFlags, kTrapFlagPml);
        }
        uint8_t* r = rowAt(row);
        for (int s = 0; s < kTrapOidSlots; ++s)
            if (slotHolds(r + kTrapSlots + kTrapSlotSize * s, oid, count)) return 0;
        uint8_t* slot = getPmlEntry(r);
        if (!slot) return -1;
        std::memcpy(slot, &count, 4);
        std::memcpy(slot + 4, oid, 4 * count);
        return 0;
    }
    if (pPassthruTrapTable) {
        bool anyLeft = false;
        for (int r = 0; r < kPassthruRows; ++r) {
            uint8_t* row = rowAt(r);
            if (sameRequester(row, requester)) {
                for (int s = 0; s < kTrapOidSlots; ++s) {
                    uint8_t* slot = row + kTrapSlots + kTrapSlotSize * s;
                    if (slotHolds(slot, oid, count)) std::memset(slot, 0, kTrapSlotSize);
                }
                if (rowEmpty(row)) std::memset(row, 0, kTrapRowSize);
            }
            anyLeft |= row[kTrapKind] != 0;
        }
        if (!anyLeft) pPassthruTrapTable.reset();
    }
    hold.unlock();
    // Still wanted by another requester (or by the card itself): the printer keeps it.
    return passthruTableHolds(oid, count) || pmlTrapOidInUsed(oid, count) ? 1 : 0;
}

namespace {

void passGet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    getproc_got_string(pkt, vb, sizeof kWriteOnly - 1, const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(kWriteOnly)),
                       false, VT_STRING);
}

void passNext(OIDC_T, int tcount, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    // The one instance is .0: only the bare leaf lies before it.
    if (tcount > 0) return nextproc_no_next(pkt, vb);
    const OIDC_T zero = 0;
    nextproc_next_instance(pkt, vb, 1, &zero);
    passGet(0, 0, nullptr, pkt, vb);
}

// One datagram to the printer and its answer: the answer's length, or an SNMP error (negative).
int exchange(const uint8_t* datagram, uint32_t length, uint8_t* answer, uint32_t room) {
    const int fd = pmlOpenChannel();
    if (fd < 0) return -NO_SUCH_NAME;
    int result;
    vx::fd_set set;
    const int max = pmlGetMaxDgWriteSize(fd, &set, kPmlMaxDatagram);
    if (max < 0 || length > uint32_t(max)) result = -GEN_ERR;
    else if (pmlWriteToBackplane(fd, kPmlTimeoutUs, length, datagram) < 0) result = -GEN_ERR;
    else result = pmlReadFromBackplane(fd, kPmlTimeoutUs, room, answer);
    if (result < 0 && result != -NO_SUCH_NAME) result = -GEN_ERR;
    vx::close(fd);
    return result;
}

// A set of the web-server password: the printer must have the object (or not know it), and
// the new password's characters must be printable.
bool passwordSetAllowed(const uint8_t* d, uint32_t length) {
    if (length < 8 || d[0] != kPmlSet || d[2] != 5) return true;
    uint32_t oid[8];
    if (pmlOidDecode(d + 3, 5, oid, 8) != 5 || !isWebServerPasswordOid(oid, 5)) return true;
    uint8_t current[30];
    if (pmlAccessGet(oid, 5, kPmlTypeString, current, sizeof current, kPmlTimeoutUs, 0) < 0 &&
        errno != kPmlUnknown)
        return false;
    if (length >= 10 && uint32_t(d[9]) >= 3)
        for (uint32_t i = 12; i < length; ++i)
            if (d[i] < 0x1a || d[i] > 0x7e) return false;
    return true;
}

void passTest(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    PmlSlot slot;
    if (!slot.taken()) return testproc_error(pkt, vb, GEN_ERR);
    if (tcount != 1 || tlist[0] != 0) return testproc_error(pkt, vb, NO_SUCH_NAME);
    if (vb->vb_data_flags_n != VT_STRING || vb->v_string.len == 0 || vb->v_string.len > kPmlMaxDatagram)
        return testproc_error(pkt, vb, BAD_VALUE);
    uint8_t request[kPmlMaxDatagram];
    const uint32_t length = vb->v_string.len;
    std::memcpy(request, vb->v_string.start, length);
    if (!passwordSetAllowed(request, length)) return testproc_error(pkt, vb, GEN_ERR);
    uint8_t answer[kPmlMaxDatagram];
    int n = exchange(request, length, answer, sizeof answer);
    if (n < 0) return testproc_error(pkt, vb, -n);
    PmlRequest reply;
    uint8_t value[kPmlValueBuffer];
    reply.value = value;
    const bool decoded = n > 0 && pmlDecode(answer, uint32_t(n), &reply) >= 0;
    if (decoded && (reply.command == (kPmlTrapRegister | kPmlReplyBit) ||
                    reply.command == (kPmlTrapWithdraw | kPmlReplyBit)) && reply.port == kPmlOk) {
        if (!snmpAddrIsIpv4(pkt->src_address)) return testproc_error(pkt, vb, GEN_ERR);
        const int r = passthruTrapReg(reply.command & 0x7f, reply.oid, reply.oidLength,
                                      snmpAddrIpv4(pkt->src_address), pkt->snmp_version);
        if (r < 0) return testproc_error(pkt, vb, GEN_ERR);
        if (r == 1 && reply.command == (kPmlTrapWithdraw | kPmlReplyBit)) {
            // Another destination still wants the trap: the printer keeps it.
            request[0] = kPmlTrapRegister;
            uint8_t again[kPmlMaxDatagram];
            exchange(request, length, again, sizeof again);
        }
    }
    if (decoded && reply.command == (kPmlSet | kPmlReplyBit) && reply.port == kPmlOk)
        pmlSyncWebServerPassword(reply);
    getproc_got_string(pkt, vb, uint32_t(n), answer, false, VT_STRING);
    vb->vb_flags &= ~VFLAG_GET_DONE;
    testproc_good(pkt, vb);
}

void passSet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { setproc_good(pkt, vb); }

}  // namespace

int snmpMibPmlPassThruInit(void) {
    OIDC_T arcs[vendorEnterpriseArcLength + 5];
    std::memcpy(arcs, vendorEnterpriseArc, sizeof vendorEnterpriseArc);
    const OIDC_T leaf[] = {2, 3, 9, 3, 1};
    std::memcpy(arcs + vendorEnterpriseArcLength, leaf, sizeof leaf);
    MIBLEAF_S ml{VT_STRING, READ_WRITE, passTest, passGet, passSet, passNext, nullptr};
    return snmpTreeAddLeaf(arcs, vendorEnterpriseArcLength + 5, &ml);
}
