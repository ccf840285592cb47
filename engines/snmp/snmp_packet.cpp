// Packet and var-bind records: allocation, decoding of the PDU and encoding of messages.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engines/snmp/snmp_v3_private.h"

// Messages become packet records and records become messages here, with helpers that own the
// memory in between. Decoding walks nested BER readers, counts the bindings, allocates the list
// once and then fills it; a failure leaves a record that SNMP_Free_Packet can still release.
// Encoding runs the other way round, from the last field to the first, because the writer fills
// its buffer from the end and a header needs the length of what follows it. Records start zeroed,
// and the clean-up routines depend on that to tell unused pointers from owned ones.
SNMP_STATS_T snmp_stats;

extern "C" {

// Only an owned string is freed; a borrowed one is just forgotten. The fields must be initialised
// beforehand, since owned and start decide whether memory is released.
void EBufferClean(EBUFFER_T* eb) {
    if (eb->owned && eb->start) snmpdMemoryFree(eb->start);
    eb->start = nullptr;
    eb->len = 0;
    eb->owned = false;
}

int EBufferAllocateLoad(EBUFFER_T* eb, const uint8_t* bytes, uint32_t length) {
    // The old contents go first, so bytes must not lie inside the buffer that eb owns. A zero
    // length then succeeds with a null start and no allocation.
    EBufferClean(eb);
    if (length == 0) return 0;
    auto* copy = static_cast<uint8_t*>(snmpdMemoryAlloc(length));
    if (!copy) return -1;
    std::memcpy(copy, bytes, length);
    eb->start = copy;
    eb->len = length;
    eb->owned = true;
    return 0;
}

void VB_Clean(VB_S* vb) {
    EBufferClean(&vb->v_string);
    if (vb->v_object) snmpdMemoryFree(vb->v_object);
    vb->v_object = nullptr;
    // Routine-owned state is released through the routine's own function, because its type is
    // unknown here. The name, vb_flags and undo_proc are left as they are.
    if (vb->vb_priv && vb->vb_free_priv) vb->vb_free_priv(vb->vb_priv);
    vb->vb_priv = nullptr;
    vb->vb_free_priv = nullptr;
    vb->vb_data_flags_n = VT_EMPTY;
    std::memset(&vb->value_u, 0, sizeof vb->value_u);
}

int VBList_Allocate(VBL_S* vbl, int count) {
    // The list is made empty before anything can fail, so VBList_Free may be called on it after an
    // error too.
    vbl->vbl_count = 0;
    vbl->vblist = nullptr;
    if (count < 0 || count > MAX_BULK_VB_COUNT) return -1;
    if (count == 0) return 0;
    auto* list = static_cast<VB_S*>(snmpdMemoryAlloc(sizeof(VB_S) * count));
    if (!list) return -1;
    // Zeroing is required: VB_Clean later reads the owned flag, v_object and vb_priv of each
    // binding to decide what to free.
    std::memset(list, 0, sizeof(VB_S) * count);
    for (int i = 0; i < count; ++i) list[i].vb_data_flags_n = VT_EMPTY;
    vbl->vblist = list;
    vbl->vbl_count = count;
    return 0;
}

void VBList_Free(VBL_S* vbl) {
    for (int i = 0; i < vbl->vbl_count; ++i) VB_Clean(&vbl->vblist[i]);
    if (vbl->vblist) snmpdMemoryFree(vbl->vblist);
    vbl->vblist = nullptr;
    vbl->vbl_count = 0;
}

// Slots must already exist from VBList_Allocate; an index outside the list yields null and the
// bind functions return -1. Cleaning the slot first lets it be bound repeatedly without leaking
// the earlier value.
static VB_S* bindSlot(VBL_S* vbl, int index, const OBJ_ID* name) {
    if (index < 0 || index >= vbl->vbl_count) return nullptr;
    VB_S* vb = &vbl->vblist[index];
    VB_Clean(vb);
    vb->vb_obj_id = *name;
    return vb;
}

int VBL_Bind_Integer(VBL_S* vbl, int index, const OBJ_ID* name, int32_t value) {
    VB_S* vb = bindSlot(vbl, index, name);
    if (!vb) return -1;
    vb->vb_data_flags_n = VT_NUMBER;
    vb->value_u.v_number = value;
    return 0;
}

int VBL_Bind_Unsigned_Integer(VBL_S* vbl, int index, const OBJ_ID* name, uint8_t tag,
                              uint32_t value) {
    VB_S* vb = bindSlot(vbl, index, name);
    if (!vb) return -1;
    vb->vb_data_flags_n = tag;
    vb->value_u.v_counter = value;
    return 0;
}

int VBL_Bind_String(VBL_S* vbl, int index, const OBJ_ID* name, uint8_t tag,
                    const uint8_t* bytes, uint32_t length) {
    VB_S* vb = bindSlot(vbl, index, name);
    if (!vb) return -1;
    vb->vb_data_flags_n = tag;
    return EBufferAllocateLoad(&vb->v_string, bytes, length);
}

int VBL_Bind_Object_ID(VBL_S* vbl, int index, const OBJ_ID* name, const OBJ_ID* value) {
    VB_S* vb = bindSlot(vbl, index, name);
    if (!vb) return -1;
    vb->v_object = static_cast<OBJ_ID*>(snmpdMemoryAlloc(sizeof(OBJ_ID)));
    // The tag is set only after the copy exists, so a failed allocation leaves the slot as
    // VT_EMPTY.
    if (!vb->v_object) return -1;
    *vb->v_object = *value;
    vb->vb_data_flags_n = VT_OBJECT;
    return 0;
}

int build_object_id(OBJ_ID* oid, int count, const OIDC_T* arcs) {
    // A rejected count leaves the target name unchanged.
    if (count < 0 || count > MAX_OID_COUNT) return -1;
    oid->num_components = count;
    if (count) std::memcpy(oid->component, arcs, sizeof(OIDC_T) * count);
    return 0;
}

int oidCompare(const OBJ_ID* a, const OBJ_ID* b) {
    int n = a->num_components < b->num_components ? a->num_components : b->num_components;
    for (int i = 0; i < n; ++i) {
        if (a->component[i] != b->component[i]) return a->component[i] < b->component[i] ? -1 : 1;
    }
    return a->num_components == b->num_components ? 0
           : a->num_components < b->num_components ? -1 : 1;
}

int oid_to_string(const OBJ_ID* oid, char* buffer, int size) {
    if (size <= 0) return -1;
    int used = 0;
    buffer[0] = 0;
    for (int i = 0; i < oid->num_components; ++i) {
        int n = std::snprintf(buffer + used, size - used, i ? ".%u" : "%u", oid->component[i]);
        // snprintf returns the length it wanted to write, so a result that reaches the remaining
        // room means the text was cut. The name 1.3.6 needs size 6 for five characters and the
        // terminator; with size 5 the last arc wants 2 and only 2 are left, so the call fails.
        if (n < 0 || n >= size - used) return -1;
        used += n;
    }
    return used;
}

int string_to_oid(const char* text, OBJ_ID* oid) {
    int n = 0;
    const char* p = text;
    // One leading dot is accepted. An empty text, a lone dot, a doubled dot and a trailing dot are
    // all refused.
    if (*p == '.') ++p;
    while (*p) {
        if (*p < '0' || *p > '9' || n >= MAX_OID_COUNT) return -1;
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p++ - '0');
            // Checking after every digit keeps the 64-bit value from wrapping on long input;
            // 4294967295 passes and 4294967296 fails.
            if (v > 0xFFFFFFFFull) return -1;
        }
        oid->component[n++] = static_cast<OIDC_T>(v);
        if (*p == '.') {
            ++p;
            if (!*p) return -1;
        } else if (*p) {
            return -1;
        }
    }
    oid->num_components = n;
    return n ? 0 : -1;
}

