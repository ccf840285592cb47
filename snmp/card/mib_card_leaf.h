// Groups of the card's private MIB whose leaves are thin views of data-manager keys: each
// group is a table of leaves that the generic routines here hand to the leaf engine.
// Private to snmp/: included by its own room and the rooms above it, and tests.
#pragma once

#include <cstdint>
#include <vector>

#include "snmp/base/agent_shared.h"

namespace cardmib {

// What a leaf is: a key of one of the engine's value types, or one of the forms below.
enum Kind : uint8_t {
    kInt = SNMP_LEAF_INTEGER,
    kCounter = SNMP_LEAF_COUNTER,
    kTicks = SNMP_LEAF_TIMETICKS,
    kIp = SNMP_LEAF_IPADDR,
    kText = SNMP_LEAF_TEXT,
    kOctets = SNMP_LEAF_OCTETS,
    kUnicode = SNMP_LEAF_UNICODE,
    kConstInt = 20,  // the constant
    kConstText,      // the text
    kNoKey,          // every phase fails as a missing key
    kCustom,         // the leaf's own routine
};
enum Access : uint8_t { kRead = READ_ACCESS, kWrite = WRITE_ACCESS, kReadWrite = READ_WRITE };
enum Mode : uint8_t { kNone = 0, kT = SNMP_SET_TRANSACTION, kD = SNMP_SET_DIRECT };

struct Leaf;
// A leaf's own routine for one phase; index is the element index of the instance.
typedef void (*LeafRoutine)(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index);

struct Leaf {
    OIDC_T arc;
    uint8_t kind;
    uint32_t key;
    uint32_t max;  // texts: the buffer (terminator included); octets: the most bytes
    uint8_t access;
    uint8_t mode;
    uint32_t constant;
    const char* text;
    LeafRoutine routine;  // kCustom
    uint8_t tag;          // kCustom: the syntax
};

constexpr Leaf ro(OIDC_T arc, uint8_t kind, uint32_t key, uint32_t max = 0) {
    return Leaf{arc, kind, key, max, kRead, kNone, 0, nullptr, nullptr, 0};
}
constexpr Leaf rw(OIDC_T arc, uint8_t kind, uint32_t key, uint8_t mode, uint32_t max = 0) {
    return Leaf{arc, kind, key, max, kReadWrite, mode, 0, nullptr, nullptr, 0};
}
constexpr Leaf constInt(OIDC_T arc, uint32_t value) {
    return Leaf{arc, kConstInt, 0, 0, kRead, kNone, value, nullptr, nullptr, 0};
}
constexpr Leaf constText(OIDC_T arc, const char* text) {
    return Leaf{arc, kConstText, 0, 0, kRead, kNone, 0, text, nullptr, 0};
}
constexpr Leaf noKey(OIDC_T arc, uint8_t tag = VT_NUMBER) {
    return Leaf{arc, kNoKey, 0, 0, kRead, kNone, 0, nullptr, nullptr, tag};
}
constexpr Leaf custom(OIDC_T arc, uint8_t tag, uint8_t access, LeafRoutine routine, uint32_t key = 0,
                      uint32_t max = 0) {
    return Leaf{arc, kCustom, key, max, access, kNone, 0, nullptr, routine, tag};
}

// A scalar group (instance .0 of every leaf). setAllowed, when given, is asked before each
// TEST and SET: a group that is not served on this card fails them as a missing key.
struct Group {
    const char* name;
    std::vector<OIDC_T> base;  // below the enterprise arc unless absolute
    const Leaf* leaves;
    size_t count;
    bool absolute = false;
    bool (*setAllowed)() = nullptr;
};

// The group's leaves into the tree; 0, or -1 when one is not registered.
int registerGroup(Group* group);
// Registers one leaf of a table column (or a subtree) with the group's routines replaced by
// the ones given; for the tables of the families.
int registerLeaf(const std::vector<OIDC_T>& name, const MIBLEAF_S& leaf);
// The name below the enterprise arc.
std::vector<OIDC_T> privateName(std::initializer_list<OIDC_T> arcs);

// One phase of a leaf through the leaf engine, at the element index.
void serve(const Leaf& leaf, int phase, SNMP_PKT_S* pkt, VB_S* vb, uint32_t index);
// The SNMP syntax of a leaf.
uint8_t tagOf(const Leaf& leaf);
// Fails the phase as the data manager's code does.
void failWith(SNMP_PKT_S* pkt, VB_S* vb, int phase, int dmCode);
// Answers a read with a text (copied).
void answerText(SNMP_PKT_S* pkt, VB_S* vb, const void* bytes, uint32_t length);
// Reports success of a write phase.
void succeed(SNMP_PKT_S* pkt, VB_S* vb, int phase);

}  // namespace cardmib
