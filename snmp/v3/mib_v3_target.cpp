// snmpTargetAddrTable, snmpTargetParamsTable and snmpNotifyTable (RFC 3413), indexed by their
// IMPLIED names.
// One set of routines serves both: each table says how its columns read, check and apply.
#include <cstring>

#include "snmp/v3/mib_v3_index.h"
#include "snmp/base/agent_shared.h"
#include "snmp/v3/snmp_v3_dm.h"

namespace {

using namespace snmp_v3_mib;

// Reads by another version find no rows, and tableTest turns their sets away with NO_SUCH_NAME.
// tableSet has no test of its own and relies on that.
bool v3(const SNMP_PKT_S* pkt) { return pkt->snmp_version == SNMP_VERSION_3; }

const OIDC_T kUdpDomain[] = {1, 3, 6, 1, 6, 1, 1};
// transportDomainUdpIpv6 (RFC 3419): a 16-byte address and the port, in network order.
const OIDC_T kUdp6Domain[] = {1, 3, 6, 1, 2, 1, 100, 1, 2};


// Tag lists (RFC 3413 snmpTagList): no delimiter at either end and never two in a row.
bool validTagList(const uint8_t* s, uint32_t n) {
    // NotifyTable::check tests for the same four octets, so a change here belongs there too.
    auto delim = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == 0x0B; };
    // An empty list is valid, and leaving here keeps s[0] and s[n - 1] from being read when there
    // are no octets.
    if (n == 0) return true;
    if (n > 255 || delim(s[0]) || delim(s[n - 1])) return false;
    // Starts at 1 because each octet is compared with the one before it. In "a  b" the second
    // space, at i = 2, follows another and the list is refused; "a b" passes.
    for (uint32_t i = 1; i < n; ++i)
        if (delim(s[i]) && delim(s[i - 1])) return false;
    return true;
}

// The name has no length arc, so tcount is its length: 97.98 is "ab". Callers pass 32-octet
// buffers, so SNMP_V3_NAME_MAX must not grow past them.
bool impliedName(int tcount, const OIDC_T* tlist, uint8_t* name, int* length) {
    if (tcount < 1 || tcount > SNMP_V3_NAME_MAX) return false;
    for (int i = 0; i < tcount; ++i) {
        // A larger arc is no character, and casting it would make it address another row's name.
        if (tlist[i] > 255) return false;
        name[i] = static_cast<uint8_t>(tlist[i]);
    }
    *length = tcount;
    return true;
}

// Reads the value without looking at its type, so the result counts only once isNumber holds.
int32_t number(const VB_S* vb) { return vb->value_u.v_number; }
bool isString(const VB_S* vb) { return vb->vb_data_flags_n == VT_STRING; }
bool isNumber(const VB_S* vb) { return vb->vb_data_flags_n == VT_NUMBER; }

// The engine's domain of snmpTargetAddrTDomain's value: UDP over IPv4 or IPv6 (0: another).
int domainOf(const OBJ_ID* oid) {
    OBJ_ID d;
    // The lengths 7 and 9 are the arc counts of the two constants and must follow them. Equality
    // is required, so an OID that merely starts with a domain is not taken for it.
    build_object_id(&d, 7, kUdpDomain);
    if (oidCompare(oid, &d) == 0) return SNMP_TDOMAIN_UDP;
    build_object_id(&d, 9, kUdp6Domain);
    return oidCompare(oid, &d) == 0 ? SNMP_TDOMAIN_UDP6 : 0;
}

