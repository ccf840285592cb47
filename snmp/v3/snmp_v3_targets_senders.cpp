// SNMPv3 notifications: the stored rows of the target and notify tables, the built-in notify
// entries, and the senders that turn the agent's events into SNMPv3 notifications.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "config/dm/dm.h"
#include "config/keys/snmp_keys.h"
#include "snmp/base/snmp_io.h"
#include "snmp/base/agent_shared.h"
#include "snmp/v3/snmp_v3_dm.h"
#include "stack/sockets/sockets.h"

extern "C" {
extern uint8_t targetAddr[kV3TargetAddrRow * kV3TargetAddrRows], targetParams[kV3TargetParamsRow * kV3TargetParamsRows],
    notifyTable[kV3NotifyRow * kV3NotifyRows];
}

namespace {

const char kContext[] = "Tessalink";

// Rows here are addressed by byte offset: at is the field, lenAt its length byte. A name longer
// than room is cut and the cut length is stored, so the neighbouring field stays untouched.
void putName(uint8_t* row, int at, int lenAt, const uint8_t* name, int length, int room = SNMP_V3_NAME_MAX) {
    if (length > room) length = room;
    std::memcpy(row + at, name, static_cast<size_t>(length));
    row[lenAt] = static_cast<uint8_t>(length);
}

// The stored length byte can be anything up to 255, so it is limited to the field's room before
// the copy. Names are not zero-terminated; callers keep the returned length.
int getName(const uint8_t* row, int at, int lenAt, uint8_t* name, int room = SNMP_V3_NAME_MAX) {
    int n = row[lenAt] > room ? room : row[lenAt];
    std::memcpy(name, row + at, static_cast<size_t>(n));
    return n;
}

// Copied by bytes because the row has no guaranteed alignment. The value is in the machine's byte
// order, which matches the plain memcpy of the timeout in snmpV3SyncTargetAddrTableToDm.
uint32_t word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The stored tag list has 32 bytes: whole tags that fit are kept, in their order.
int fitTags(const uint8_t* tags, int length, uint8_t* out) {
    // A list that fits is kept byte for byte, its own separators included. Only a longer one is
    // taken apart and joined again with single spaces.
    if (length <= SNMP_V3_NAME_MAX) {
        std::memcpy(out, tags, static_cast<size_t>(length));
        return length;
    }
    int n = 0;
    for (int i = 0; i < length;) {
        int start = i;
        while (i < length && tags[i] != ' ' && tags[i] != '\t' && tags[i] != '\r' && tags[i] != 0x0B) ++i;
        int len = i - start;
        // The middle term counts the joining space, which the first kept tag does not need. A tag
        // that does not fit is passed over, yet a later, shorter one may still be kept: with tags
        // of 20, 15 and 8 bytes, 20 + 1 + 15 = 36 is too long, then 20 + 1 + 8 = 29 fits.
        if (len && n + (n ? 1 : 0) + len <= SNMP_V3_NAME_MAX) {
            if (n) out[n++] = ' ';
            std::memcpy(out + n, tags + start, static_cast<size_t>(len));
            n += len;
        }
        // Steps over the separator. Two in a row give a tag of length 0, which the test above
        // ignores.
        ++i;
    }
    return n;
}

// The pass-through destination a copy must go to, when there is one.
struct FilterAddress {
    const uint8_t* sa;  // a 16-byte IPv4 or 28-byte IPv6 socket address
    int family;
};

// The callback handed to SNMP_Send_Notify, with the filter as its cookie. It turns a target's
// transport address into a socket address and writes the message. A target of another domain, or
// one whose address length does not match its domain, gets nothing.
void notifyComplete(const SNMP_V3_TADDR_T* target, const uint8_t* msg, int length, void* cookie) {
    const auto* filter = static_cast<const FilterAddress*>(cookie);
    if (target->domain == SNMP_TDOMAIN_UDP && target->taddress_len == 6) {
        vx::sockaddr_in to{};
        to.sin_len = sizeof to;
        to.sin_family = vx::AF_INET;
        // Six bytes make up a UDP target: four of address, then two of port. Both are copied raw,
        // so they stay in network order as the socket address wants them.
        std::memcpy(&to.sin_addr.s_addr, target->taddress, 4);
        std::memcpy(&to.sin_port, target->taddress + 4, 2);
        // With a filter, only the target equal in family, port and address gets the message; the
        // others return silently. A null filter lets each target through.
        if (filter) {
            vx::sockaddr_in want;
            std::memcpy(&want, filter->sa, sizeof want);
            if (filter->family != vx::AF_INET || want.sin_port != to.sin_port || want.sin_addr.s_addr != to.sin_addr.s_addr)
                return;
        }
        snmpIoWrite(SNMP_TRANSPORT_UDP, msg, length, &to);
    } else if (target->domain == SNMP_TDOMAIN_UDP6 && target->taddress_len == 18) {
        vx::sockaddr_in6 to{};
        to.sin6_len = sizeof to;
        to.sin6_family = vx::AF_INET6;
        std::memcpy(to.sin6_addr.s6_addr, target->taddress, 16);
        std::memcpy(&to.sin6_port, target->taddress + 16, 2);
        if (filter) {
            vx::sockaddr_in6 want;
            std::memcpy(&want, filter->sa, sizeof want);
            if (filter->family != vx::AF_INET6 || want.sin6_port != to.sin6_port ||
                std::memcmp(want.sin6_addr.s6_addr, to.sin6_addr.s6_addr, 16) != 0)
                return;
        }
        snmpIoWrite(SNMP_TRANSPORT_UDP6, msg, length, &to);
    }
}

// The family's trap and inform entries, then "all-t" and "all-i"; a missing entry is skipped.
void sendThroughEntries(const char* family, const VBL_S* vbl, const FilterAddress* filter = nullptr) {
    char names[4][16];
    std::snprintf(names[0], sizeof names[0], "%s-t", family);
    std::snprintf(names[1], sizeof names[1], "%s-i", family);
    std::snprintf(names[2], sizeof names[2], "all-t");
    std::snprintf(names[3], sizeof names[3], "all-i");
    // The family's entries come first, then the two general ones. Each entry found is sent by
    // itself and nothing here merges them, so a target selected by both "aps-t" and "all-t" is
    // served through both.
    for (const auto& name : names) {
        SNMP_V3_NOTIFY_T entry;
        if (SNMP_Notify_Lookup(reinterpret_cast<const uint8_t*>(name), static_cast<int>(std::strlen(name)), &entry) < 0)
            continue;
        // The const_cast only satisfies the cookie's plain pointer type; notifyComplete reads the
        // filter as const.
        SNMP_Send_Notify(&entry, vbl, kContext, notifyComplete, const_cast<FilterAddress*>(filter));
    }
}

const OIDC_T kUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const OIDC_T kTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

// sysUpTime.0 and snmpTrapOID.0 with room for more bindings; false when no list was allocated.
bool headBindings(VBL_S* vbl, int more, const OBJ_ID& trapOid, uint32_t sysUpTime) {
    // SNMPv2 notifications begin with sysUpTime.0 and snmpTrapOID.0, in this order. They take
    // places 0 and 1, so callers bind their own values from 2 on and must fill exactly the number
    // given as more. After false, callers return without freeing the list.
    if (VBList_Allocate(vbl, 2 + more) < 0) return false;
    OBJ_ID upName, trapName;
    build_object_id(&upName, 9, kUpTime);
    build_object_id(&trapName, 11, kTrapOid);
    VBL_Bind_Unsigned_Integer(vbl, 0, &upName, VT_TIMETICKS, sysUpTime);
    VBL_Bind_Object_ID(vbl, 1, &trapName, &trapOid);
    return true;
}

// Appends the tail to the vendor's enterprise arc. There is no bounds check, so prefix and tail
// together must fit into an OBJ_ID.
OBJ_ID vendorOid(std::initializer_list<OIDC_T> tail) {
    OBJ_ID id;
    build_object_id(&id, vendorEnterpriseArcLength, vendorEnterpriseArc);
    for (OIDC_T a : tail) id.component[id.num_components++] = a;
    return id;
}

// APS, SPM and printer-event notifications leave only while the agent's IPv4 socket is open,
// to every IP target of the entries.
void sendFamily(const char* family, const VBL_S* vbl) {
    if (snmpSocket < 0) return;
    sendThroughEntries(family, vbl);
}

}  // namespace

