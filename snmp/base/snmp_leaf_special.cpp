// Leaves that are not plain key views: the memory peek, and SETs deferred until the response
// has left (a reset of the card, say).
#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "snmp/base/agent_shared.h"

namespace {

constexpr uint32_t kPeekBytes = 256;
constexpr int kBgDelayTicks = 100;
constexpr int kBgSpecialArg = 2;

// The peek address; a read happens only for an address the platform vouches for, and the
// platform of this card vouches for none.
uint32_t g_peekAddress;

struct BgRecord {  // the 24 bytes the deferred task works on
    int32_t phase;
    int32_t setMode;
    uint32_t key;
    uint32_t vbHandle;  // kept for the record's shape; the binding is gone by then
    int32_t specialArg;
    uint32_t index;
    uint32_t value;
};

int snmpBgTask(intptr_t record, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t, intptr_t) {
    auto* r = reinterpret_cast<BgRecord*>(record);
    taskDelay(kBgDelayTicks);
    if (r->phase == SNMP_PHASE_SET && r->setMode == SNMP_SET_TRANSACTION && r->specialArg == kBgSpecialArg &&
        dmSetUint32(r->key, r->value, r->index) < 0)
        kkprintf("snmpBgTask: key 0x%08x not written (0x%x)\n", unsigned(r->key), unsigned(errno));
    snmpdMemoryFree(r);
    return 0;
}

}  // namespace

extern "C" {

int snmpProcessLeafSetInBg(int phase, int setMode, uint32_t key, VB_S* vb, int specialArg,
                           uint32_t index, uint32_t value) {
    auto* r = static_cast<BgRecord*>(snmpdMemoryAlloc(sizeof(BgRecord)));
    if (!r) return -1;
    *r = BgRecord{phase, setMode, key, 0, specialArg, index, value};
    (void)vb;
    if (taskSpawn("snmpBgTask", 68, 0, 8192, snmpBgTask, reinterpret_cast<intptr_t>(r), 0, 0, 0, 0, 0,
                  0, 0, 0, 0) < 0) {
        kkprintf("snmp: snmpBgTask not started\n");
        snmpdMemoryFree(r);
        return -1;
    }
    return 0;
}

int snmpPeekLeaf(int phase, SNMP_PKT_S* pkt, VB_S* vb, int special) {
    if (special == SNMP_SPECIAL_PEEK_DATA) {
        if (phase != SNMP_PHASE_GET && phase != SNMP_PHASE_NEXT) return -1;
        // Never read: the value stays empty until an address passed the platform's check.
        getproc_got_string(pkt, vb, 0, nullptr, false, VT_STRING);
        return 0;
    }
    switch (phase) {
        case SNMP_PHASE_GET:
        case SNMP_PHASE_NEXT:
            getproc_got_uint32(pkt, vb, g_peekAddress, VT_GAUGE);
            return 0;
        case SNMP_PHASE_TEST: {
            uintptr_t address = static_cast<uint32_t>(vb->value_u.v_number);
            if (sysPointerChk(reinterpret_cast<const void*>(address)) < 0 ||
                sysPointerChk(reinterpret_cast<const void*>(address + kPeekBytes - 1)) < 0) {
                errno = S_dm_BAD_VALUE;
                snmpSendDmError(pkt, vb, phase);
                return -1;
            }
            testproc_good(pkt, vb);
            return 0;
        }
        default:
            // A TEST that never passes leaves nothing to set or undo.
            setproc_error(pkt, vb, COMMIT_FAILED);
            return -1;
    }
}

}  // extern "C"