// The generic routines below reach the table only through these members. check judges a binding
// and changes nothing; apply stores a value without testing it and so depends on check having
// passed.
struct AddrTable {
    using Row = SNMP_V3_TADDR_T;
    // Storage and status are named apart because tableTest and tableSet handle them for all
    // tables. Column 1, the name, is only an index and gets no leaf.
    static constexpr OIDC_T kStorage = 8, kStatus = 9, kFirst = 2;
    static int list(Row* out, int max) { return SNMP_Target_Addr_List(out, max); }
    static int install(const Row* r) { return SNMP_Target_Addr_Install(r); }
    static int deinstall(const uint8_t* n, int l) { return SNMP_Target_Addr_Deinstall(n, l); }
    static int sync() { return snmpV3SyncTargetAddrTableToDm(); }
    // Sets only the defaults that are not zero; tableSet has already zeroed the row and filled in
    // its name and storage.
    static void fresh(Row& r) {
        // A new row starts with snmpUDPDomain, 1500 hundredths and three retries.
        r.domain = SNMP_TDOMAIN_UDP;
        r.timeout = 1500;
        r.retry = 3;
    }
    static void value(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T c, const Row& r) {
        auto str = [&](const uint8_t* s, int n) {
            // An empty tag list is normal, and asking for one octet then keeps a null result
            // meaning that memory ran out.
            auto* b = static_cast<uint8_t*>(snmpdMemoryAlloc(n ? n : 1));
            if (!b) return getproc_error(pkt, vb, GEN_ERR);
            std::memcpy(b, s, static_cast<size_t>(n));
            getproc_got_string(pkt, vb, static_cast<uint32_t>(n), b, true, VT_STRING);
        };
        switch (c) {
            case 2: {
                OBJ_ID d;
                if (r.domain == SNMP_TDOMAIN_UDP6) {
                    build_object_id(&d, 9, kUdp6Domain);
                } else {
                    build_object_id(&d, 7, kUdpDomain);
                    // The IPX domain differs from the UDP one only in its last arc, 5 instead of
                    // 1. It can be read here but not set, because domainOf does not accept it.
                    d.component[6] = r.domain == SNMP_TDOMAIN_IPX ? 5 : 1;
                }
                return getproc_got_object_id(pkt, vb, &d);
            }
            case 3: return str(r.taddress, r.taddress_len);
            case 4: return getproc_got_int32(pkt, vb, static_cast<int32_t>(r.timeout));
            case 5: return getproc_got_int32(pkt, vb, r.retry);
            case 6: return str(r.tags, r.tags_len);
            case 7: return str(r.params, r.params_len);
            case 8: return getproc_got_int32(pkt, vb, r.storage);
            default: return getproc_got_int32(pkt, vb, r.status);
        }
    }
    static int check(OIDC_T c, const VB_S* vb) {
        switch (c) {
            case 2: {
                // The null test must come before domainOf, which passes the pointer on to the
                // comparison.
                if (vb->vb_data_flags_n != VT_OBJECT || !vb->v_object) return WRONG_TYPE;
                return domainOf(vb->v_object) ? 0 : WRONG_VALUE;
            }
            case 3:
                // An address is followed by a two-octet port: 4 + 2 gives 6 for IPv4 and 16 + 2
                // gives 18 for IPv6.
                return !isString(vb) ? WRONG_TYPE : vb->v_string.len != 6 && vb->v_string.len != 18 ? WRONG_LENGTH : 0;
            case 4: return !isNumber(vb) ? WRONG_TYPE : number(vb) < 0 ? WRONG_VALUE : 0;
            case 5: return !isNumber(vb) ? WRONG_TYPE : number(vb) < 0 || number(vb) > 255 ? WRONG_VALUE : 0;
            case 6:
                // A list over 255 octets also ends as WRONG_VALUE, since validTagList reports only
                // pass or fail.
                return !isString(vb) ? WRONG_TYPE : validTagList(vb->v_string.start, vb->v_string.len) ? 0 : WRONG_VALUE;
            case 7: return !isString(vb) ? WRONG_TYPE : vb->v_string.len < 1 || vb->v_string.len > 32 ? WRONG_LENGTH : 0;
            // Storage and status do not arrive here, as tableTest checks them itself.
            default: return NOT_WRITABLE;
        }
    }
    static void apply(Row& r, OIDC_T c, const VB_S* vb) {
        switch (c) {
            case 2: r.domain = domainOf(vb->v_object); break;
            case 3:
                r.taddress_len = static_cast<int>(vb->v_string.len);
                // The copy has no bound of its own; check has limited the length to 6 or 18.
                std::memcpy(r.taddress, vb->v_string.start, vb->v_string.len);
                break;
            case 4: r.timeout = static_cast<uint32_t>(number(vb)); break;
            case 5: r.retry = number(vb); break;
            case 6:
                // Zero is a valid length and clears the list. Old octets stay in the field, so
                // readers must go by tags_len.
                r.tags_len = static_cast<int>(vb->v_string.len);
                if (r.tags_len) std::memcpy(r.tags, vb->v_string.start, vb->v_string.len);
                break;
            case 7:
                r.params_len = static_cast<int>(vb->v_string.len);
                std::memcpy(r.params, vb->v_string.start, vb->v_string.len);
                break;
            default: break;
        }
    }
};

