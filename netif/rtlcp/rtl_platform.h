// The platform calls the "rtlcp" driver is written against: the MUX's END library and buffer
// pools, the network job queue, registers, DMA memory and cache, in the names the driver uses.
// Private to netif/rtlcp/ and its tests (rtlcp.h includes it for the END types).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "stack/mux/mux.h"

namespace rtlcp {

struct RtlDrv;

inline constexpr int kPciInterruptLine = 0x3C;
inline constexpr int kIfTypeEthernetCsmacd = M2_ifType_ethernet_csmacd;
inline constexpr int kEndBlocked = END_ERR_BLOCK;
inline constexpr uint32_t IFF_PROMISC = END_IFF_PROMISC;

inline void cacheFlush(void* p, size_t n) { ezjMemFlush(p, n); }
inline void cacheInvalidate(void* p, size_t n) { ezjMemInvalidate(p, n); }
inline void sysIntEnable(int level) { intEnable(level); }

inline uint32_t END_FLAGS_GET(const END_OBJ* end) { return endObjFlagsGet(end); }
inline void END_FLAGS_SET(END_OBJ* end, uint32_t f) { endObjFlagSet(end, f); }
inline void END_FLAGS_CLR(END_OBJ* end, uint32_t f) { endObjFlagClr(end, f); }
inline uint8_t* END_HADDR(END_OBJ* end) { return end->mib2Tbl.ifPhysAddress.phyAddress; }
inline void endTxLock(END_OBJ* end) { endTxSemTake(end); }
inline void endTxUnlock(END_OBJ* end) { endTxSemGive(end); }
inline void endReceive(END_OBJ* end, M_BLK_ID m) { endRcvRtnCall(end, m); }
inline void endTxRestart(END_OBJ* end) { muxTxRestart(end); }
inline void endSetHwAddr(END_OBJ* end, const uint8_t mac[6]) {
    for (int i = 0; i < 6; ++i) end->mib2Tbl.ifPhysAddress.phyAddress[i] = mac[i];
    end->mib2Tbl.ifPhysAddress.addrLength = 6;
}
inline void endReport(END_OBJ* end, int code) {
    END_ERR e{code, nullptr, nullptr};
    muxError(end, &e);
}

// The MIB-II interface counters the driver keeps.
enum IfCounter {
    kIfInOctets, kIfInUcast, kIfInNUcast, kIfInDiscards, kIfInErrors, kIfOutOctets,
    kIfOutUcast, kIfOutNUcast, kIfOutDiscards, kIfOutErrors,
};
void endCount(END_OBJ* end, IfCounter counter, uint32_t amount = 1);
// The 516-byte MIB-II interface table of the get-MIB-II ioctl.
void endMib2Copy(const END_OBJ* end, void* out);

// The driver's buffer pool (count mBlks, cluster blocks and clusters of clusterBytes), with
// the pool record and its memory from DMA-safe memory; false when it could not be made.
bool rtlPoolCreate(RtlDrv* d, int count, int clusterBytes);
void rtlPoolDestroy(RtlDrv* d);
// Lends a received cluster to the stack: an mBlk whose data starts offset bytes into it,
// length bytes long, with a packet header. Null (nothing taken) when a block is missing.
M_BLK_ID rtlLendCluster(NET_POOL_ID pool, char* cluster, int clusterBytes, int offset,
                        int length);
// Copies a chain into buf of room bytes; the bytes copied (at most room).
int rtlCopyChain(M_BLK_ID chain, char* buf, int room);

// A routine of the driver run by the network task; false when the queue is full.
bool rtlJobAdd(void (*job)(RtlDrv*), RtlDrv* d);
// The link went up or down: the MUX moves the TAP's carrier.
void linkSetCarrier(RtlDrv* d, bool up);
// The driver was restarted: the MUX copies the station address into the TAP.
void rtlRestarted(RtlDrv* d);

extern NET_FUNCS rtlFuncTable;

}  // namespace rtlcp
