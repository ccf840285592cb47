// PDU processing over the object tree: GET, GETNEXT, GETBULK and SET for SNMPv1 and SNMPv2c.
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "engines/snmp/snmp_v3_private.h"
#include "engines/snmp/snmp_tree.h"

namespace {

using snmp_engine::setError;

SNMP_HOOKS_S g_hooks{};

// Room the message header takes around the var-bind list of a response.
constexpr int kResponseOverhead = 48;
// What SNMPv3 adds: global data, security parameters, context, cipher padding.
constexpr int kV3Overhead = 160;
// Instances of one leaf a GETNEXT passes over because they lie outside the requester's view.
constexpr int kMaxViewSkips = 4096;

bool isV1(const SNMP_PKT_S* pkt) { return pkt->snmp_version == SNMP_VERSION_1; }

// RFC 3584 section 4.4: SNMPv2 statuses as an SNMPv1 manager knows them.
int v1Status(int status) {
    switch (status) {
        case NO_ERROR: case TOO_BIG: case NO_SUCH_NAME: case BAD_VALUE: case READ_ONLY: case GEN_ERR:
            return status;
        case WRONG_VALUE: case WRONG_ENCODING: case WRONG_TYPE: case WRONG_LENGTH:
        case INCONSISTENT_VALUE:
            return BAD_VALUE;
        case NO_ACCESS: case NOT_WRITABLE: case NO_CREATION: case INCONSISTENT_NAME:
        case AUTHORIZATION_ERROR:
            return NO_SUCH_NAME;
        default:
            return GEN_ERR;
    }
}

void clearValue(VB_S* vb) {
    VB_Clean(vb);
    vb->vb_flags = 0;
    vb->vb_status = 0;
    vb->undo_proc = nullptr;
}

void callRoutine(TESTPROC_T proc, SNMP_PKT_S* pkt, VB_S* vb) {
    int mc = vb->vb_match_count;
    proc(vb->vb_obj_id.component[mc - 1], vb->vb_obj_id.num_components - mc,
         vb->vb_obj_id.component + mc, pkt, vb);
}

// Returns the error status of the binding, 0 when it has a value or an exception.
int doGet(SNMP_PKT_S* pkt, VB_S* vb) {
    clearValue(vb);
    int mc = 0;
    const MIBLEAF_S* leaf = snmp_engine::treeFind(&vb->vb_obj_id, &mc);
    if (!leaf || !(leaf->access_type & READ_ACCESS) || !leaf->getproc ||
        !SNMP_V3_In_View(pkt, 0, &vb->vb_obj_id)) {
        vb->vb_data_flags_n = VT_NOSUCHOBJ;
        return isV1(pkt) ? NO_SUCH_NAME : 0;
    }
    vb->vb_ml = leaf;
    vb->vb_match_count = mc;
    callRoutine(leaf->getproc, pkt, vb);
    if (vb->vb_flags & VFLAG_ERROR) return vb->vb_status;
    if (!(vb->vb_flags & VFLAG_GET_DONE)) return GEN_ERR;
    if (isV1(pkt) && (vb->vb_data_flags_n == VT_NOSUCHINS || vb->vb_data_flags_n == VT_COUNTER64))
        return NO_SUCH_NAME;
    return 0;
}

struct NextCtx {
    SNMP_PKT_S* pkt;
    VB_S* vb;
    OBJ_ID start;
    int status;
};

bool visitNext(void* p, const MIBLEAF_S* leaf, const OIDC_T* prefix, int plen,
               const OIDC_T* inst, int ilen) {
    auto* c = static_cast<NextCtx*>(p);
    if (!(leaf->access_type & READ_ACCESS) || !leaf->nextproc) return false;
    VB_S* vb = c->vb;
    OIDC_T instance[MAX_OID_COUNT];
    if (ilen) std::memcpy(instance, inst, sizeof(OIDC_T) * ilen);
    OBJ_ID from = c->start;
    // Outside the requester's read view the walk goes on as if the object were not there: the
    // leaf is asked again from the instance it gave, as long as it moves forward.
    for (int tries = 0; tries < kMaxViewSkips; ++tries) {
        clearValue(vb);
        build_object_id(&vb->vb_obj_id, plen, prefix);
        vb->vb_ml = leaf;
        vb->vb_match_count = plen;
        leaf->nextproc(prefix[plen - 1], ilen, instance, c->pkt, vb);
        if (vb->vb_flags & VFLAG_ERROR) {
            c->status = vb->vb_status;
            return true;
        }
        if (!(vb->vb_flags & VFLAG_NEXT_DONE)) return false;
        if (!(vb->vb_flags & VFLAG_GET_DONE) || vb->vb_data_flags_n >= VT_NOSUCHOBJ) return false;
        // A routine that does not move forward would make managers walk in circles.
        if (oidCompare(&vb->vb_obj_id, &from) <= 0) return false;
        if (isV1(c->pkt) && vb->vb_data_flags_n == VT_COUNTER64) return false;
        if (SNMP_V3_In_View(c->pkt, 0, &vb->vb_obj_id)) return true;
        from = vb->vb_obj_id;
        ilen = vb->vb_obj_id.num_components - plen;
        if (ilen <= 0) return false;
        std::memcpy(instance, vb->vb_obj_id.component + plen, sizeof(OIDC_T) * ilen);
    }
    return false;
}

int doNext(SNMP_PKT_S* pkt, VB_S* vb) {
    NextCtx c{pkt, vb, vb->vb_obj_id, 0};
    if (snmp_engine::treeWalkFrom(&c.start, visitNext, &c)) return c.status;
    clearValue(vb);
    vb->vb_obj_id = c.start;
    if (isV1(pkt)) return NO_SUCH_NAME;
    vb->vb_data_flags_n = VT_ENDOFMIB;
    return 0;
}

int encodedSize(const VB_S* vb) {
    uint8_t scratch[SNMP_MAX_PACKET_SIZE];
    BerWriter w;
    berWriterInit(&w, scratch, sizeof scratch);
    snmp_engine::encodeVarBind(&w, vb);
    return w.overflow ? SNMP_MAX_PACKET_SIZE : static_cast<int>(berWriterLength(&w));
}

int processReads(SNMP_PKT_S* pkt) {
    int count = pkt->pdu_vbl.vbl_count;
    std::vector<OBJ_ID> names(count);
    for (int i = 0; i < count; ++i) names[i] = pkt->pdu_vbl.vblist[i].vb_obj_id;
    for (int i = 0; i < count; ++i) {
        VB_S* vb = &pkt->pdu_vbl.vblist[i];
        int st = pkt->pdu_type == GET_REQUEST_PDU ? doGet(pkt, vb) : doNext(pkt, vb);
        if (st) {
            // An error answer carries the request's bindings.
            for (int j = 0; j < count; ++j) {
                clearValue(&pkt->pdu_vbl.vblist[j]);
                pkt->pdu_vbl.vblist[j].vb_obj_id = names[j];
            }
            pkt->error_status = st;
            pkt->error_index = i + 1;
            return 0;
        }
    }
    snmpStatAdd(snmp_stats.snmpInTotalReqVars, static_cast<uint32_t>(count));
    return 0;
}

int processBulk(SNMP_PKT_S* pkt) {
    int count = pkt->pdu_vbl.vbl_count;
    int n = pkt->non_repeaters < count ? pkt->non_repeaters : count;
    int r = count - n;
    int m = r ? pkt->max_repetitions : 0;
    VBL_S out;
    int cap = n + r * (m < MAX_BULK_VB_COUNT ? m : MAX_BULK_VB_COUNT);
    if (cap > MAX_BULK_VB_COUNT) cap = MAX_BULK_VB_COUNT;
    if (VBList_Allocate(&out, cap) < 0) return -1;
    int budget = SNMP_MAX_PACKET_SIZE - kResponseOverhead - static_cast<int>(pkt->community.len);
    if (pkt->snmp_version == SNMP_VERSION_3) budget -= kV3Overhead;
    int used = 0, filled = 0, status = 0, errorIndex = 0;
    auto step = [&](const OBJ_ID& from, int requestIndex) -> int {  // 1 added, 0 full, -1 error
        if (filled >= cap) return 0;
        VB_S* vb = &out.vblist[filled];
        vb->vb_obj_id = from;
        int st = doNext(pkt, vb);
        if (st) {
            status = st;
            errorIndex = requestIndex + 1;
            return -1;
        }
        int size = encodedSize(vb);
        if (used + size > budget) {
            clearValue(vb);
            return 0;
        }
        used += size;
        ++filled;
        return 1;
    };
    bool full = false;
    for (int i = 0; i < n && !full; ++i) {
        int s = step(pkt->pdu_vbl.vblist[i].vb_obj_id, i);
        if (s < 0) break;
        full = s == 0;
    }
    int rowStart = -1;
    for (int rep = 0; rep < m && !full && !status; ++rep) {
        bool allEnd = true;
        int thisRow = filled;
        for (int j = 0; j < r && !full && !status; ++j) {
            const OBJ_ID& from = rep == 0 ? pkt->pdu_vbl.vblist[n + j].vb_obj_id
                                          : out.vblist[rowStart + j].vb_obj_id;
            int s = step(from, n + j);
            if (s <= 0) {
                full = s == 0;
                break;
            }
            if (out.vblist[filled - 1].vb_data_flags_n != VT_ENDOFMIB) allEnd = false;
        }
        rowStart = thisRow;
        if (allEnd) break;
    }
    if (status) {
        // The request's bindings go back with the error.
        VBList_Free(&out);
        for (int j = 0; j < count; ++j) clearValue(&pkt->pdu_vbl.vblist[j]);
        pkt->error_status = status;
        pkt->error_index = errorIndex;
        return 0;
    }
    // Nothing asked for (no non-repeaters, no repetitions) is an empty answer; tooBig only
    // when not even the first binding fits.
    if (filled == 0 && cap > 0) {
        VBList_Free(&out);
        VBList_Free(&pkt->pdu_vbl);
        pkt->error_status = TOO_BIG;
        pkt->error_index = 0;
        return 0;
    }
    VBList_Free(&pkt->pdu_vbl);
    out.vbl_count = filled;
    pkt->pdu_vbl = out;
    pkt->non_repeaters = 0;
    pkt->max_repetitions = 0;
    snmpStatAdd(snmp_stats.snmpInTotalReqVars, static_cast<uint32_t>(filled));
    return 0;
}

void failSet(SNMP_PKT_S* pkt, int index, int status) {
    pkt->error_status = status;
    pkt->error_index = index + 1;
}

// Whether every answer to the request fits: a SET's response carries the request's own
// bindings, with at most an error status and the largest error index.
bool answerFits(SNMP_PKT_S* pkt) {
    uint8_t scratch[SNMP_MAX_PACKET_SIZE];
    SNMP_PKT_S answer = *pkt;
    answer.pdu_type = GET_RESPONSE_PDU;
    answer.error_status = GEN_ERR;
    answer.error_index = pkt->pdu_vbl.vbl_count;
    return SNMP_Encode_Packet(&answer, scratch, sizeof scratch) > 0;
}

// Runs the undo routines of the bindings up to last, last first; false when one of them
// could not restore its value.
bool undoFrom(SNMP_PKT_S* pkt, VB_S* list, int last) {
    bool restored = true;
    for (int j = last; j >= 0; --j) {
        VB_S* u = &list[j];
        if (!u->undo_proc) continue;
        u->vb_flags &= ~VFLAG_ERROR;
        int mc = u->vb_match_count;
        u->undo_proc(u->vb_obj_id.component[mc - 1], u->vb_obj_id.num_components - mc,
                     u->vb_obj_id.component + mc, pkt, u);
        u->undo_proc = nullptr;
        if (u->vb_flags & VFLAG_ERROR) restored = false;
    }
    return restored;
}

// An answer that does not fit: SNMPv2c sends tooBig with an empty list; SNMPv1 the request's
// own bindings (RFC 1157), or nothing when even those do not fit.
void makeTooBig(SNMP_PKT_S* pkt) {
    if (!isV1(pkt)) VBList_Free(&pkt->pdu_vbl);
    pkt->error_status = TOO_BIG;
    pkt->error_index = 0;
}

int processSet(SNMP_PKT_S* pkt) {
    int count = pkt->pdu_vbl.vbl_count;
    VB_S* list = pkt->pdu_vbl.vblist;
    // Checked before anything is tested or written: a SET is answered tooBig only when none
    // of its values were applied.
    if (!answerFits(pkt)) {
        if (isV1(pkt)) return -1;
        makeTooBig(pkt);
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        VB_S* vb = &list[i];
        vb->vb_flags = 0;
        vb->vb_status = 0;
        int mc = 0;
        const MIBLEAF_S* leaf = snmp_engine::treeFind(&vb->vb_obj_id, &mc);
        if (!leaf || !leaf->testproc || !leaf->setproc) {
            failSet(pkt, i, isV1(pkt) ? NO_SUCH_NAME : NOT_WRITABLE);
            return 0;
        }
        if (!(leaf->access_type & WRITE_ACCESS)) {
            failSet(pkt, i, isV1(pkt) ? NO_SUCH_NAME : NOT_WRITABLE);
            return 0;
        }
        if (!SNMP_V3_In_View(pkt, 1, &vb->vb_obj_id)) {
            failSet(pkt, i, NO_ACCESS);
            return 0;
        }
        if (leaf->expected_tag && leaf->expected_tag != vb->vb_data_flags_n) {
            failSet(pkt, i, WRONG_TYPE);
            return 0;
        }
        vb->vb_ml = leaf;
        vb->vb_match_count = mc;
    }
    for (int i = 0; i < count; ++i) {
        VB_S* vb = &list[i];
        callRoutine(vb->vb_ml->testproc, pkt, vb);
        if (vb->vb_flags & VFLAG_ERROR) {
            failSet(pkt, i, vb->vb_status);
            return 0;
        }
        if (!(vb->vb_flags & VFLAG_TEST_DONE)) {
            failSet(pkt, i, GEN_ERR);
            return 0;
        }
    }
    for (int i = 0; i < count; ++i) {
        VB_S* vb = &list[i];
        callRoutine(vb->vb_ml->setproc, pkt, vb);
        if (!(vb->vb_flags & VFLAG_ERROR) && (vb->vb_flags & VFLAG_SET_DONE)) continue;
        int st = (vb->vb_flags & VFLAG_ERROR) ? vb->vb_status : GEN_ERR;
        // Undo what was set; a binding that fails to undo marks the whole request undoFailed.
        if (!undoFrom(pkt, list, i)) st = UNDO_FAILED;
        failSet(pkt, i, st);
        return 0;
    }
    snmpStatAdd(snmp_stats.snmpInTotalSetVars, static_cast<uint32_t>(count));
    if (g_hooks.post_set && g_hooks.post_set(pkt) < 0) {
        // The commit failed: what the set phase wrote directly is undone as well, so that
        // nothing of the request stays applied.
        bool restored = undoFrom(pkt, list, count - 1);
        pkt->error_status = restored ? GEN_ERR : UNDO_FAILED;
        pkt->error_index = 1;
    }
    return 0;
}

// The tooBig answer of a request whose response did not fit; its length, or -1.
int encodeTooBig(SNMP_PKT_S* pkt, const uint8_t* msg, int length, uint8_t* out, int size) {
    makeTooBig(pkt);
    if (!isV1(pkt)) return SNMP_Encode_Packet(pkt, out, size);
    // SNMPv1 returns the bindings as the request carried them.
    SNMP_PKT_S* echo = SNMP_Decode_Plain(msg, length);
    if (!echo) return -1;
    echo->pdu_type = GET_RESPONSE_PDU;
    echo->error_status = TOO_BIG;
    echo->error_index = 0;
    int n = SNMP_Encode_Packet(echo, out, size);
    SNMP_Free_Packet(echo);
    return n;
}

void countOut(const SNMP_PKT_S* pkt) {
    snmpStatAdd(snmp_stats.snmpOutPkts);
    snmpStatAdd(snmp_stats.snmpOutGetResponses);
    switch (pkt->error_status) {
        case TOO_BIG: snmpStatAdd(snmp_stats.snmpOutTooBigs); break;
        case NO_SUCH_NAME: snmpStatAdd(snmp_stats.snmpOutNoSuchNames); break;
        case BAD_VALUE: snmpStatAdd(snmp_stats.snmpOutBadValues); break;
        case GEN_ERR: snmpStatAdd(snmp_stats.snmpOutGenErrs); break;
        default: break;
    }
}

}  // namespace