struct ParamsTable {
    using Row = SNMP_V3_TPARAMS_T;
    static constexpr OIDC_T kStorage = 6, kStatus = 7, kFirst = 2;
    static int list(Row* out, int max) { return SNMP_Target_Params_List(out, max); }
    static int install(const Row* r) { return SNMP_Target_Params_Install(r); }
    static int deinstall(const uint8_t* n, int l) { return SNMP_Target_Params_Deinstall(n, l); }
    static int sync() { return snmpV3SyncTargetParamsTableToDm(); }
    // A new row speaks SNMPv3 (message processing model 3) with USM and no authentication. Its
    // security name stays empty until the request gives one.
    static void fresh(Row& r) {
        r.mp_model = 3;
        r.sec_model = SEC_MODEL_USM;
        r.sec_level = SEC_LEVEL_NOAUTH;
    }
    static void value(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T c, const Row& r) {
        switch (c) {
            case 2: return getproc_got_int32(pkt, vb, r.mp_model);
            case 3: return getproc_got_int32(pkt, vb, r.sec_model);
            case 4: {
                auto* b = static_cast<uint8_t*>(snmpdMemoryAlloc(32));
                if (!b) return getproc_error(pkt, vb, GEN_ERR);
                // Copies the full 32 octets whatever the name's length; sec_name_len tells how
                // many of them are the value.
                std::memcpy(b, r.sec_name, 32);
                return getproc_got_string(pkt, vb, static_cast<uint32_t>(r.sec_name_len), b, true, VT_STRING);
            }
            case 5: return getproc_got_int32(pkt, vb, r.sec_level);
            case 6: return getproc_got_int32(pkt, vb, r.storage);
            default: return getproc_got_int32(pkt, vb, r.status);
        }
    }
    static int check(OIDC_T c, const VB_S* vb) {
        switch (c) {
            case 2: case 3: case 5:
                // Three columns share the upper bound 3 but not the lower: the security level
                // starts at 1, the two models at 0. A 0 therefore passes for columns 2 and 3 and
                // fails for 5.
                return !isNumber(vb) ? WRONG_TYPE : number(vb) < (c == 5 ? 1 : 0) || number(vb) > 3 ? WRONG_VALUE : 0;
            case 4: return !isString(vb) ? WRONG_TYPE : vb->v_string.len > 32 ? WRONG_LENGTH : 0;
            default: return NOT_WRITABLE;
        }
    }
    static void apply(Row& r, OIDC_T c, const VB_S* vb) {
        switch (c) {
            case 2: r.mp_model = number(vb); break;
            case 3: r.sec_model = number(vb); break;
            case 4:
                r.sec_name_len = static_cast<int>(vb->v_string.len);
                if (r.sec_name_len) std::memcpy(r.sec_name, vb->v_string.start, vb->v_string.len);
                break;
            case 5: r.sec_level = number(vb); break;
            default: break;
        }
    }
};

// snmpNotifyTable (RFC 3413 …13.1.1): the tag selects the targets, the type traps or informs.
struct NotifyTable {
    using Row = SNMP_V3_NOTIFY_T;
    static constexpr OIDC_T kStorage = 4, kStatus = 5, kFirst = 2;
    static int list(Row* out, int max) { return SNMP_Notify_List(out, max); }
    static int install(const Row* r) { return SNMP_Notify_Install(r); }
    static int deinstall(const uint8_t* n, int l) { return SNMP_Notify_Deinstall(n, l); }
    static int sync() { return snmpV3SyncNotifyTableToDm(); }
    // Type 1 is a trap, so a row is an inform only when the request says so. The tag starts empty.
    static void fresh(Row& r) { r.type = 1; }
    static void value(SNMP_PKT_S* pkt, VB_S* vb, OIDC_T c, const Row& r) {
        switch (c) {
            case 2: {
                auto* b = static_cast<uint8_t*>(snmpdMemoryAlloc(32));
                if (!b) return getproc_error(pkt, vb, GEN_ERR);
                std::memcpy(b, r.tag, 32);
                return getproc_got_string(pkt, vb, static_cast<uint32_t>(r.tag_len), b, true, VT_STRING);
            }
            case 3: return getproc_got_int32(pkt, vb, r.type);
            case 4: return getproc_got_int32(pkt, vb, r.storage);
            default: return getproc_got_int32(pkt, vb, r.status);
        }
    }
    static int check(OIDC_T c, const VB_S* vb) {
        // Column 3 is settled here, so the tests below deal with the tag alone.
        if (c == 3) return !isNumber(vb) ? WRONG_TYPE : number(vb) == 1 || number(vb) == 2 ? 0 : WRONG_VALUE;
        if (c != 2) return NOT_WRITABLE;
        if (!isString(vb)) return WRONG_TYPE;
        // One tag: no delimiter at all; the engine's entry holds 32 octets of it.
        if (vb->v_string.len > SNMP_V3_NAME_MAX) return WRONG_LENGTH;
        for (uint32_t i = 0; i < vb->v_string.len; ++i) {
            uint8_t ch = vb->v_string.start[i];
            if (ch == ' ' || ch == '\t' || ch == '\r' || ch == 0x0B) return WRONG_VALUE;
        }
        return 0;
    }
    static void apply(Row& r, OIDC_T c, const VB_S* vb) {
        if (c == 3) r.type = number(vb);
        if (c != 2) return;
        r.tag_len = static_cast<int>(vb->v_string.len);
        if (r.tag_len) std::memcpy(r.tag, vb->v_string.start, vb->v_string.len);
    }
};

