// Generic routines of the private scalar groups: each leaf names its key and the leaf engine
// does the rest.
#include "snmp/card/mib_card_leaf.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "config/dm/dm.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"

namespace cardmib {
namespace {

// Serves private scalars from tables of leaves. registerGroup pairs a leaf with its group in a Ref
// and hangs that on the tree record as its cookie. A request enters through one of the scalar
// routines, which find the Ref again through the binding and pass the leaf to serve. There the
// kind picks the engine call or the leaf's own routine. Writes ask the group's setAllowed first.
// The same registration fills the list that the console command prints.
struct Ref {
    const Group* group;
    const Leaf* leaf;
};

// Valid just for leaves that registerGroup registered: a record given straight to registerLeaf may
// carry another cookie, as the LPD tables do, and this cast would misread it.
const Ref* refOf(const VB_S* vb) { return static_cast<const Ref*>(vb->vb_ml->user_cookie); }

// A scalar has the single instance 0, so the name after the leaf must be one arc with the value 0.
// The count is tested first, so an empty tail is not read.
bool scalar(int tcount, const OIDC_T* tlist) { return tcount == 1 && tlist[0] == 0; }

// The scalars that view one key as it is, for the console's list.
struct View {
    std::vector<OIDC_T> name;
    const Leaf* leaf;
};
// Built on first use and extended with each leaf registered. It holds pointers to the leaves, so
// their tables must outlive it.
std::vector<View>& views() {
    static std::vector<View> v;
    return v;
}

// Null marks the kinds that viewsCommand leaves out: octets, unicode, constants, missing keys and
// custom leaves.
const char* kindName(uint8_t kind) {
    switch (kind) {
        case kInt: return "int";
        case kCounter: return "counter";
        case kTicks: return "ticks";
        case kIp: return "ip";
        case kText: return "text";
        default: return nullptr;
    }
}

// snmp-views: every private scalar that shows one key, as "OID KEY KIND".
}  // namespace

int viewsCommand(const char*) {
    for (const View& v : views()) {
        const char* kind = kindName(v.leaf->kind);
        if (!kind || !(v.leaf->access & kRead)) continue;
        char text[128] = "";
        OBJ_ID id;
        build_object_id(&id, static_cast<int>(v.name.size()), v.name.data());
        oid_to_string(&id, text, sizeof text);
        // The stored name ends at the leaf's arc, so the instance .0 is added in the output.
        kkprintf("snmp-view %s.0 0x%08x %s\n", text, unsigned(v.leaf->key), kind);
    }
    return 0;
}

namespace {

// The undo routine handed to the engine with each keyed leaf; it brings a rollback back into serve
// with the same leaf.
void leafUndo(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    serve(*refOf(vb)->leaf, SNMP_PHASE_UNDO, pkt, vb, 0);
}

void scalarGet(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!scalar(tcount, tlist)) return getproc_nosuchins(pkt, vb);
    serve(*refOf(vb)->leaf, SNMP_PHASE_GET, pkt, vb, 0);
}

void scalarNext(OIDC_T, int tcount, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    // A name that stops at the leaf leads to instance 0. With any tail, even .0, the name is
    // already at or past that one instance, so the walk must leave this leaf.
    if (tcount != 0) return nextproc_no_next(pkt, vb);
    const OIDC_T zero = 0;
    nextproc_next_instance(pkt, vb, 1, &zero);
    serve(*refOf(vb)->leaf, SNMP_PHASE_NEXT, pkt, vb, 0);
}

// Answers the binding itself when it refuses, so a caller must return at once on false.
bool allowed(SNMP_PKT_S* pkt, VB_S* vb, int phase) {
    const Group* g = refOf(vb)->group;
    if (!g->setAllowed || g->setAllowed()) return true;
    failWith(pkt, vb, phase, S_dm_NO_KEY);
    return false;
}

void scalarTest(OIDC_T, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb) {
    // The instance is checked here and not again in scalarSet, which relies on TEST having come
    // first.
    if (!scalar(tcount, tlist)) return testproc_error(pkt, vb, NO_CREATION);
    if (!allowed(pkt, vb, SNMP_PHASE_TEST)) return;
    serve(*refOf(vb)->leaf, SNMP_PHASE_TEST, pkt, vb, 0);
}

void scalarSet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    if (!allowed(pkt, vb, SNMP_PHASE_SET)) return;
    serve(*refOf(vb)->leaf, SNMP_PHASE_SET, pkt, vb, 0);
}

}  // namespace

// An empty list gives the bare vendor prefix, which registerGroup uses as the start of a relative
// base.
std::vector<OIDC_T> privateName(std::initializer_list<OIDC_T> arcs) {
    std::vector<OIDC_T> name(vendorEnterpriseArc, vendorEnterpriseArc + vendorEnterpriseArcLength);
    name.insert(name.end(), arcs);
    return name;
}

uint8_t tagOf(const Leaf& leaf) {
    switch (leaf.kind) {
        case kInt:
        case kConstInt: return VT_NUMBER;
        case kCounter: return VT_COUNTER;
        case kTicks: return VT_TIMETICKS;
        case kIp: return VT_IPADDRESS;
        case kText:
        case kOctets:
        case kUnicode:
        case kConstText: return VT_STRING;
        // kNoKey and kCustom leaves have no syntax implied by their kind, so they carry it
        // themselves.
        default: return leaf.tag;
    }
}

