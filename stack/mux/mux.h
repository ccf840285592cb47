// The network stack's MUX layer: the END objects of the loaded Ethernet drivers and their
// function tables, the network buffers the drivers use (mBlk, cluster block, cluster pools),
// the network job queue and its task, and the protocol bindings. IPv4/ARP and IPv6 reach the
// card's kernel stack through a TAP named after the device and unit ("rtlcp0", "zkmac1");
// other EtherTypes go to the protocols bound with muxBind.
// Included by the Ethernet drivers and the network bring-up (netif/) and their tests.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---- results ----
enum {
    MUX_OK = 0,
    MUX_ERROR = -1,
    END_ERR_BLOCK = -2,   // send: the ring is full; the driver calls muxTxRestart later
};

// ---- network buffers ----
// A cluster is a data buffer of a pool; a cluster block (CL_BLK) owns one cluster and counts
// its references; an mBlk points into a cluster block's data. Chains link mBlks by m_next.
typedef struct netPool NET_POOL;
typedef NET_POOL* NET_POOL_ID;
typedef struct clPool* CL_POOL_ID;
typedef void (*CL_FREE_FUNC)(uintptr_t arg1, uintptr_t arg2, uintptr_t arg3);

typedef struct clBlk {
    struct clBlk* clNext;        // free list
    char* clNode;                // the cluster
    int clSize;
    int clRefCnt;
    CL_FREE_FUNC pClFreeRtn;     // null: the cluster goes back to its pool
    uintptr_t clFreeArg1, clFreeArg2, clFreeArg3;
    NET_POOL_ID pNetPool;
} CL_BLK;
typedef CL_BLK* CL_BLK_ID;

struct mHdr {
    struct mBlk* mNext;          // next buffer of this packet
    struct mBlk* mNextPkt;       // next packet of a queue
    char* mData;
    int mLen;
    uint8_t mType;
    uint8_t mFlags;
    uint16_t reserved;
};
struct pktHdr {
    void* rcvif;
    int len;                     // bytes of the whole packet (first mBlk only)
    // What the stack left to the controller in a frame to send (first mBlk only; 0: nothing):
    // the checksum from csumStart on, stored at csumStart + csumOffset (the field holds the
    // pseudo-header sum), and for a large TCP/IPv4 segment the payload of each piece.
    uint16_t csumStart, csumOffset, segSize;
    uint8_t csumNeeded;
};
typedef struct mBlk {
    struct mHdr mBlkHdr;
    struct pktHdr mBlkPktHdr;
    CL_BLK* pClBlk;
    NET_POOL_ID pNetPool;        // where the mBlk came from
} M_BLK;
typedef M_BLK* M_BLK_ID;

#define m_next mBlkHdr.mNext
#define m_nextpkt mBlkHdr.mNextPkt
#define m_data mBlkHdr.mData
#define m_len mBlkHdr.mLen
#define m_type mBlkHdr.mType
#define m_flags mBlkHdr.mFlags
#define m_pkthdr mBlkPktHdr
#define m_extBuf pClBlk->clNode
#define m_extSize pClBlk->clSize

enum { M_EXT = 0x01, M_PKTHDR = 0x02, M_EOR = 0x04, M_BCAST = 0x10, M_MCAST = 0x20 };
enum { MT_DATA = 1, MT_HEADER = 2 };
enum { M_WAIT = 1, M_DONTWAIT = 0 };

typedef struct {
    int mBlkNum;
    int clBlkNum;
    char* memArea;               // mBlk and cluster-block memory (null: the pool allocates it)
    int memSize;
} M_CL_CONFIG;
typedef struct {
    int clSize;
    int clNum;
    char* memArea;               // cluster memory (null: the pool allocates it)
    int memSize;
} CL_DESC;

