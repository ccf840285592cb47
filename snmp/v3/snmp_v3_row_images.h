// The stored row images of the SNMPv3 tables, one struct a table, and the field readers and
// writers the rows share. A row is copied into its struct and out again (every field is made
// of bytes, so a struct has no padding and its size is the stored row's); words keep the
// card's byte order as they always have.
// Private to snmp/: included by its own room and the rooms above it, and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "snmp/v3/snmp_v3_dm.h"

namespace v3row {

using Name = uint8_t[32];   // an administrative name or an encoded subtree; its length apart

struct View {
    Name name, subtree;
    uint8_t mask[4];   // the mask word (snmpV3MaskWord)
    uint8_t nameLen, subtreeLen, type, status;
};
struct Access {
    Name group, prefix, view[3];   // read, write, notify
    uint8_t groupLen, prefixLen, viewLen[3], match, model, level, status;
};
struct Group {
    Name secName, group;
    uint8_t secNameLen, groupLen, model, status;
};
struct User {
    Name name;
    uint8_t authKey[20], privKey[16];
    uint8_t nameLen, auth, priv, status;
};
struct Profile {
    Name params, profile;   // the target parameters' name and the profile it takes
    uint8_t paramsLen, profileLen, status;
};
struct Filter {
    Name profile, subtree;
    uint8_t profileLen, subtreeLen, unused1[2];
    uint8_t mask[4];
    uint8_t type, status, unused2[2];
};

static_assert(sizeof(View) == kV3ViewRow && offsetof(View, mask) == 64 && offsetof(View, status) == 71);
static_assert(sizeof(Access) == kV3AccessRow && offsetof(Access, groupLen) == 160 &&
              offsetof(Access, match) == 165 && offsetof(Access, status) == 168);
static_assert(sizeof(Group) == kV3GroupRow && offsetof(Group, secNameLen) == 64 && offsetof(Group, status) == 67);
static_assert(sizeof(User) == kV3UserRow && offsetof(User, authKey) == 32 && offsetof(User, privKey) == 52 &&
              offsetof(User, nameLen) == 68 && offsetof(User, status) == 71);
static_assert(sizeof(Profile) == kV3ProfileRow && offsetof(Profile, paramsLen) == 64 &&
              offsetof(Profile, status) == 66);
static_assert(sizeof(Filter) == kV3NotifyFilterRow && offsetof(Filter, profileLen) == 64 &&
              offsetof(Filter, mask) == 68 && offsetof(Filter, type) == 72 && offsetof(Filter, status) == 73);

template <typename Row>
Row read(const uint8_t* image) {
    Row r;
    std::memcpy(&r, image, sizeof r);
    return r;
}
template <typename Row>
void write(uint8_t* image, const Row& r) {
    std::memcpy(image, &r, sizeof r);
}

// A name into its field and length byte, and back (at most SNMP_V3_NAME_MAX bytes).
inline void putName(Name& field, uint8_t& length, const uint8_t* name, int n) {
    std::memcpy(field, name, static_cast<size_t>(n));
    length = static_cast<uint8_t>(n);
}
inline int getName(const Name& field, uint8_t length, uint8_t* name) {
    const int n = length > SNMP_V3_NAME_MAX ? SNMP_V3_NAME_MAX : length;
    std::memcpy(name, field, static_cast<size_t>(n));
    return n;
}

// A subtree and its mask word, as view and filter rows keep them: false when the stored
// subtree cannot be decoded.
inline bool getFamily(const Name& subtree, uint8_t subtreeLen, const uint8_t (&maskWord)[4], OBJ_ID* oid,
                      uint8_t* mask, int* maskLen) {
    if (subtreeLen > SNMP_V3_NAME_MAX || snmpV3OidDecode(subtree, subtreeLen, oid) < 0) return false;
    uint32_t word;
    std::memcpy(&word, maskWord, 4);
    *maskLen = snmpV3MaskBytes(word, mask);
    return true;
}
inline void putFamily(Name& subtree, uint8_t& subtreeLen, uint8_t (&maskWord)[4], const OBJ_ID& oid,
                      const uint8_t* mask, int maskLen) {
    subtreeLen = static_cast<uint8_t>(snmpV3StoreSubtree(&oid, subtree));
    const uint32_t word = snmpV3MaskWord(mask, maskLen);
    std::memcpy(maskWord, &word, 4);
}

// A stored row status as the engine takes it: a value out of range loads as active.
inline int engineStatus(int stored) { return stored >= RS_ACTIVE && stored <= RS_NOT_READY ? stored : RS_ACTIVE; }

}  // namespace v3row
