// The SNMP engine: BER codec, packet and var-bind records, the object tree with its method
// routines, and PDU processing for SNMPv1 and SNMPv2c. The agent (snmp/) owns the transports
// and the gates; it reaches the engine only through this header.
// Included by every floor above the host seam.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t OIDC_T;

// Limits of the wire: sub-identifiers per name and var-bindings per PDU.
constexpr int MAX_OID_COUNT = 128;
constexpr int MAX_VB_COUNT = 128;
// A GetBulk response may hold more bindings than any request.
constexpr int MAX_BULK_VB_COUNT = 512;
// Largest message the engine accepts or sends: requests are read and responses encoded with
// the same limit, so that the answer of every request that fits can be sent.
constexpr int SNMP_MAX_PACKET_SIZE = 2048;

// Message versions as carried in the version field.
constexpr int SNMP_VERSION_1 = 0;
constexpr int SNMP_VERSION_2 = 1;
constexpr int SNMP_VERSION_3 = 3;

// PDU tags (context class, constructed).
enum : uint8_t {
    GET_REQUEST_PDU = 0xA0,
    GET_NEXT_REQUEST_PDU = 0xA1,
    GET_RESPONSE_PDU = 0xA2,
    SET_REQUEST_PDU = 0xA3,
    TRAP_PDU = 0xA4,
    GET_BULK_REQUEST_PDU = 0xA5,
    INFORM_REQUEST_PDU = 0xA6,
    TRAP2_PDU = 0xA7,
    REPORT_PDU = 0xA8,
};

// Value tags.
enum : uint8_t {
    VT_NUMBER = 0x02,
    VT_STRING = 0x04,
    VT_EMPTY = 0x05,
    VT_OBJECT = 0x06,
    VT_IPADDRESS = 0x40,
    VT_COUNTER = 0x41,
    VT_GAUGE = 0x42,
    VT_TIMETICKS = 0x43,
    VT_OPAQUE = 0x44,
    VT_COUNTER64 = 0x46,
    VT_NOSUCHOBJ = 0x80,
    VT_NOSUCHINS = 0x81,
    VT_ENDOFMIB = 0x82,
};

// Error statuses (SNMPv2 numbering; 0-5 are also SNMPv1's).
enum : int {
    NO_ERROR = 0,
    TOO_BIG = 1,
    NO_SUCH_NAME = 2,
    BAD_VALUE = 3,
    READ_ONLY = 4,
    GEN_ERR = 5,
    NO_ACCESS = 6,
    WRONG_TYPE = 7,
    WRONG_LENGTH = 8,
    WRONG_ENCODING = 9,
    WRONG_VALUE = 10,
    NO_CREATION = 11,
    INCONSISTENT_VALUE = 12,
    RESOURCE_UNAVAILABLE = 13,
    COMMIT_FAILED = 14,
    UNDO_FAILED = 15,
    AUTHORIZATION_ERROR = 16,
    NOT_WRITABLE = 17,
    INCONSISTENT_NAME = 18,
};

struct OBJ_ID {
    int num_components;
    OIDC_T component[MAX_OID_COUNT];
};

// A counted byte string. Owned strings are freed with the record that holds them.
struct EBUFFER_T {
    uint8_t* start;
    uint32_t len;
    bool owned;
};

struct SNMP_PKT_S;
struct VB_S;

typedef void (*VB_PRIV_FREE_T)(void* priv);
typedef void (*UNDO_ROUTINE_T)(OIDC_T lastmatch, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt,
                               VB_S* vb);

// Per-binding processing state of the engine.
enum : uint8_t {
    VFLAG_GET_DONE = 0x01,
    VFLAG_TEST_DONE = 0x02,
    VFLAG_SET_DONE = 0x04,
    VFLAG_UNDO_DONE = 0x08,
    VFLAG_NEXT_DONE = 0x10,
};

struct VB_S {
    OBJ_ID vb_obj_id;
    uint8_t vb_data_flags_n;  // value tag
    union {
        int32_t v_number;
        uint32_t v_counter;
        uint64_t v_counter64;
        uint8_t v_network_address[4];
    } value_u;
    EBUFFER_T v_string;  // VT_STRING, VT_OPAQUE
    OBJ_ID* v_object;    // VT_OBJECT (owned)
    // Engine bookkeeping.
    uint8_t vb_flags;
    const struct MIBLEAF_S* vb_ml;
    int vb_match_count;  // arcs of the name that lead to the leaf
    int vb_status;       // error status a routine reported
    // Routine-owned state: the old value for UNDO and the routine that restores it.
    void* vb_priv;
    VB_PRIV_FREE_T vb_free_priv;
    UNDO_ROUTINE_T undo_proc;
};