SNMP_PKT_S* SNMP_Allocate_Packet(void) {
    auto* pkt = static_cast<SNMP_PKT_S*>(snmpdMemoryAlloc(sizeof(SNMP_PKT_S)));
    // The zeroed record has null pointers and an empty list, so it can be freed at any stage of
    // decoding.
    if (pkt) std::memset(pkt, 0, sizeof *pkt);
    return pkt;
}

void SNMP_Free_Packet(SNMP_PKT_S* pkt) {
    if (!pkt) return;
    VBList_Free(&pkt->pdu_vbl);
    EBufferClean(&pkt->community);
    EBufferClean(&pkt->security_name);
    EBufferClean(&pkt->context_engine_id);
    EBufferClean(&pkt->context_name);
    // The state is released through the packet, so this has to come before the packet's own block
    // is freed.
    snmp_v3::freeState(pkt);
    snmpdMemoryFree(pkt);
}

// One value of a var-binding: only the types of SMIv1/SMIv2; anything else (including a
// constructed value) makes the message malformed.
static int decodeValue(BerReader* r, VB_S* vb) {
    if (r->left < 1) return -1;
    // The tag is only peeked at; the read function chosen below consumes it again as the tag it
    // expects.
    uint8_t tag = r->p[0];
    vb->vb_data_flags_n = tag;
    const uint8_t* bytes;
    uint32_t len;
    switch (tag) {
        case VT_NUMBER:
            return berReadInt32(r, tag, &vb->value_u.v_number);
        case VT_COUNTER:
        case VT_GAUGE:
        case VT_TIMETICKS:
            return berReadUint32(r, tag, &vb->value_u.v_counter);
        case VT_COUNTER64:
            return berReadUint64(r, tag, &vb->value_u.v_counter64);
        case VT_STRING:
        case VT_OPAQUE:
            if (berReadOctets(r, tag, &bytes, &len) < 0) return -1;
            // The octets are copied, so the binding does not depend on the message buffer after
            // decoding.
            return EBufferAllocateLoad(&vb->v_string, bytes, len);
        case VT_IPADDRESS:
            if (berReadOctets(r, tag, &bytes, &len) < 0 || len != 4) return -1;
            std::memcpy(vb->value_u.v_network_address, bytes, 4);
            return 0;
        case VT_OBJECT: {
            // The name is decoded into a local first, so nothing is allocated for a malformed one.
            OBJ_ID value;
            if (berReadOid(r, &value) < 0) return -1;
            vb->v_object = static_cast<OBJ_ID*>(snmpdMemoryAlloc(sizeof(OBJ_ID)));
            if (!vb->v_object) return -1;
            *vb->v_object = value;
            return 0;
        }
        case VT_EMPTY:
        case VT_NOSUCHOBJ:
        case VT_NOSUCHINS:
        case VT_ENDOFMIB:
            // These types carry no contents, so a nonzero length is malformed.
            if (berReadOctets(r, tag, &bytes, &len) < 0 || len != 0) return -1;
            return 0;
        default:
            return -1;
    }
}