// Memory sizes the caller gives a pool: per mBlk with its header, per cluster block, and per
// cluster of clSize bytes with its header (1604 for 1596-byte clusters).
enum { NET_POOL_BYTES = 512 };
size_t netMblkMemBytes(int mBlkNum, int clBlkNum);
size_t netClusterMemBytes(int clSize, int clNum);
enum { CL_HDR_BYTES = 8 };

// The pool record is the caller's (drivers take it from DMA-safe memory); at least
// NET_POOL_BYTES bytes, 8-byte aligned.
struct netPool {
    alignas(8) uint8_t opaque[NET_POOL_BYTES];
};

int netPoolInit(NET_POOL_ID pool, M_CL_CONFIG* mClConfig, CL_DESC* clDescTbl, int clDescTblNumEnt,
                const void* funcTbl /* null: the default */);
int netPoolDelete(NET_POOL_ID pool);
CL_POOL_ID netClPoolIdGet(NET_POOL_ID pool, int bufSize, int bestFit);
char* netClusterGet(NET_POOL_ID pool, CL_POOL_ID clPool);   // null when none is free
void netClFree(NET_POOL_ID pool, char* cluster);
M_BLK_ID netMblkGet(NET_POOL_ID pool, int canWait, uint8_t type);
CL_BLK_ID netClBlkGet(NET_POOL_ID pool, int canWait);
CL_BLK_ID netClBlkJoin(CL_BLK_ID clBlk, char* cluster, int size, CL_FREE_FUNC freeRtn,
                       uintptr_t arg1, uintptr_t arg2, uintptr_t arg3);
M_BLK_ID netMblkClJoin(M_BLK_ID mBlk, CL_BLK_ID clBlk);
void netClBlkFree(NET_POOL_ID pool, CL_BLK_ID clBlk);   // drops one reference
void netMblkFree(NET_POOL_ID pool, M_BLK_ID mBlk);      // the mBlk alone
M_BLK_ID netMblkClFree(M_BLK_ID mBlk);      // the mBlk and its cluster reference; returns m_next
void netMblkClChainFree(M_BLK_ID mBlk);     // a whole chain
// An mBlk joined to a fresh cluster of at least bufSize bytes, or null.
M_BLK_ID netTupleGet(NET_POOL_ID pool, int bufSize, int canWait, uint8_t type, int bestFit);
// Copies a chain into buf (which holds the whole packet); returns the bytes copied.
int netMblkToBufCopy(M_BLK_ID mBlk, char* buf, void* copyRtn /* null: memcpy */);
// Free counts of a pool (any pointer may be null).
int netPoolFreeCounts(NET_POOL_ID pool, int* mBlks, int* clBlks, int* clusters);

// ---- the END object ----
enum { END_NAME_MAX = 16, SIZEOF_ETHERHEADER = 14 };
#ifndef ETHER_ADDR_LEN
#define ETHER_ADDR_LEN 6   // the same value as the C library's, which may come first
#endif

typedef struct {
    char name[END_NAME_MAX];
    int unit;
    const char* pDescription;
    void* pDevice;               // the driver's control record
} DEV_OBJ;

// The MIB-II interface table of an END object, 516 bytes as the get-MIB-II ioctl copies it.
typedef struct {
    uint8_t phyAddress[128];
    uint32_t addrLength;
} M2_PHYADDR;
typedef struct {
    int32_t idLength;
    uint32_t idArray[12];
} M2_OBJECTID;
typedef struct {
    int32_t ifIndex;
    char ifDescr[256];
    int32_t ifType;
    int32_t ifMtu;
    uint32_t ifSpeed;
    M2_PHYADDR ifPhysAddress;
    int32_t ifAdminStatus;
    int32_t ifOperStatus;
    uint32_t ifLastChange;
    uint32_t ifInOctets, ifInUcastPkts, ifInNUcastPkts, ifInDiscards, ifInErrors,
        ifInUnknownProtos, ifOutOctets, ifOutUcastPkts, ifOutNUcastPkts, ifOutDiscards,
        ifOutErrors, ifOutQLen;
    M2_OBJECTID ifSpecific;
} M2_INTERFACETBL;
enum { M2_ifType_ethernet_csmacd = 6 };