struct VBL_S {
    int vbl_count;
    VB_S* vblist;
};

typedef void (*SNMP_COMPLETION_T)(SNMP_PKT_S* pkt, void* cookie);
typedef void (*SNMP_PRIV_RELEASE_T)(SNMP_PKT_S* pkt);

// Socket-address storage large enough for IPv6 (28 bytes), as the transports give it.
constexpr int SNMP_ADDR_SIZE = 28;

struct SNMP_PKT_S {
    int snmp_version;
    EBUFFER_T community;
    uint8_t pdu_type;
    int32_t request_id;
    int error_status;
    int error_index;
    int non_repeaters;  // GetBulk
    int max_repetitions;
    VBL_S pdu_vbl;
    uint8_t src_address[SNMP_ADDR_SIZE];
    uint8_t local_address[SNMP_ADDR_SIZE];
    int transport;
    int view_index;
    void* private_data;
    uint32_t private_len;
    // Room for SNMPv3: filled by its message processing, zero for v1/v2c.
    int32_t msg_id;
    int32_t msg_max_size;
    int security_model;
    int security_level;
    EBUFFER_T security_name;
    EBUFFER_T context_engine_id;
    EBUFFER_T context_name;
    SNMP_COMPLETION_T completion;
    SNMP_COMPLETION_T error_completion;
    void* cookie;
    void* v3_state;  // the engine's security record of an SNMPv3 message
};

// Method routines: lastmatch is the leaf's own arc, tcount/tlist the instance arcs after it.
typedef void (*TESTPROC_T)(OIDC_T lastmatch, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt,
                           VB_S* vb);
typedef TESTPROC_T GETPROC_T;
typedef TESTPROC_T SETPROC_T;
typedef TESTPROC_T NEXTPROC_T;

// Leaf access bits.
enum : uint8_t {
    READ_ACCESS = 0x01,
    WRITE_ACCESS = 0x02,
    READ_WRITE = 0x03,
    SUBTREE_LEAF = 0x80,  // the routines serve every name below the leaf
};

struct MIBLEAF_S {
    uint8_t expected_tag;  // syntax of the leaf; the tag a SET must carry
    uint8_t access_type;
    TESTPROC_T testproc;
    GETPROC_T getproc;
    SETPROC_T setproc;
    NEXTPROC_T nextproc;
    void* user_cookie;
};

// The engine's counters served by the MIB-II snmp group (in that group's order).
struct SNMP_STATS_T {
    uint32_t snmpInPkts, snmpOutPkts, snmpInBadVersions, snmpInBadCommunityNames,
        snmpInBadCommunityUses, snmpInASNParseErrs, snmpInTooBigs, snmpInNoSuchNames,
        snmpInBadValues, snmpInReadOnlys, snmpInGenErrs, snmpInTotalReqVars,
        snmpInTotalSetVars, snmpInGetRequests, snmpInGetNexts, snmpInSetRequests,
        snmpInGetResponses, snmpInTraps, snmpOutTooBigs, snmpOutNoSuchNames, snmpOutBadValues,
        snmpOutGenErrs, snmpOutGetRequests, snmpOutGetNexts, snmpOutSetRequests,
        snmpOutGetResponses, snmpOutTraps;
    uint16_t snmpEnableAuthenTraps;
};
extern "C" SNMP_STATS_T snmp_stats;
// The workers count at the same time: every count and read of a counter is atomic.
inline void snmpStatAdd(uint32_t& counter, uint32_t n = 1) { __atomic_fetch_add(&counter, n, __ATOMIC_RELAXED); }
inline uint32_t snmpStatRead(const uint32_t& counter) { return __atomic_load_n(&counter, __ATOMIC_RELAXED); }

// --- BER primitives, for the agent's own outer decoder -------------------------------------
struct BerReader {
    const uint8_t* p;
    size_t left;
};
// Each returns 0 on success and -1 when the element is malformed or overruns the input.
int berReadHeader(BerReader* r, uint8_t* tag, uint32_t* length);
int berReadInt32(BerReader* r, uint8_t expectTag, int32_t* value);
int berReadUint32(BerReader* r, uint8_t expectTag, uint32_t* value);
int berReadUint64(BerReader* r, uint8_t expectTag, uint64_t* value);
int berReadOctets(BerReader* r, uint8_t expectTag, const uint8_t** bytes, uint32_t* length);
int berReadOid(BerReader* r, OBJ_ID* oid);
// Takes the contents of one constructed element with the given tag as a sub-reader.
int berReadSequence(BerReader* r, uint8_t expectTag, BerReader* inner);