// Searches a snapshot of up to 16 rows for an exact name and copies the match out. *out is
// untouched on a miss; tableSet counts on this to keep its zeroed row for a new entry.
template <typename T>
bool find(const uint8_t* name, int len, typename T::Row* out) {
    typename T::Row rows[16];
    int n = T::list(rows, 16);
    for (int i = 0; i < n; ++i)
        if (rows[i].name_len == len && std::memcmp(rows[i].name, name, len) == 0) {
            *out = rows[i];
            return true;
        }
    return false;
}

template <typename T>
void tableGet(OIDC_T c, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    uint8_t name[32];
    int len;
    typename T::Row r;
    // The tests run left to right: the name and its length are set only when impliedName succeeds,
    // and r only when find does.
    if (!v3(pkt) || !impliedName(tcount, tlist, name, &len) || !find<T>(name, len, &r)) return getproc_nosuchins(pkt, vb);
    T::value(pkt, vb, c, r);
}

// Finds the row with the smallest name after the request in one pass over the unsorted list. From
// "a" (97), "ab" (97.98) comes before "b" (98). The arrays of 32 arcs suffice because a name is
// the whole index.
template <typename T>
void tableNext(OIDC_T c, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt)) return nextproc_no_next(pkt, vb);
    typename T::Row rows[16];
    int n = T::list(rows, 16), best = -1;
    OIDC_T arcs[32], bestArcs[32];
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < rows[i].name_len; ++k) arcs[k] = rows[i].name[k];
        // Skips names at or before the request; the equal one must go too, or a walk would return
        // the same row for ever.
        if (compareArcs(arcs, rows[i].name_len, tlist, tcount) <= 0) continue;
        if (best < 0 || compareArcs(arcs, rows[i].name_len, bestArcs, rows[best].name_len) < 0) {
            best = i;
            // Keeps the winner's arcs, because the next round overwrites arcs.
            std::memcpy(bestArcs, arcs, sizeof(OIDC_T) * rows[i].name_len);
        }
    }
    if (best < 0) return nextproc_no_next(pkt, vb);
    nextproc_next_instance(pkt, vb, rows[best].name_len, bestArcs);
    T::value(pkt, vb, c, rows[best]);
}

// Checks one binding by itself, unlike rowTest, where one binding answers for the whole row. It
// changes nothing, so a refused request leaves the engine as it was.
template <typename T>
void tableTest(OIDC_T c, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!v3(pkt)) return testproc_error(pkt, vb, NO_SUCH_NAME);
    uint8_t name[32];
    int len;
    if (!impliedName(tcount, tlist, name, &len)) return testproc_error(pkt, vb, NO_CREATION);
    typename T::Row r;
    const bool exists = find<T>(name, len, &r);
    if (exists && r.storage == ST_READONLY) return testproc_error(pkt, vb, NOT_WRITABLE);
    // Taken before the type is known; the branches below use it only after isNumber has passed.
    const int32_t v = number(vb);
    int st = 0;
    // A new row accepts 4, 5 and 6, an existing one 1, 2 and 6; 3 (notReady) can only be reported,
    // not set.
    if (c == T::kStatus) {
        if (!isNumber(vb)) st = WRONG_TYPE;
        else if (v < 1 || v > 6 || v == 3) st = WRONG_VALUE;
        else if ((v == 4 || v == 5) && exists) st = INCONSISTENT_VALUE;
        else if ((v == 1 || v == 2) && !exists) st = INCONSISTENT_VALUE;
        // A permanent row may change but not go (RFC 2579 StorageType).
        else if (v == 6 && exists && r.storage >= ST_PERMANENT) st = INCONSISTENT_VALUE;
    } else if (c == T::kStorage) {
        if (!isNumber(vb)) st = WRONG_TYPE;
        else if (v < 1 || v > 5 || (exists && (v >= ST_PERMANENT || r.storage >= ST_PERMANENT))) st = WRONG_VALUE;
    } else {
        st = T::check(c, vb);
    }
    // A column of a row that does not exist is accepted only if the same request also carries the
    // row's status, which is what creates it. An error in the value itself takes precedence.
    if (!st && !exists && c != T::kStatus && !sibling(pkt, vb, T::kStatus)) st = INCONSISTENT_NAME;
    if (st) return testproc_error(pkt, vb, st);
    testproc_good(pkt, vb);
}

