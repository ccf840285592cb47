// The MIB-II system group (1.3.6.1.2.1.1), built from data-manager keys.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "snmp/base/agent_shared.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/snmp_keys.h"

namespace {

// Answers the seven scalars of the system group, whose arcs 1 to 7 come from the order of this
// enum. GET and GETNEXT check the instance and share systemValue, which composes the description
// and object identifier itself and leaves the other leaves to common helpers. Contact, name and
// location are writable: contact and location go through the common test and set helpers on their
// keys, while the host name is staged in a transaction session, in the test phase and again in the
// set phase. systemUndo follows the same split, aborting the session or writing the old text back.
enum SystemLeaf { sysDescr = 1, sysObjectID, sysUpTime, sysContact, sysName, sysLocation, sysServices };

constexpr uint32_t kTextMax = 256;
constexpr uint32_t kHostNameMax = 33;
// sysServices adds 2^(L-1) for each layer L, so 64 = 2^6 stands for layer 7 alone.
constexpr uint32_t kServices = 64;

bool scalar(int tcount, const OIDC_T* tlist) { return tcount == 1 && tlist[0] == 0; }

// Must cover each leaf that snmpMib2SystemInit marks writable, since systemTest, systemSet and
// systemUndo use the result unchecked. The 0 is for leaves without a text key.
uint32_t textKey(OIDC_T leaf) {
    switch (leaf) {
        case sysContact: return cKeySnmpSysContact;
        case sysName: return pellKeyTcpConfigSysName;
        case sysLocation: return cKeySnmpSysLocation;
        default: return 0;
    }
}

// One failed read fails the whole description, so a half-filled text is not sent. With all buffers
// full the result is 102 characters, well inside the caller's 256.
int describe(char* out, size_t size) {
    char name[33] = "", rom[9] = "", type[17] = "", fw[9] = "", date[12] = "";
    uint32_t id = 0;
    if (dmGetString(cKeyBrCardName, name, sizeof name, 0) < 0 ||
        dmGetString(cKeyBrBiosRev, rom, sizeof rom, 0) < 0 ||
        dmGetString(cKeyBrCardType, type, sizeof type, 0) < 0 ||
        dmGetUint32(cKeyBrCardId, &id, 0) < 0 ||
        dmGetString(cKeyBrFwRev, fw, sizeof fw, 0) < 0 ||
        dmGetString(cKeyBuildInfoDate, date, sizeof date, 0) < 0)
        return -1;
    // The remainder keeps the card id to two digits: 5 gives ZJ05 and 1234 gives ZJ34.
    std::snprintf(out, size, "%s,ROM %s,%s,ZJ%02u,EEPROM %s,CIDATE %s", name, rom, type,
                  unsigned(id % 100), fw, date);
    return 0;
}

void systemValue(OIDC_T leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb) {
    char text[kTextMax];
    switch (leaf) {
        case sysDescr:
            if (describe(text, sizeof text) < 0) return snmpSendDmError(pkt, vb, phase);
            getproc_got_string(pkt, vb, static_cast<uint32_t>(std::strlen(text)),
                               reinterpret_cast<uint8_t*>(text), false, VT_STRING);
            return;
        case sysObjectID: {
            uint32_t product;
            if (dmGetUint32(printerlink::key::kPrinterClass, &product, 0) < 0) return snmpSendDmError(pkt, vb, phase);
            OBJ_ID id;
            build_object_id(&id, vendorEnterpriseArcLength, vendorEnterpriseArc);
            const OIDC_T tail[] = {2, 3, 9, product};
            // Each arc goes in the slot at num_components, which then grows by one, so the tail
            // follows the enterprise prefix. A product of 4 ends the name in .2.3.9.4.
            for (OIDC_T a : tail) id.component[id.num_components++] = a;
            getproc_got_object_id(pkt, vb, &id);
            return;
        }
        case sysUpTime:
            snmpProcessIntLeaf(phase, pkt, vb, cKeySnmpSysUpTime, nullptr, nullptr, nullptr,
                               SNMP_LEAF_TIMETICKS, 0, SNMP_SET_DIRECT, 0, 0);
            return;
        case sysContact:
        case sysName:
        case sysLocation:
            snmpProcessStrLeaf(phase, pkt, vb, textKey(leaf), text,
                               nullptr, leaf == sysName ? kHostNameMax : kTextMax - 1, nullptr,
                               SNMP_LEAF_TEXT, 0, SNMP_SET_DIRECT, 0, 0);
            return;
        case sysServices:
            snmpProcessConstIntLeaf(phase, pkt, vb, kServices, SNMP_LEAF_INTEGER, 0);
            return;
        default:
            getproc_nosuchins(pkt, vb);
    }
}

void systemGet(OIDC_T leaf, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!scalar(tcount, tlist)) return getproc_nosuchins(pkt, vb);
    systemValue(leaf, SNMP_PHASE_GET, pkt, vb);
}