// Writes back to front into a caller's buffer; fails once the buffer is exhausted.
struct BerWriter {
    uint8_t* base;
    size_t pos;  // first used byte; the output is base[pos .. cap)
    size_t cap;
    bool overflow;
};
void berWriterInit(BerWriter* w, uint8_t* buffer, size_t cap);
size_t berWriterLength(const BerWriter* w);
const uint8_t* berWriterData(const BerWriter* w);
void berPutLength(BerWriter* w, size_t length);
void berPutHeader(BerWriter* w, uint8_t tag, size_t contentLength);
void berPutInt32(BerWriter* w, uint8_t tag, int32_t value);
void berPutUint32(BerWriter* w, uint8_t tag, uint32_t value);
void berPutUint64(BerWriter* w, uint8_t tag, uint64_t value);
void berPutOctets(BerWriter* w, uint8_t tag, const uint8_t* bytes, size_t length);
void berPutOid(BerWriter* w, const OBJ_ID* oid);

extern "C" {

// --- Packets --------------------------------------------------------------------------------
SNMP_PKT_S* SNMP_Allocate_Packet(void);
void SNMP_Free_Packet(SNMP_PKT_S* pkt);
// Decodes the PDU (tag, request id, statuses, var-binds) that follows the community.
int SNMP_Decode_PDU(BerReader* r, SNMP_PKT_S* pkt);
// Encodes a v1/v2c message; returns its length or -1 when it does not fit.
int SNMP_Encode_Packet(SNMP_PKT_S* pkt, uint8_t* buffer, int size);
// Encodes an SNMPv1 trap message (agent address in network order); its length or -1.
int SNMP_Encode_V1_Trap(const uint8_t* community, uint32_t communityLength, const OBJ_ID* enterprise,
                        uint32_t agentAddress, int generic, int specific, uint32_t timeStamp,
                        const VBL_S* vbl, uint8_t* buffer, int size);
// Decodes a whole v1/v2c message without any gate (tests, the agent's trap receipts).
SNMP_PKT_S* SNMP_Decode_Plain(const uint8_t* msg, int length);

int VBList_Allocate(VBL_S* vbl, int count);
void VBList_Free(VBL_S* vbl);
void VB_Clean(VB_S* vb);
void EBufferClean(EBUFFER_T* eb);
int EBufferAllocateLoad(EBUFFER_T* eb, const uint8_t* bytes, uint32_t length);
int VBL_Bind_Integer(VBL_S* vbl, int index, const OBJ_ID* name, int32_t value);
int VBL_Bind_Unsigned_Integer(VBL_S* vbl, int index, const OBJ_ID* name, uint8_t tag,
                              uint32_t value);
int VBL_Bind_String(VBL_S* vbl, int index, const OBJ_ID* name, uint8_t tag,
                    const uint8_t* bytes, uint32_t length);
int VBL_Bind_Object_ID(VBL_S* vbl, int index, const OBJ_ID* name, const OBJ_ID* value);
int build_object_id(OBJ_ID* oid, int count, const OIDC_T* arcs);
int oid_to_string(const OBJ_ID* oid, char* buffer, int size);
int string_to_oid(const char* text, OBJ_ID* oid);
int oidCompare(const OBJ_ID* a, const OBJ_ID* b);

// --- Object tree ----------------------------------------------------------------------------
// Registers a leaf at the name; fails when the place is taken or lies inside another leaf.
int snmpTreeAddLeaf(const OIDC_T* arcs, int count, const MIBLEAF_S* leaf);
int snmpTreeRemoveLeaf(const OIDC_T* arcs, int count);
void snmpTreeClear(void);

// --- Method-routine answers -----------------------------------------------------------------
void getproc_got_int32(SNMP_PKT_S* pkt, VB_S* vb, int32_t value);
void getproc_got_uint32(SNMP_PKT_S* pkt, VB_S* vb, uint32_t value, uint8_t tag);
void getproc_got_uint64(SNMP_PKT_S* pkt, VB_S* vb, uint64_t value);
void getproc_got_ip_address(SNMP_PKT_S* pkt, VB_S* vb, uint32_t networkOrder);
// Takes ownership of bytes when dynamic is true (allocated with snmpdMemoryAlloc).
void getproc_got_string(SNMP_PKT_S* pkt, VB_S* vb, uint32_t length, uint8_t* bytes,
                        bool dynamic, uint8_t tag);
void getproc_got_object_id(SNMP_PKT_S* pkt, VB_S* vb, const OBJ_ID* value);
void getproc_got_empty(SNMP_PKT_S* pkt, VB_S* vb);
void getproc_nosuchins(SNMP_PKT_S* pkt, VB_S* vb);
void getproc_error(SNMP_PKT_S* pkt, VB_S* vb, int status);
void nextproc_next_instance(SNMP_PKT_S* pkt, VB_S* vb, int count, const OIDC_T* arcs);
void nextproc_no_next(SNMP_PKT_S* pkt, VB_S* vb);
void nextproc_error(SNMP_PKT_S* pkt, VB_S* vb, int status);
void testproc_good(SNMP_PKT_S* pkt, VB_S* vb);
void testproc_error(SNMP_PKT_S* pkt, VB_S* vb, int status);
void setproc_good(SNMP_PKT_S* pkt, VB_S* vb);
void setproc_error(SNMP_PKT_S* pkt, VB_S* vb, int status);
void undoproc_good(SNMP_PKT_S* pkt, VB_S* vb);
void undoproc_error(SNMP_PKT_S* pkt, VB_S* vb, int status);
void null_get_async(OIDC_T lastmatch, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb);
void null_next_async(OIDC_T lastmatch, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb);
void null_test_async(OIDC_T lastmatch, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb);
void null_set_async(OIDC_T lastmatch, int tcount, OIDC_T* tlist, SNMP_PKT_S* pkt, VB_S* vb);
// The instance arcs of a table walk: the next index of count arcs above tlist.
int snmpNextIndex(int tcount, const OIDC_T* tlist, OIDC_T* next, int count);
uint32_t snmpOidToIpHostOrder(int tcount, const OIDC_T* tlist);

// --- PDU processing and hooks ---------------------------------------------------------------
// Runs a decoded request over the tree and fills in the response in the same record
// (pdu_type Response, statuses, var-binds). Returns 0, or -1 when no response may be sent.
int SNMP_Process_PDU(SNMP_PKT_S* pkt);

struct SNMP_HOOKS_S {
    // Decodes a message and runs the gates; returns none to drop it.
    SNMP_PKT_S* (*decode)(const uint8_t* msg, int length, const void* src, const void* local);
    // First step after decoding: returns 1 when the packet is to be processed as a request.
    int (*process_one)(SNMP_PKT_S* pkt);
    // Called after the set phase of a SetRequest that did not fail.
    int (*post_set)(SNMP_PKT_S* pkt);
    // Output routine of responses.
    int (*io_write)(int transport, const uint8_t* msg, int length, const void* dest);
    SNMP_PRIV_RELEASE_T release_private;
};
void snmpEngineSetHooks(const SNMP_HOOKS_S* hooks);
// The engine's entry per received message: decode, gates, processing, response.
int snmpdPktProcess(int length, const uint8_t* msg, const void* src, const void* local,
                    int transport);

// --- Port layer -----------------------------------------------------------------------------
struct ENVOY_TIMER_S;
typedef void (*ENVOY_TIMER_HANDLER_T)(struct ENVOY_TIMER_S* timer, void* cookie);
typedef struct ENVOY_TIMER_S {
    struct ENVOY_TIMER_S* next;
    uint64_t expires_ms;
    bool armed;
    ENVOY_TIMER_HANDLER_T handler;  // set by the owner after envoy_tm_init
    void* cookie;
} ENVOY_TIMER_T;
void envoy_tm_init(ENVOY_TIMER_T* timer);
// (Re)arms the timer to fire after ms; -1 without a handler.
int envoy_tm_set(ENVOY_TIMER_T* timer, uint32_t ms);
// 0 when the timer was armed, -1 when it was not.
int envoy_tm_cancel(ENVOY_TIMER_T* timer);
// Runs the handlers of every expired timer; the number run.
int envoy_timer_exp(void);
// The timer task's wait: until the next expiry (at most maxMs), then envoy_timer_exp.
int envoy_timer_wait(uint32_t maxMs);
int copyVarBindList(const VBL_S* from, VBL_S* to);

// Transport domains of the target tables and their address forms: UDP 4 address bytes and a
// 2-byte port, IPX a 4-byte network, 6-byte node and 2-byte socket, UDP over IPv6 16 + 2.
enum { SNMP_TDOMAIN_UDP = 1, SNMP_TDOMAIN_IPX = 2, SNMP_TDOMAIN_UDP6 = 3 };
int envoy_taddress_to_snmpaddr(int domain, const uint8_t* taddress, int length, uint8_t* address,
                               int* addressLength);
int envoy_snmpaddr_to_taddress(int domain, const uint8_t* address, int length, uint8_t* taddress,
                               int* taddressLength);

// Engine allocator (the agent supplies it).
void* snmpdMemoryAlloc(size_t size);
void snmpdMemoryFree(void* block);

}  // extern "C"