extern "C" {

// Each built-in entry uses its name as its tag as well, so a target joins by carrying, for
// example, "aps-t" in its tag list. sendThroughEntries looks the entries up by the same names: a
// new family needs its "-t" and "-i" pair here.
void snmpV3InitNotifyTable(void) {
    static const char* const kBuiltins[] = {"all-t", "all-i", "spm-t", "spm-i", "nrdpe-t",
                                            "nrdpe-i", "aps-t", "aps-i", "spml-t", "spml-i"};
    for (const char* name : kBuiltins) {
        SNMP_V3_NOTIFY_T n{};
        n.name_len = n.tag_len = static_cast<int>(std::strlen(name));
        std::memcpy(n.name, name, static_cast<size_t>(n.name_len));
        std::memcpy(n.tag, name, static_cast<size_t>(n.tag_len));
        // The last letter decides the type: "t" gives 1, a trap, and "i" gives 2, an inform.
        n.type = name[n.name_len - 1] == 't' ? 1 : 2;
        // Permanent rows are skipped by snmpV3SyncNotifyTableToDm, so the built-ins take no stored
        // slots and must be installed anew at each start.
        n.storage = ST_PERMANENT;
        n.status = RS_ACTIVE;
        SNMP_Notify_Install(&n);
    }
}

int snmpV3AddDmTargetAddrToTable(const uint8_t* row, int storage) {
    // Status 0 marks an empty slot, so -1 is the normal answer for unused rows.
    if (row[129] == 0) return -1;
    SNMP_V3_TADDR_T t{};
    // The stored layout: name at 0, tags at 32, parameter name at 64, address at 96, the three
    // lengths at 114 to 116, timeout at 120, retry count at 124, domain at 128 and status at 129.
    // The sync below must use the same offsets.
    t.name_len = getName(row, 0, 114, t.name);
    t.tags_len = getName(row, 32, 115, t.tags);
    t.params_len = getName(row, 64, 116, t.params);
    // The address length is not stored but follows from the domain code: 1 means 6 bytes, 5 means
    // 12. Any other code refuses the row.
    if (row[128] == 1) {
        t.domain = SNMP_TDOMAIN_UDP;
        t.taddress_len = 6;
    } else if (row[128] == 5) {
        t.domain = SNMP_TDOMAIN_IPX;
        t.taddress_len = 12;
    } else {
        return -1;
    }
    std::memcpy(t.taddress, row + 96, static_cast<size_t>(t.taddress_len));
    t.timeout = word(row + 120);
    uint16_t retry;
    std::memcpy(&retry, row + 124, 2);
    t.retry = retry;
    // Only the lasting states from RS_ACTIVE to RS_NOT_READY are taken over; any other nonzero
    // byte counts as active.
    t.status = row[129] >= RS_ACTIVE && row[129] <= RS_NOT_READY ? row[129] : RS_ACTIVE;
    t.storage = storage;
    return SNMP_Target_Addr_Install(&t);
}

int snmpV3SyncTargetAddrTableToDm(void) {
    SNMP_V3_TADDR_T rows[16];
    int n = SNMP_Target_Addr_List(rows, 16);
    // Zeroed so that unused slots have status 0. As the whole image is written, a target removed
    // from the engine also leaves the key.
    uint8_t image[sizeof targetAddr] = {};
    int slot = 0;
    for (int i = 0; i < n && slot < kV3TargetAddrRows; ++i) {
        const SNMP_V3_TADDR_T& t = rows[i];
        // The stored row knows the UDP and IPX domains only: an IPv6 target lasts until the
        // restart.
        if (t.storage != ST_NONVOLATILE || t.domain == SNMP_TDOMAIN_UDP6) continue;
        uint8_t* row = image + kV3TargetAddrRow * slot++;
        putName(row, 0, 114, t.name, t.name_len);
        uint8_t tags[SNMP_V3_NAME_MAX];
        // fitTags fills the local buffer while the arguments are evaluated, before putName copies
        // from it.
        putName(row, 32, 115, tags, fitTags(t.tags, t.tags_len, tags));
        putName(row, 64, 116, t.params, t.params_len);
        // The address field ends at byte 114, where the length bytes begin, hence the limit of 18.
        std::memcpy(row + 96, t.taddress, static_cast<size_t>(t.taddress_len > 18 ? 18 : t.taddress_len));
        std::memcpy(row + 120, &t.timeout, 4);
        uint16_t retry = static_cast<uint16_t>(t.retry);
        std::memcpy(row + 124, &retry, 2);
        row[128] = t.domain == SNMP_TDOMAIN_IPX ? 5 : 1;
        row[129] = static_cast<uint8_t>(t.status);
    }
    return dmSetStruct(cKeySnmpV3TargetAddr, image, sizeof image, 0) < 0 ? -1 : 0;
}

int snmpV3AddDmTargetParamsToTable(const uint8_t* row, int storage) {
    if (row[69] == 0) return -1;
    SNMP_V3_TPARAMS_T p{};
    // The stored layout: name at 0, security name at 32, their lengths at 64 and 65, then one byte
    // each for message model, security model, level and status.
    p.name_len = getName(row, 0, 64, p.name);
    p.sec_name_len = getName(row, 32, 65, p.sec_name);
    p.mp_model = row[66];
    p.sec_model = row[67];
    p.sec_level = row[68];
    p.status = row[69] >= RS_ACTIVE && row[69] <= RS_NOT_READY ? row[69] : RS_ACTIVE;
    p.storage = storage;
    return SNMP_Target_Params_Install(&p);
}

int snmpV3SyncTargetParamsTableToDm(void) {
    SNMP_V3_TPARAMS_T rows[16];
    int n = SNMP_Target_Params_List(rows, 16);
    uint8_t image[sizeof targetParams] = {};
    int slot = 0;
    for (int i = 0; i < n && slot < kV3TargetParamsRows; ++i) {
        const SNMP_V3_TPARAMS_T& p = rows[i];
        if (p.storage != ST_NONVOLATILE) continue;
        uint8_t* row = image + kV3TargetParamsRow * slot++;
        putName(row, 0, 64, p.name, p.name_len);
        putName(row, 32, 65, p.sec_name, p.sec_name_len);
        // Models and level have one byte each, so only values up to 255 survive a restart
        // unchanged.
        row[66] = static_cast<uint8_t>(p.mp_model);
        row[67] = static_cast<uint8_t>(p.sec_model);
        row[68] = static_cast<uint8_t>(p.sec_level);
        row[69] = static_cast<uint8_t>(p.status);
    }
    return dmSetStruct(cKeySnmpV3TargetParams, image, sizeof image, 0) < 0 ? -1 : 0;
}

int snmpV3AddDmNotifyToTable(const uint8_t* row, int storage) {
    if (row[43] == 0) return -1;
    SNMP_V3_NOTIFY_T n{};
    n.name_len = getName(row, 0, 40, n.name);
    // The tag's field has 8 bytes, from 32 to 39, not the 32 of a name. The explicit room keeps a
    // larger length byte from pulling in the bytes behind it.
    n.tag_len = getName(row, 32, 41, n.tag, 8);
    n.type = row[42] == 2 ? 2 : 1;
    n.status = row[43] >= RS_ACTIVE && row[43] <= RS_NOT_READY ? row[43] : RS_ACTIVE;
    n.storage = storage;
    return SNMP_Notify_Install(&n);
}

int snmpV3SyncNotifyTableToDm(void) {
    SNMP_V3_NOTIFY_T rows[32];
    int n = SNMP_Notify_List(rows, 32);
    uint8_t image[sizeof notifyTable] = {};
    int slot = 0;
    for (int i = 0; i < n && slot < kV3NotifyRows; ++i) {
        const SNMP_V3_NOTIFY_T& e = rows[i];
        // The stored tag has 8 bytes: a longer tag is not cut (that would select other
        // targets after a restart); such a row lasts until the restart.
        if (e.storage != ST_NONVOLATILE || e.tag_len > 8) continue;
        uint8_t* row = image + kV3NotifyRow * slot++;
        putName(row, 0, 40, e.name, e.name_len);
        putName(row, 32, 41, e.tag, e.tag_len, 8);
        row[42] = static_cast<uint8_t>(e.type);
        row[43] = static_cast<uint8_t>(e.status);
    }
    return dmSetStruct(cKeySnmpV3Notify, image, sizeof image, 0) < 0 ? -1 : 0;
}

void sendZjApsV3Notify(int code, int status, uint32_t sysUpTime) {
    static const OIDC_T kStandard[] = {1, 3, 6, 1, 6, 3, 1, 1, 5, 1};
    // These codes match the generic trap numbers of SNMPv1: 0 coldStart, 3 linkUp, 4
    // authenticationFailure.
    const bool standard = code == 0 || code == 3 || code == 4;
    OBJ_ID trapValue;
    if (standard) {
        build_object_id(&trapValue, 10, kStandard);
        // The standard OIDs end in the generic number plus one, so code 3 gives
        // 1.3.6.1.6.3.1.1.5.4. The 1 in kStandard is only a starting value.
        trapValue.component[9] = code == 0 ? 1 : code == 3 ? 4 : 5;
    } else {
        trapValue = vendorOid({2, 4, 3, 0, 2});
    }
    VBL_S vbl{};
    // Standard traps carry just the two head bindings; the vendor's trap needs one more place for
    // the status.
    if (!headBindings(&vbl, standard ? 0 : 1, trapValue, sysUpTime)) return;
    if (!standard) {
        // The status as vendorEnterpriseArc.2.3.9.1.1.2.N.0.
        static const struct { int code; OIDC_T n; } kIndex[] = {
            {40079, 1}, {40050, 3}, {40051, 6}, {41002, 8}, {44002, 9},
            {40038, 10}, {35037, 11}, {35076, 12}, {40021, 17}, {40019, 19}};
        // A code missing from the table leaves the status itself as the arc. With code 40021 and
        // status 7 the arc is 17 and the bound value 7; with an unlisted code both are 7.
        OIDC_T n = static_cast<OIDC_T>(status);
        for (const auto& k : kIndex)
            if (k.code == code) n = k.n;
        OBJ_ID statusName = vendorOid({2, 3, 9, 1, 1, 2, n, 0});
        VBL_Bind_Integer(&vbl, 2, &statusName, status);
    }
    sendFamily("aps", &vbl);
    VBList_Free(&vbl);
}

void sendZjSpmV3Notify(uint32_t alertIndex, uint32_t severity, uint32_t group, uint32_t groupIndex,
                       uint32_t location, uint32_t code, uint32_t sysUpTime) {
    static const OIDC_T kPrinterV2Alert[] = {1, 3, 6, 1, 2, 1, 43, 18, 2, 0, 1};
    OBJ_ID trapValue;
    build_object_id(&trapValue, 11, kPrinterV2Alert);
    VBL_S vbl{};
    // Five more places, one for each column below; the loop binds them at 2 to 6.
    if (!headBindings(&vbl, 5, trapValue, sysUpTime)) return;
    // prtAlertSeverityLevel, prtAlertGroup, prtAlertGroupIndex, prtAlertLocation, prtAlertCode of
    // device 1 and the alert's index.
    const OIDC_T columns[] = {2, 4, 5, 6, 7};
    // Paired with columns by position: values[i] is bound under columns[i], so both lists must
    // change together.
    const uint32_t values[] = {severity, group, groupIndex, location, code};
    for (int i = 0; i < 5; ++i) {
        // The name is prtAlertTable's column, then device 1, then the alert's index. For alert 5
        // the severity is bound as 1.3.6.1.2.1.43.18.1.1.2.1.5.
        const OIDC_T arcs[] = {1, 3, 6, 1, 2, 1, 43, 18, 1, 1, columns[i], 1, alertIndex};
        OBJ_ID name;
        build_object_id(&name, 13, arcs);
        VBL_Bind_Integer(&vbl, 2 + i, &name, static_cast<int32_t>(values[i]));
    }
    sendFamily("spm", &vbl);
    VBList_Free(&vbl);
}

void sendZjNrdpeV3Notify(int code, uint32_t sysUpTime) {
    VBL_S vbl{};
    // The trap OID is the same for each code; the code travels as the value of the one extra
    // binding.
    if (!headBindings(&vbl, 1, vendorOid({2, 4, 3, 0, 3}), sysUpTime)) return;
    OBJ_ID name = vendorOid({2, 3, 9, 4, 2, 1, 4, 1, 2, 1, 0});
    VBL_Bind_Integer(&vbl, 2, &name, code);
    sendFamily("nrdpe", &vbl);
    VBList_Free(&vbl);
}

void sendZjSpmlV3Notify(const VB_S* pmlVb, void*, const void* destination, int family, uint32_t sysUpTime) {
    if (!pmlVb || !destination || pmlVb->vb_obj_id.num_components == 0) return;
    // Only the agent's socket of the destination's family carries it (no IPX stack here).
    if (family == vx::AF_INET ? snmpSocket < 0 : family == vx::AF_INET6 ? snmpSocketV6 < 0 : true) return;
    const int type = pmlVb->vb_data_flags_n;
    // The value's type is settled before the list is allocated, so the binding below has just
    // three cases and this return has nothing to free.
    if (type != VT_NUMBER && type != VT_STRING && !(type == VT_OBJECT && pmlVb->v_object)) return;
    VBL_S vbl{};
    if (!headBindings(&vbl, 1, vendorOid({2, 4, 3, 0, 1}), sysUpTime)) return;
    if (type == VT_NUMBER)
        VBL_Bind_Integer(&vbl, 2, &pmlVb->vb_obj_id, pmlVb->value_u.v_number);
    else if (type == VT_STRING)
        VBL_Bind_String(&vbl, 2, &pmlVb->vb_obj_id, VT_STRING, pmlVb->v_string.start, pmlVb->v_string.len);
    else
        VBL_Bind_Object_ID(&vbl, 2, &pmlVb->vb_obj_id, pmlVb->v_object);
    // The caller's destination narrows the send: of the targets selected by the entries, only the
    // one with this address and port gets a copy. A destination not configured as a target
    // therefore receives nothing.
    const FilterAddress filter{static_cast<const uint8_t*>(destination), family};
    sendThroughEntries("spml", &vbl, &filter);
    VBList_Free(&vbl);
}

}  // extern "C"