int SNMP_Decode_PDU(BerReader* r, SNMP_PKT_S* pkt) {
    BerReader pdu;
    if (r->left < 1) return -1;
    uint8_t tag = r->p[0];
    // The SNMPv1 trap lies inside the tag range but has a different field layout, so it is refused
    // here.
    if (tag < GET_REQUEST_PDU || tag > REPORT_PDU || tag == TRAP_PDU) return -1;
    // The PDU must be the last element of its reader; trailing bytes make the message malformed.
    if (berReadSequence(r, tag, &pdu) < 0 || r->left != 0) return -1;
    pkt->pdu_type = tag;
    int32_t a, b;
    if (berReadInt32(&pdu, VT_NUMBER, &pkt->request_id) < 0) return -1;
    if (berReadInt32(&pdu, VT_NUMBER, &a) < 0 || berReadInt32(&pdu, VT_NUMBER, &b) < 0)
        return -1;
    // GetBulk uses the two integer positions of the error fields for its own counts. Negative
    // counts are taken as 0, so -5 repetitions become none.
    if (tag == GET_BULK_REQUEST_PDU) {
        pkt->non_repeaters = a < 0 ? 0 : a;
        pkt->max_repetitions = b < 0 ? 0 : b;
    } else {
        pkt->error_status = a;
        pkt->error_index = b;
    }
    BerReader list;
    if (berReadSequence(&pdu, 0x30, &list) < 0 || pdu.left != 0) return -1;
    // Count first so that the list is allocated once. A response may carry as many bindings
    // as a GetBulk answer holds.
    const int most = tag == GET_RESPONSE_PDU || tag == REPORT_PDU ? MAX_BULK_VB_COUNT : MAX_VB_COUNT;
    int count = 0;
    // The scan runs on a copy of the reader, which leaves list at the first binding for the second
    // pass. The limit is tested before any allocation: a Get with 128 bindings passes and the
    // 129th fails.
    for (BerReader scan = list; scan.left;) {
        BerReader item;
        if (berReadSequence(&scan, 0x30, &item) < 0 || ++count > most) return -1;
    }
    // From here on the list belongs to the packet, so the error returns below free nothing; the
    // caller releases the partly filled list with the packet.
    if (VBList_Allocate(&pkt->pdu_vbl, count) < 0) return -1;
    for (int i = 0; i < count; ++i) {
        BerReader item;
        VB_S* vb = &pkt->pdu_vbl.vblist[i];
        if (berReadSequence(&list, 0x30, &item) < 0) return -1;
        if (berReadOid(&item, &vb->vb_obj_id) < 0) return -1;
        // A binding holds exactly a name and a value, so leftover bytes in the item are an error.
        if (decodeValue(&item, vb) < 0 || item.left != 0) return -1;
    }
    return 0;
}