void systemNext(OIDC_T leaf, int tcount, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    // Only the bare leaf comes before instance .0, so a request that already carries instance arcs
    // has nothing left here.
    if (tcount != 0) return nextproc_no_next(pkt, vb);
    const OIDC_T zero = 0;
    nextproc_next_instance(pkt, vb, 1, &zero);
    systemValue(leaf, SNMP_PHASE_NEXT, pkt, vb);
}

void systemUndo(OIDC_T leaf, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    // The name was only staged, not written to its key, so dropping the session takes the place of
    // restoring an old text.
    if (leaf == sysName) {
        snmpAbortTmSession();
        return undoproc_good(pkt, vb);
    }
    // A null pointer means that no old text was saved, which is reported as a failed undo instead
    // of writing an empty value.
    if (!vb->vb_priv || dmSetString(textKey(leaf), static_cast<char*>(vb->vb_priv), 0) < 0)
        return undoproc_error(pkt, vb, UNDO_FAILED);
    undoproc_good(pkt, vb);
}

// The host name is staged in the agent's session and committed with the rest of the request.
uint32_t stageHostName(VB_S* vb) {
    char name[kHostNameMax + 1];
    // The binding gives a start and a length, while the staged string carries its terminator: a
    // 7-character name is staged with length 8. The length is not checked here, so systemTest must
    // have accepted it first.
    std::memcpy(name, vb->v_string.start, vb->v_string.len);
    name[vb->v_string.len] = 0;
    return snmpStage(pellKeyTcpConfigSysName, ZK_TYPE_STRING, name, vb->v_string.len + 1, 0, 0);
}

void systemTest(OIDC_T leaf, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!scalar(tcount, tlist)) return testproc_error(pkt, vb, NO_CREATION);
    if (leaf == sysName) {
        // A name of 32 characters passes and one of 33 is refused. This also keeps the copy in
        // stageHostName inside its buffer.
        if (vb->v_string.len >= kHostNameMax) {
            // snmpSendDmError is given no error code, so the cause is left in errno before the
            // call.
            errno = S_dm_TOO_LONG;
            return snmpSendDmError(pkt, vb, SNMP_PHASE_TEST);
        }
        // Staging already in the test phase lets the transaction layer refuse the name before
        // systemSet runs.
        uint32_t st = stageHostName(vb);
        if (st != TM_OK) return snmpSendTcpTransError(pkt, vb, SNMP_PHASE_TEST, st);
        return testproc_good(pkt, vb);
    }
    processTestLeaf(pkt, vb, nullptr, textKey(leaf), kTextMax, vb->v_string.len);
}

void systemSet(OIDC_T leaf, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    // Set before any work, so it is also in place when staging or the common helper fails.
    vb->undo_proc = systemUndo;
    if (leaf == sysName) {
        uint32_t st = stageHostName(vb);
        if (st != TM_OK) return snmpSendTcpTransError(pkt, vb, SNMP_PHASE_SET, st);
        return setproc_good(pkt, vb);
    }
    processSetLeaf(pkt, vb, nullptr, textKey(leaf), vb->v_string.len);
}

}  // namespace

extern "C" int snmpMib2SystemInit(void) {
    OIDC_T oid[] = {1, 3, 6, 1, 2, 1, 1, 0};
    int rc = 0;
    for (OIDC_T leaf = sysDescr; leaf <= sysServices; ++leaf) {
        // The same three leaves select the tag-independent parts below: access, test routine and
        // set routine. The others get the null handlers.
        bool writable = leaf == sysContact || leaf == sysName || leaf == sysLocation;
        uint8_t tag = leaf == sysObjectID ? VT_OBJECT : leaf == sysUpTime ? VT_TIMETICKS
                      : leaf == sysServices ? VT_NUMBER : VT_STRING;
        MIBLEAF_S ml{tag, writable ? READ_WRITE : READ_ACCESS,
                     writable ? systemTest : null_test_async, systemGet,
                     writable ? systemSet : null_set_async, systemNext, nullptr};
        oid[7] = leaf;
        rc |= snmpTreeAddLeaf(oid, 8, &ml);
    }
    return rc;
}
