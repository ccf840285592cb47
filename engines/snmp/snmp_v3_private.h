// SNMPv3 state shared by the engine's files: the per-packet security record and the digest.
// Private to engines/snmp/: included by its own files and tests only.
#pragma once

#include "engines/snmp/snmp_private.h"
#include "engines/snmp/snmp_v3.h"

namespace snmp_v3 {

// What the message processing learnt of a request and needs again for its answer.
struct PacketState {
    int32_t msgId;
    int32_t maxSize;
    int level;        // of the request
    int replyLevel;   // of the answer: a report after a failed check goes out unauthenticated
    bool report;      // the packet is a report to send as it is
    bool reportable;  // the message asks for reports (requests and informs the engine sends)
    int authError;    // VACM refused the whole request (authorizationError), else 0
    SNMP_V3_USER_T user;
    uint8_t view[3][SNMP_V3_NAME_MAX];
    int viewLen[3];  // -1: no view of that kind
};

inline PacketState* stateOf(const SNMP_PKT_S* pkt) { return static_cast<PacketState*>(pkt->v3_state); }
void freeState(SNMP_PKT_S* pkt);

// HMAC-MD5-96 or HMAC-SHA-96 of a whole message into out (12 bytes).
int hmac96(int auth, const uint8_t* key, const uint8_t* msg, size_t length, uint8_t* out);

// The access row for a group, context, model and level (RFC 3415 3.2 step 4); false if none.
bool accessFor(const uint8_t* group, int groupLen, const uint8_t* context, int contextLen, int model,
               int level, SNMP_V3_ACCESS_T* out);
bool groupFor(int model, const uint8_t* name, int length, uint8_t* group, int* groupLen);
// A family of subtrees (RFC 3415 5.2, RFC 3413 6): a subtree with its mask, included (1) or
// excluded (2).
struct Family {
    const OBJ_ID* subtree;
    const uint8_t* mask;
    int maskLen;
    int type;
};
// Whether the most specific family covering the name (the longer subtree, then the greater)
// exists and is included.
bool mostSpecificIncludes(const Family* families, int count, const OBJ_ID* oid);
bool contextKnown(const uint8_t* name, int length);
void clearNotifyTables();
void clearFilterTables();

}  // namespace snmp_v3