SNMP_PKT_S* SNMP_Decode_Plain(const uint8_t* msg, int length) {
    if (length <= 0) return nullptr;
    BerReader top{msg, static_cast<size_t>(length)}, r;
    if (berReadSequence(&top, 0x30, &r) < 0 || top.left != 0) return nullptr;
    SNMP_PKT_S* pkt = SNMP_Allocate_Packet();
    if (!pkt) return nullptr;
    const uint8_t* community;
    uint32_t clen;
    int32_t version;
    // The order of these calls is the order of the fields on the wire, as each read advances the
    // same reader. Any failure, including an unsupported version, ends in the one clean-up below.
    if (berReadInt32(&r, VT_NUMBER, &version) < 0 ||
        (version != SNMP_VERSION_1 && version != SNMP_VERSION_2) ||
        berReadOctets(&r, VT_STRING, &community, &clen) < 0 ||
        EBufferAllocateLoad(&pkt->community, community, clen) < 0 ||
        SNMP_Decode_PDU(&r, pkt) < 0) {
        SNMP_Free_Packet(pkt);
        return nullptr;
    }
    pkt->snmp_version = version;
    return pkt;
}

static void encodeValue(BerWriter* w, const VB_S* vb);

}  // extern "C"

void snmp_engine::encodeVarBind(BerWriter* w, const VB_S* vb) {
    size_t end = berWriterLength(w);
    encodeValue(w, vb);
    berPutOid(w, &vb->vb_obj_id);
    berPutHeader(w, 0x30, berWriterLength(w) - end);
}