typedef struct etherMulti {
    struct etherMulti* next;
    uint8_t addr[ETHER_ADDR_LEN];
    int refcount;
} ETHER_MULTI;
typedef struct {
    int len;                     // bytes of pTable
    char* pTable;                // addresses, 6 bytes each
} MULTI_TABLE;

// Link-level header facts of a received frame (packetDataGet).
typedef struct {
    int destAddrOffset, destSize, srcAddrOffset, srcSize, ctrlAddrOffset, ctrlSize;
    int pktType;                 // the EtherType
    int dataOffset;
} LL_HDR_INFO;

struct END_OBJ;
typedef struct {
    int (*start)(struct END_OBJ*);
    int (*stop)(struct END_OBJ*);
    int (*unload)(struct END_OBJ*);
    int (*ioctl)(struct END_OBJ*, uint32_t cmd, char* data);
    int (*send)(struct END_OBJ*, M_BLK_ID);           // 0, END_ERR_BLOCK or -1
    int (*mCastAddrAdd)(struct END_OBJ*, char* address);
    int (*mCastAddrDel)(struct END_OBJ*, char* address);
    int (*mCastAddrGet)(struct END_OBJ*, MULTI_TABLE*);
    int (*pollSend)(struct END_OBJ*, M_BLK_ID);
    int (*pollRcv)(struct END_OBJ*, M_BLK_ID);
    M_BLK_ID (*formAddress)(M_BLK_ID, M_BLK_ID, M_BLK_ID, int);
    int (*packetDataGet)(M_BLK_ID, LL_HDR_INFO*);
    int (*addrGet)(M_BLK_ID, M_BLK_ID, M_BLK_ID, M_BLK_ID, M_BLK_ID);
} NET_FUNCS;

// END flags (the stack's interface-flag encoding).
enum {
    END_IFF_UP = 0x1, END_IFF_BROADCAST = 0x2, END_IFF_NOTRAILERS = 0x20, END_IFF_RUNNING = 0x40,
    END_IFF_PROMISC = 0x100, END_IFF_ALLMULTI = 0x200, END_IFF_SIMPLEX = 0x800,
    END_IFF_MULTICAST = 0x8000,
};

typedef struct END_OBJ {
    // Set by endObjInit to the object itself: a MUX cookie's first word is the END object,
    // so the object's own address serves as a cookie too.
    struct END_OBJ* self;
    DEV_OBJ devObject;
    // Set by the MUX at load: where the driver hands received frames (END_RCV_RTN_CALL).
    void (*receiveRtn)(struct END_OBJ*, M_BLK_ID);
    int attached;
    volatile int32_t txSem;      // a host semaphore word (END_TX_SEM_TAKE/GIVE)
    uint32_t flags;
    NET_FUNCS* pFuncTable;
    M2_INTERFACETBL mib2Tbl;
    ETHER_MULTI* multiList;
    int nMulti;
    NET_POOL_ID pNetPool;
    void* muxPrivate;            // the MUX's record of the device
    // Set by the driver at load or start. txOffloads: END_TX_* bits of what the controller
    // finishes for the stack. rxChecksumWord: what the 16-bit word in front of each received
    // frame holds (END_RX_CSUM_*).
    uint32_t txOffloads;
    int rxChecksumWord;
} END_OBJ;

enum : uint32_t {
    END_TX_CSUM_IP4 = 0x1,   // TCP and UDP checksums of IPv4 frames
    END_TX_TSO4 = 0x2,       // large TCP/IPv4 segments of up to 65535 bytes, cut to segSize
};
enum {
    END_RX_CSUM_NONE = 0,
    END_RX_CSUM_STATUS = 1,  // the RTL8139C+ status bits: bit 0 TCP, 1 UDP, 2 IP failed; bits 4-3 protocol
    END_RX_CSUM_SUM = 2,     // the ones' complement sum of the transport segment
};