void failWith(SNMP_PKT_S* pkt, VB_S* vb, int phase, int dmCode) {
    // snmpSendDmError takes no code argument: the code is handed over in errno and has to be set
    // just before the call.
    errno = dmCode;
    snmpSendDmError(pkt, vb, phase);
}

// Does nothing for GET and NEXT, where the value is the answer.
void succeed(SNMP_PKT_S* pkt, VB_S* vb, int phase) {
    if (phase == SNMP_PHASE_TEST) testproc_good(pkt, vb);
    else if (phase == SNMP_PHASE_SET) setproc_good(pkt, vb);
    else if (phase == SNMP_PHASE_UNDO) undoproc_good(pkt, vb);
}

// The bytes may lie on the caller's stack, so they are copied; the copy goes with the answer and
// is not freed here. A length of 0 needs no buffer and is answered with a null pointer.
void answerText(SNMP_PKT_S* pkt, VB_S* vb, const void* bytes, uint32_t length) {
    if (length == 0) return getproc_got_string(pkt, vb, 0, nullptr, false, VT_STRING);
    auto* copy = static_cast<uint8_t*>(snmpdMemoryAlloc(length));
    if (!copy) return getproc_error(pkt, vb, RESOURCE_UNAVAILABLE);
    std::memcpy(copy, bytes, length);
    getproc_got_string(pkt, vb, length, copy, true, VT_STRING);
}

void serve(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index) {
    switch (leaf.kind) {
        case kInt:
        case kCounter:
        case kTicks:
            snmpProcessIntLeaf(phase, pkt, vb, leaf.key, nullptr, nullptr, leafUndo, leaf.kind, 0,
                               leaf.mode, 0, index);
            return;
        case kIp:
            snmpProcessIpLeaf(phase, pkt, vb, leaf.key, nullptr, nullptr, leafUndo, 0, leaf.mode, 0,
                              index);
            return;
        case kText:
        case kOctets:
        case kUnicode: {
            // Work buffers for this call alone, zeroed and two bytes larger than leaf.max: a leaf
            // with max 33 gets 35 bytes in each.
            std::vector<char> text(leaf.max + 2, 0), old(leaf.max + 2, 0);
            snmpProcessStrLeaf(phase, pkt, vb, leaf.key, text.data(), old.data(), leaf.max, leafUndo,
                               leaf.kind, 0, leaf.mode, 0, index);
            return;
        }
        case kConstInt:
            snmpProcessConstIntLeaf(phase, pkt, vb, leaf.constant, SNMP_LEAF_INTEGER, index);
            return;
        case kConstText:
            snmpProcessConstStrLeaf(phase, pkt, vb, leaf.text,
                                    static_cast<uint32_t>(std::strlen(leaf.text)), SNMP_LEAF_TEXT, index);
            return;
        case kCustom:
            leaf.routine(leaf, phase, pkt, vb, index);
            return;
        // kNoKey has no case of its own and lands here.
        default:
            failWith(pkt, vb, phase, S_dm_NO_KEY);
    }
}

int registerLeaf(const std::vector<OIDC_T>& name, const MIBLEAF_S& leaf) {
    if (snmpTreeAddLeaf(name.data(), static_cast<int>(name.size()), &leaf) == 0) return 0;
    char text[128] = "";
    OBJ_ID id;
    build_object_id(&id, static_cast<int>(name.size()), name.data());
    oid_to_string(&id, text, sizeof text);
    kkprintf("snmp: leaf %s not registered\n", text);
    return -1;
}

int registerGroup(Group* g) {
    int rc = 0;
    std::vector<OIDC_T> base = g->absolute ? g->base : privateName({});
    if (!g->absolute) base.insert(base.end(), g->base.begin(), g->base.end());
    for (size_t i = 0; i < g->count; ++i) {
        const Leaf& l = g->leaves[i];
        // The tree keeps a pointer to the record for as long as it lives: the records are
        // owned here, where their addresses stay put.
        static std::deque<Ref> refs;
        // A deque does not move its elements when it grows at the end; a vector would, and the
        // cookies already in the tree would dangle.
        refs.push_back(Ref{g, &l});
        Ref* ref = &refs.back();
        bool readable = l.access & kRead, writable = l.access & kWrite;
        // READ_ACCESS is set even for a leaf that can only be written; its reads then go to the
        // null routines.
        MIBLEAF_S ml{tagOf(l), static_cast<uint8_t>(READ_ACCESS | (writable ? WRITE_ACCESS : 0)),
                     writable ? scalarTest : null_test_async, readable ? scalarGet : null_get_async,
                     writable ? scalarSet : null_set_async, readable ? scalarNext : null_next_async, ref};
        std::vector<OIDC_T> name = base;
        name.push_back(l.arc);
        // registerLeaf gives 0 or -1, so one failure makes the result -1 while the remaining
        // leaves are still registered.
        rc |= registerLeaf(name, ml);
        views().push_back(View{name, &l});
    }
    return rc;
}

}  // namespace cardmib

ZJ_CTOR(registerSnmpViewsCommand) {
    dbgConsoleAddCommand("snmp-views", "SNMP: the private objects that show one key each", cardmib::viewsCommand);
}