extern "C" {

static void encodeValue(BerWriter* w, const VB_S* vb) {
    switch (vb->vb_data_flags_n) {
        case VT_NUMBER:
            berPutInt32(w, VT_NUMBER, vb->value_u.v_number);
            break;
        case VT_COUNTER:
        case VT_GAUGE:
        case VT_TIMETICKS:
            berPutUint32(w, vb->vb_data_flags_n, vb->value_u.v_counter);
            break;
        case VT_COUNTER64:
            berPutUint64(w, VT_COUNTER64, vb->value_u.v_counter64);
            break;
        case VT_STRING:
        case VT_OPAQUE:
            berPutOctets(w, vb->vb_data_flags_n, vb->v_string.start, vb->v_string.len);
            break;
        case VT_IPADDRESS:
            berPutOctets(w, VT_IPADDRESS, vb->value_u.v_network_address, 4);
            break;
        case VT_OBJECT:
            if (vb->v_object) {
                berPutOid(w, vb->v_object);
            } else {
                // An object binding without a value is sent as 0.0, which keeps the element well
                // formed.
                OBJ_ID zero{2, {0, 0}};
                berPutOid(w, &zero);
            }
            break;
        case VT_NOSUCHOBJ:
        case VT_NOSUCHINS:
        case VT_ENDOFMIB:
            berPutHeader(w, vb->vb_data_flags_n, 0);
            break;
        default:
            // VT_EMPTY and any tag not listed above are sent as NULL.
            berPutHeader(w, VT_EMPTY, 0);
            break;
    }
}

}  // extern "C"

// Encodes the var-bind list and the PDU; count limits the bindings.
void snmp_engine::encodePdu(BerWriter* w, const SNMP_PKT_S* pkt, int count) {
    // One mark serves two headers. The first measures the bindings alone; the last also takes in
    // the list header and the three integers written after it.
    size_t start = berWriterLength(w);
    // Bindings are written last to first so that they read in list order.
    for (int i = count - 1; i >= 0; --i) {
        snmp_engine::encodeVarBind(w, &pkt->pdu_vbl.vblist[i]);
    }
    berPutHeader(w, 0x30, berWriterLength(w) - start);
    if (pkt->pdu_type == GET_BULK_REQUEST_PDU) {
        // The second field on the wire is written first: max_repetitions follows non_repeaters in
        // the message, just as error_index follows error_status.
        berPutInt32(w, VT_NUMBER, pkt->max_repetitions);
        berPutInt32(w, VT_NUMBER, pkt->non_repeaters);
    } else {
        berPutInt32(w, VT_NUMBER, pkt->error_index);
        berPutInt32(w, VT_NUMBER, pkt->error_status);
    }
    berPutInt32(w, VT_NUMBER, pkt->request_id);
    berPutHeader(w, pkt->pdu_type, berWriterLength(w) - start);
}

extern "C" {

// Encodes the PDU and the SNMPv1/v2c message header around it.
static size_t encodeMessage(BerWriter* w, const SNMP_PKT_S* pkt, int count) {
    size_t start = berWriterLength(w);
    snmp_engine::encodePdu(w, pkt, count);
    // The community goes in before the version for the same reason: the finished message reads
    // version, community, PDU.
    berPutOctets(w, VT_STRING, pkt->community.start, pkt->community.len);
    berPutInt32(w, VT_NUMBER, pkt->snmp_version);
    berPutHeader(w, 0x30, berWriterLength(w) - start);
    return berWriterLength(w) - start;
}

int SNMP_Encode_Packet(SNMP_PKT_S* pkt, uint8_t* buffer, int size) {
    if (size <= 0) return -1;
    // Version 3 messages have their own framing, so they leave before the community-based encoder
    // is set up.
    if (pkt->snmp_version == SNMP_VERSION_3) return SNMP_Encode_V3_Packet(pkt, buffer, size);
    BerWriter w;
    berWriterInit(&w, buffer, static_cast<size_t>(size));
    size_t n = encodeMessage(&w, pkt, pkt->pdu_vbl.vbl_count);
    // Overflow is tested once, after all writes, because the put functions return nothing and the
    // writer keeps the failure in its flag.
    if (w.overflow) return -1;
    // The writer filled the buffer from its end; the caller expects the message in front.
    std::memmove(buffer, berWriterData(&w), n);
    return static_cast<int>(n);
}

}  // extern "C"