// The driver-side library.
int endObjInit(END_OBJ* end, void* pDevice, const char* name, int unit, NET_FUNCS* funcs,
               const char* description);                               // END_OBJ_INIT
int endMib2Init(END_OBJ* end, int32_t ifType, const uint8_t* phyAddr, int addrLen, int mtu,
                uint32_t speed);                                       // END_MIB2_INIT
uint32_t endObjFlagsGet(const END_OBJ* end);                           // END_FLAGS_GET
void endObjFlagSet(END_OBJ* end, uint32_t flags);
void endObjFlagClr(END_OBJ* end, uint32_t flags);
void endObjectUnload(END_OBJ* end);
int endTxSemTake(END_OBJ* end);                                        // END_TX_SEM_TAKE
int endTxSemGive(END_OBJ* end);
void endRcvRtnCall(END_OBJ* end, M_BLK_ID chain);                      // END_RCV_RTN_CALL
// The interface counters of mib2Tbl are counted by a driver's interrupt side and its jobs and
// read by the agents at once: each counts as one atomic word, and a copy reads them so.
void endM2Count(uint32_t* counter, uint32_t amount);
void endM2Copy(const END_OBJ* end, M2_INTERFACETBL* out);
// The END multicast list: 0, or -1 (not a multicast address, or unknown on delete).
int etherMultiAdd(END_OBJ* end, const char* address);
int etherMultiDel(END_OBJ* end, const char* address);
int etherMultiGet(END_OBJ* end, MULTI_TABLE* table);
// The Ethernet routines of the function table's last three slots.
M_BLK_ID endEtherAddressForm(M_BLK_ID data, M_BLK_ID src, M_BLK_ID dst, int bcast);
int endEtherPacketDataGet(M_BLK_ID data, LL_HDR_INFO* info);
int endEtherPacketAddrGet(M_BLK_ID data, M_BLK_ID src, M_BLK_ID dst, M_BLK_ID esrc,
                          M_BLK_ID edst);

// END ioctl commands.
enum : uint32_t {
    EIOCSFLAGS = 0x80046904u, EIOCGFLAGS = 0x40046905u, EIOCSADDR = 0x80046906u,
    EIOCGADDR = 0x40046907u, EIOCGMWIDTH = 0x40046909u, EIOCGMIB2 = 0x40046910u,
    EIOCGHDRLEN = 0x40046912u,
    // The card's own driver requests.
    EIOCGSTATS = 0xC004690Du,      // the 172-byte statistics block
    EIOCGMAU = 0xC004690Eu,        // the MAU block (integrated MAC)
    EIOCGPHY = 0xC004690Fu,        // the PHY block (integrated MAC)
    EIOCSLINK = 0xC0046910u,       // the 16-bit link setting
    EIOCLAARESTART = 0xC0046913u,  // restart with the locally administered address
    EIOCSLOOPBACK = 0xC004691Au,   // loopback test mode (non-zero only)
    EIOCDOT1XAUTH = 0xC00469A2u,   // port authorised: link re-detection, MAC state 6
    EIOCDOT1XUNAUTH = 0xC00469A6u, // port not authorised
};

// Errors a driver reports to the MUX (muxError).
enum {
    END_ERR_INFO = 1, END_ERR_WARN = 2, END_ERR_RESET = 3, END_ERR_DOWN = 4, END_ERR_UP = 5,
    END_ERR_FLAGS = 6, END_ERR_NO_BUF = 7, END_ERR_LINKDOWN = 8, END_ERR_LINKUP = 9,
};
typedef struct {
    int errCode;
    const char* pMesg;
    void* pSpare;
} END_ERR;

// ---- the MUX ----
typedef END_OBJ* (*END_LOAD_FUNC)(char* initString, void* pBSP);

