// The agent's one transaction session, the commit after the last SET of a request, and the
// maps from data-manager and transaction-manager failures to SNMP statuses.
#include <cerrno>
#include <cstring>
#include <mutex>

#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "snmp/base/agent_shared.h"
#include "config/keys/tcp_stat_keys.h"

extern "C" {
int snmpTmSessionInUse;
int snmpTmTaskId;
tmSession_t pSnmpTmContext;
}

namespace {
std::mutex g_sessionLock;

bool heldByCaller() { return snmpTmSessionInUse && snmpTmTaskId == taskIdSelf(); }

void freeSession() {
    snmpTmSessionInUse = 0;
    snmpTmTaskId = 0;
    pSnmpTmContext = nullptr;
}
}  // namespace

extern "C" {

int snmpStartTmSession(void) {
    std::lock_guard<std::mutex> hold(g_sessionLock);
    if (heldByCaller()) return 0;
    if (snmpTmSessionInUse) return -1;
    uint32_t status = 0;
    tmSession_t s = tmOpenSession(TM_CFG_SNMP | TM_MODE_READ_WRITE, &status);
    if (!s || status != TM_OK) {
        if (s) tmAbort(s);
        return -1;
    }
    pSnmpTmContext = s;
    snmpTmTaskId = taskIdSelf();
    snmpTmSessionInUse = 1;
    return 0;
}

int snmpAbortTmSession(void) {
    std::lock_guard<std::mutex> hold(g_sessionLock);
    if (!heldByCaller()) return -1;
    uint32_t rc = tmAbort(pSnmpTmContext);
    freeSession();
    return static_cast<int>(rc);
}

// The commit of the request's session; 0, or -1 with the packet's error set.
static int commitRequest(SNMP_PKT_S* pkt) {
    tmSession_t s;
    {
        std::lock_guard<std::mutex> hold(g_sessionLock);
        if (!heldByCaller()) return 0;
        s = pSnmpTmContext;
        freeSession();
    }
    uint32_t status = 0;
    uint32_t rc = tmCommit(s, &status);
    // The transaction manager ends the session with the commit, whether it succeeded or not.
    if (rc != TM_OK || (status != TM_OK && status != TM_HANDED_OFF)) {
        pkt->error_status = GEN_ERR;
        pkt->error_index = 1;
        return -1;
    }
    if (snmpAddrIsIpv4(pkt->src_address))
        dmSetIpAddr(cKeyTcpConfigServerStatus, snmpAddrIpv4(pkt->src_address), 0);
    return 0;
}

int snmpHookPostSet(SNMP_PKT_S* pkt) {
    int rc = commitRequest(pkt);
    // Writes that cannot be taken back follow only a request that was applied.
    snmpApplyAfterCommit(pkt, rc == 0);
    return rc;
}

// The session object of a staged value.
uint32_t snmpStage(uint32_t key, zkDatatype_t type, void* value, uint32_t length, uint32_t index,
                   int indexed) {
    if (snmpStartTmSession() < 0) return TM_E_WRITER_OPEN;
    tmSessionObject_t o{};
    o.key = key;
    o.type = type;
    o.value = value;
    o.length = length;
    o.multi = indexed;
    o.index = index;
    return tmSet(pSnmpTmContext, &o);
}

int snmpDmErrorStatus(int version, uint32_t code) {
    bool v1 = version == SNMP_VERSION_1;
    switch (code) {
        case S_dm_TOO_LONG: return v1 ? BAD_VALUE : WRONG_LENGTH;
        case S_dm_BAD_INDEX:
        case S_dm_NO_KEY: return v1 ? NO_SUCH_NAME : INCONSISTENT_NAME;
        case S_dm_INVALID:
        case S_dm_BAD_VALUE: return v1 ? BAD_VALUE : WRONG_VALUE;
        default: return GEN_ERR;
    }
}

int snmpTmErrorStatus(int version, uint32_t status) {
    bool v1 = version == SNMP_VERSION_1;
    switch (status) {
        case TM_E_INVALID: return v1 ? BAD_VALUE : WRONG_VALUE;
        case TM_E_LENGTH: return v1 ? BAD_VALUE : WRONG_LENGTH;
        case TM_E_NOT_REGISTERED:
        case 0xA0000010u: return v1 ? NO_SUCH_NAME : INCONSISTENT_NAME;
        case TM_E_PRECEDENCE: return v1 ? GEN_ERR : NOT_WRITABLE;
        default: return GEN_ERR;
    }
}

static void report(SNMP_PKT_S* pkt, VB_S* vb, int phase, int status, bool noSuch) {
    switch (phase) {
        case SNMP_PHASE_GET:
            if (noSuch) getproc_nosuchins(pkt, vb);
            else getproc_error(pkt, vb, status);
            break;
        case SNMP_PHASE_NEXT:
            nextproc_no_next(pkt, vb);
            break;
        case SNMP_PHASE_TEST:
            testproc_error(pkt, vb, status);
            break;
        case SNMP_PHASE_SET:
            setproc_error(pkt, vb, pkt->snmp_version == SNMP_VERSION_1 ? status : COMMIT_FAILED);
            break;
        default:
            undoproc_error(pkt, vb, UNDO_FAILED);
            break;
    }
}

void snmpSendDmError(SNMP_PKT_S* pkt, VB_S* vb, int phase) {
    uint32_t code = static_cast<uint32_t>(errno);
    report(pkt, vb, phase, snmpDmErrorStatus(pkt->snmp_version, code),
           code == S_dm_NO_KEY || code == S_dm_BAD_INDEX);
}

void snmpSendTcpTransError(SNMP_PKT_S* pkt, VB_S* vb, int phase, uint32_t status) {
    int st = snmpTmErrorStatus(pkt->snmp_version, status);
    report(pkt, vb, phase, st, st == NO_SUCH_NAME || st == INCONSISTENT_NAME);
}

}  // extern "C"