// What one binding needs to take its change back. tableSet zeroes it as raw memory, so it must
// stay plain data; before has meaning only when existed is true.
template <typename T>
struct Undo {
    bool existed;
    typename T::Row before;
    uint8_t name[32];
    int len;
};

template <typename T>
void tableUndo(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* u = static_cast<Undo<T>*>(vb->vb_priv);
    if (u) {
        // Removing first covers both cases: a row just created disappears, and a changed one makes
        // way for its earlier state.
        T::deinstall(u->name, u->len);
        if (u->existed) T::install(&u->before);
    }
    undoproc_good(pkt, vb);
}

template <typename T>
void tableSet(OIDC_T c, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    auto* u = static_cast<Undo<T>*>(snmpdMemoryAlloc(sizeof(Undo<T>)));
    if (!u) return setproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
    std::memset(u, 0, sizeof *u);
    // The undo record hangs on the binding, where tableUndo finds it, and vb_free_priv names the
    // routine that releases it.
    vb->vb_priv = u;
    vb->vb_free_priv = snmpdMemoryFree;
    // The result can be ignored because tableTest has already accepted the same index.
    impliedName(tcount, tlist, u->name, &u->len);
    typename T::Row r{};
    u->existed = find<T>(u->name, u->len, &r);
    u->before = r;
    const int32_t v = number(vb);
    // Storage and status have the same meaning in all three tables and are stored here. Status
    // keeps a state, not the requested action: 1 and 4 become active, 2 and 5 not in service.
    auto applyAny = [&](OIDC_T col, const VB_S* from) {
        if (col == T::kStorage) r.storage = number(from);
        else if (col == T::kStatus) r.status = number(from) == 2 || number(from) == 5 ? RS_NOT_IN_SERVICE : RS_ACTIVE;
        else T::apply(r, col, from);
    };
    // Destroying a row that does not exist does nothing and still succeeds. A binding other than
    // status for a missing row matches no branch here; its value is picked up when the status
    // binding creates the row.
    if (c == T::kStatus && v == 6) {
        if (u->existed) T::deinstall(u->name, u->len);
    } else if (!u->existed && c == T::kStatus) {
        // Rows made over SNMP are stored unless the request says otherwise.
        std::memcpy(r.name, u->name, static_cast<size_t>(u->len));
        r.name_len = u->len;
        r.storage = ST_NONVOLATILE;
        T::fresh(r);
        // Collects the other columns from the whole request, so their order does not matter. Those
        // set after the status binding find the row in place and simply store the same value
        // again.
        for (OIDC_T col = T::kFirst; col < T::kStatus; ++col)
            if (const VB_S* o = sibling(pkt, vb, col)) applyAny(col, o);
        applyAny(c, vb);
        if (T::install(&r) < 0) return setproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
    } else if (u->existed) {
        // The old entry goes before the changed copy is installed; r still holds all its other
        // columns from the lookup above.
        T::deinstall(u->name, u->len);
        applyAny(c, vb);
        T::install(&r);
    }
    // Set only once the change is made: when installing a new row fails, the function has already
    // returned and there is nothing to undo.
    vb->undo_proc = tableUndo<T>;
    T::sync();
    setproc_good(pkt, vb);
}

// Adds one leaf per column below 1.3.6.1.6.3.mib.1.arc.1. For addTable<AddrTable>(12, 2) that is
// 1.3.6.1.6.3.12.1.2.1 with columns 2 to 9.
template <typename T>
int addTable(OIDC_T mib, OIDC_T arc) {
    int rc = 0;
    for (OIDC_T c = T::kFirst; c <= T::kStatus; ++c) {
        OIDC_T arcs[] = {1, 3, 6, 1, 6, 3, mib, 1, arc, 1, c};
        MIBLEAF_S ml{0, READ_WRITE, tableTest<T>, tableGet<T>, tableSet<T>, tableNext<T>, nullptr};
        // Failures are gathered, not acted on, so one bad leaf does not keep the others out.
        rc |= snmpTreeAddLeaf(arcs, 11, &ml);
    }
    return rc;
}

}  // namespace

extern "C" int snmpMibV3TargetInit(void) {
    // With | rather than || all four calls run, and the result is non-zero if one of them failed.
    // The filter tables are added from here as well.
    return addTable<AddrTable>(12, 2) | addTable<ParamsTable>(12, 3) | addTable<NotifyTable>(13, 1) |
           snmpMibV3FilterInit();
}