// Loads a driver: its load routine is called with "" (name query) and then with the unit's
// load string. The cookie (the END object), or null.
void* muxDevLoad(int unit, END_LOAD_FUNC endLoad, char* initString, int loaning, void* pBSP);
// Starts the driver, then opens the TAP "<name><unit>" in the card's namespace (attaching to
// one that exists), sets its address from EIOCGADDR, its carrier from the link and takes it up.
int muxDevStart(void* cookie);
int muxDevStop(void* cookie);
int muxDevUnload(const char* name, int unit);
END_OBJ* endFindByName(const char* name, int unit);
// The END object whose frames the TAP of that interface name carries; null for any other.
END_OBJ* endOfTap(const char* interfaceName);
int muxIoctl(void* cookie, uint32_t cmd, char* data);
int muxSend(void* cookie, M_BLK_ID chain);    // the driver's send: 0, END_ERR_BLOCK or -1
// The driver has room again after an END_ERR_BLOCK: the blocked senders go on.
void muxTxRestart(END_OBJ* end);
// Link up/down move the TAP's carrier; reset and up re-read the station address into the
// TAP (a locally administered address takes effect at the driver's restart).
void muxError(END_OBJ* end, END_ERR* error);

// Binds IPv4 (0x0800 with ARP 0x0806) or IPv6 (0x86DD) of the device to the card's kernel
// stack through its TAP; protocol is "IPv4" or "IPv6". 0, or -1 for an unknown device.
int muxIpAttach(const char* name, int unit, const char* protocol);

// Protocols on the MUX (the card's own non-IP stacks). The receive routine answers non-zero
// when it took the frame (and then owns the chain).
typedef int (*MUX_RCV_FUNC)(void* callbackId, long type, M_BLK_ID chain, LL_HDR_INFO* info,
                            void* spare);
typedef int (*MUX_SHUTDOWN_FUNC)(void* callbackId, void* spare);
typedef int (*MUX_TX_RESTART_FUNC)(void* callbackId, void* spare);
typedef void (*MUX_ERROR_FUNC)(END_OBJ* end, END_ERR* error, void* spare);
enum { MUX_PROTO_SNARF = 1, MUX_PROTO_PROMISC = 2, MUX_PROTO_OUTPUT = 3 };
// Binding types of 802.3 frames (a length field in place of the EtherType): a SNAP type
// (above 1500) takes SNAP frames of that type, a value below 0x100 the frames of that DSAP,
// MUX_PROTO_LLC every 802.3 frame the others left; the receive routine gets that value.
enum { MUX_PROTO_LLC = 0x100 };
void* muxBind(const char* name, int unit, MUX_RCV_FUNC receive, MUX_SHUTDOWN_FUNC shutdown,
              MUX_TX_RESTART_FUNC txRestart, MUX_ERROR_FUNC error, long type,
              const char* protoName, void* spare);
int muxUnbind(void* cookie, long type, MUX_RCV_FUNC receive);
// 1 when a protocol is bound to the device with that type, else 0.
int muxTypeBound(void* cookie, long type);

// What the MUX counted for a device (the console shows it beside the driver's statistics).
typedef struct {
    uint64_t tapToDriver, tapToDriverOctets;    // frames of the kernel stack sent
    uint64_t driverToTap, driverToTapOctets;    // frames handed to the kernel stack
    uint64_t toProtocols, unknownType, blocked, sendErrors;
    int linkUp;
} MUX_DEV_STATS;
int muxDevStats(const char* name, int unit, MUX_DEV_STATS* out);

// ---- the network job queue ----
typedef void (*NET_JOB_FUNC)(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                             uintptr_t a5);
// Queues a job for the network task; callable from interrupt routines. 0, or -1 when full.
int netJobAdd(NET_JOB_FUNC routine, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
              uintptr_t a5);
// Starts the network task "tNetTask" with a queue of jobs entries at host level; 0 or -1.
// Idempotent.
int netTaskInit(int jobs, int level);
// Unit tests without the network task: runs the queued jobs in the caller (and those they
// queue, at most limit); returns how many ran.
int netJobRunPending(int limit);

}  // extern "C"