std::shared_mutex& snmp_engine::engineLock() {
    static std::shared_mutex lock;
    return lock;
}

extern "C" {

void snmpEngineSetHooks(const SNMP_HOOKS_S* hooks) {
    std::unique_lock<std::shared_mutex> hold(snmp_engine::engineLock());
    g_hooks = hooks ? *hooks : SNMP_HOOKS_S{};
}

int SNMP_Process_PDU(SNMP_PKT_S* pkt) {
    pkt->error_status = 0;
    pkt->error_index = 0;
    int rc;
    switch (pkt->pdu_type) {
        case GET_REQUEST_PDU:
        case GET_NEXT_REQUEST_PDU:
            rc = processReads(pkt);
            break;
        case GET_BULK_REQUEST_PDU:
            if (isV1(pkt)) return -1;
            rc = processBulk(pkt);
            break;
        case SET_REQUEST_PDU:
            rc = processSet(pkt);
            break;
        default:
            return -1;
    }
    if (rc < 0) return -1;
    if (isV1(pkt)) pkt->error_status = v1Status(pkt->error_status);
    pkt->pdu_type = GET_RESPONSE_PDU;
    return 0;
}

int snmpdPktProcess(int length, const uint8_t* msg, const void* src, const void* local,
                    int transport) {
    // Shared: requests are processed at once, each in its own packet record; only the tree
    // and the hooks must not change under them.
    std::shared_lock<std::shared_mutex> hold(snmp_engine::engineLock());
    snmpStatAdd(snmp_stats.snmpInPkts);
    SNMP_PKT_S* pkt = g_hooks.decode ? g_hooks.decode(msg, length, src, local)
                                     : SNMP_Decode_Plain(msg, length);
    if (!pkt) return -1;
    pkt->transport = transport;
    int sent = -1;
    const snmp_v3::PacketState* v3 = snmp_v3::stateOf(pkt);
    bool ready = false;
    if (SNMP_V3_Is_Report(pkt)) {
        ready = true;
    } else {
        bool request = g_hooks.process_one ? g_hooks.process_one(pkt) == 1 : true;
        if (request && v3 && v3->authError) {
            // VACM refused the request as a whole (RFC 3413 3.2 step 5).
            for (int i = 0; i < pkt->pdu_vbl.vbl_count; ++i) VB_Clean(&pkt->pdu_vbl.vblist[i]);
            pkt->pdu_type = GET_RESPONSE_PDU;
            pkt->error_status = v3->authError;
            pkt->error_index = 0;
            ready = true;
        } else {
            ready = request && SNMP_Process_PDU(pkt) == 0;
        }
    }
    if (ready) {
        uint8_t out[SNMP_MAX_PACKET_SIZE];
        int n = SNMP_Encode_Packet(pkt, out, sizeof out);
        if (n < 0) n = encodeTooBig(pkt, msg, length, out, sizeof out);
        if (n > 0) {
            countOut(pkt);
            sent = g_hooks.io_write ? g_hooks.io_write(transport, out, n, src) : n;
        }
    }
    if (pkt->private_data && g_hooks.release_private) g_hooks.release_private(pkt);
    SNMP_Free_Packet(pkt);
    return sent;
}

}  // extern "C"
