// The answers method routines give the engine, and the null routines of write-only and
// read-only leaves.
#include <cstring>

#include "engines/snmp/snmp_engine.h"
#include "engines/snmp/snmp_private.h"

extern "C" {

// Answers from method routines are recorded in the var-binding itself: a get answer stores tag,
// value and a done flag, next, test, set and undo answers set their own flags, and errors go to
// snmp_engine::setError. The get answers that carry a value, plus empty and no-such-instance,
// first pass through one helper that frees the string and object of the previous answer, so a
// binding can be answered again without leaking. The null routines forward to these same answers.
// Two index helpers serve table walks and address-indexed names.
static void answered(VB_S* vb, uint8_t tag) {
    EBufferClean(&vb->v_string);
    if (vb->v_object) snmpdMemoryFree(vb->v_object);
    vb->v_object = nullptr;
    vb->vb_data_flags_n = tag;
    vb->vb_flags |= VFLAG_GET_DONE;
}

void getproc_got_int32(SNMP_PKT_S*, VB_S* vb, int32_t value) {
    answered(vb, VT_NUMBER);
    vb->value_u.v_number = value;
}

void getproc_got_uint32(SNMP_PKT_S*, VB_S* vb, uint32_t value, uint8_t tag) {
    answered(vb, tag);
    vb->value_u.v_counter = value;
}

void getproc_got_uint64(SNMP_PKT_S*, VB_S* vb, uint64_t value) {
    answered(vb, VT_COUNTER64);
    vb->value_u.v_counter64 = value;
}

void getproc_got_ip_address(SNMP_PKT_S*, VB_S* vb, uint32_t networkOrder) {
    answered(vb, VT_IPADDRESS);
    // The address is copied byte by byte as it lies in memory, so a value in network order needs
    // no swap on any host.
    std::memcpy(vb->value_u.v_network_address, &networkOrder, 4);
}

void getproc_got_string(SNMP_PKT_S*, VB_S* vb, uint32_t length, uint8_t* bytes, bool dynamic,
                        uint8_t tag) {
    // This frees an owned string already in the binding, so bytes must not point into that string.
    answered(vb, tag);
    if (dynamic) {
        vb->v_string.start = bytes;
        vb->v_string.len = length;
        vb->v_string.owned = true;
    } else if (EBufferAllocateLoad(&vb->v_string, bytes, length) < 0) {
        // The helper has already marked the get as done; the mark is withdrawn because the copy
        // failed and there is no value to send.
        vb->vb_flags &= ~VFLAG_GET_DONE;
        vb->vb_flags |= VFLAG_ERROR;
        snmp_engine::setError(vb, RESOURCE_UNAVAILABLE);
    }
}

void getproc_got_object_id(SNMP_PKT_S*, VB_S* vb, const OBJ_ID* value) {
    answered(vb, VT_OBJECT);
    vb->v_object = static_cast<OBJ_ID*>(snmpdMemoryAlloc(sizeof(OBJ_ID)));
    if (vb->v_object) {
        *vb->v_object = *value;
    } else {
        vb->vb_flags &= ~VFLAG_GET_DONE;
        snmp_engine::setError(vb, RESOURCE_UNAVAILABLE);
    }
}

void getproc_got_empty(SNMP_PKT_S*, VB_S* vb) { answered(vb, VT_EMPTY); }

void getproc_nosuchins(SNMP_PKT_S*, VB_S* vb) { answered(vb, VT_NOSUCHINS); }

void getproc_error(SNMP_PKT_S*, VB_S* vb, int status) { snmp_engine::setError(vb, status); }

void nextproc_next_instance(SNMP_PKT_S*, VB_S* vb, int count, const OIDC_T* arcs) {
    // The new instance arcs replace whatever followed the leaf's arcs in the name. With
    // vb_match_count 10 and two arcs, components 10 and 11 are written and the name becomes 12
    // long.
    int base = vb->vb_match_count;
    if (count < 0 || base + count > MAX_OID_COUNT) {
        snmp_engine::setError(vb, GEN_ERR);
        return;
    }
    if (count) std::memcpy(vb->vb_obj_id.component + base, arcs, sizeof(OIDC_T) * count);
    vb->vb_obj_id.num_components = base + count;
    vb->vb_flags |= VFLAG_NEXT_DONE;
}

void nextproc_no_next(SNMP_PKT_S*, VB_S* vb) { vb->vb_flags |= VFLAG_NO_NEXT; }

void nextproc_error(SNMP_PKT_S*, VB_S* vb, int status) { snmp_engine::setError(vb, status); }

void testproc_good(SNMP_PKT_S*, VB_S* vb) { vb->vb_flags |= VFLAG_TEST_DONE; }
void testproc_error(SNMP_PKT_S*, VB_S* vb, int status) { snmp_engine::setError(vb, status); }
void setproc_good(SNMP_PKT_S*, VB_S* vb) { vb->vb_flags |= VFLAG_SET_DONE; }
void setproc_error(SNMP_PKT_S*, VB_S* vb, int status) { snmp_engine::setError(vb, status); }
void undoproc_good(SNMP_PKT_S*, VB_S* vb) { vb->vb_flags |= VFLAG_UNDO_DONE; }
void undoproc_error(SNMP_PKT_S*, VB_S* vb, int status) {
    // An undo error reported with status 0 would read as NO_ERROR, so it is turned into
    // UNDO_FAILED.
    snmp_engine::setError(vb, status ? status : UNDO_FAILED);
}

void null_get_async(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { getproc_nosuchins(pkt, vb); }
void null_next_async(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) { nextproc_no_next(pkt, vb); }
void null_test_async(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    testproc_error(pkt, vb, NOT_WRITABLE);
}
void null_set_async(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    setproc_error(pkt, vb, COMMIT_FAILED);
}

int snmpNextIndex(int tcount, const OIDC_T* tlist, OIDC_T* next, int count) {
    // The smallest index of count arcs that is greater than the given (possibly partial) one:
    // a partial index is completed with zeros, a complete one advanced in its last arc.
    for (int i = 0; i < count; ++i) next[i] = i < tcount ? tlist[i] : 0;
    if (tcount < count) return 0;
    // Advancing works like a carry: an arc at its maximum is passed over and the arc before it is
    // raised, with all later arcs set to zero. For two arcs, {3, 0xFFFFFFFF} becomes {4, 0}, while
    // the partial {3} has already returned as {3, 0}.
    for (int i = count - 1; i >= 0; --i) {
        if (next[i] != 0xFFFFFFFFu) {
            ++next[i];
            for (int j = i + 1; j < count; ++j) next[j] = 0;
            return 0;
        }
    }
    // Every arc is at its maximum, so no greater index of this length exists.
    return -1;
}

uint32_t snmpOidToIpHostOrder(int tcount, const OIDC_T* tlist) {
    uint32_t a = 0;
    for (int i = 0; i < 4; ++i) a = (a << 8) | (i < tcount ? (tlist[i] & 0xFF) : 0);
    return a;
}

}  // extern "C"
