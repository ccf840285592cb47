// The "rtlcp" driver over the MUX: its function table, its buffer pool, lending clusters to
// the stack, the MIB-II counters, network jobs and link reports.
#include "netif/rtlcp/rtl_platform.h"

#include <cstring>

#include "netif/rtlcp/rtl_drv.h"
#include "netif/rtlcp/rtlcp.h"

namespace rtlcp {
namespace {

RtlDrv* drvOf(END_OBJ* end) { return static_cast<RtlDrv*>(end->devObject.pDevice); }

int tblStart(END_OBJ* e) { return rtlStart(drvOf(e)); }
int tblStop(END_OBJ* e) { return rtlStop(drvOf(e)); }
int tblUnload(END_OBJ* e) { return rtlUnload(drvOf(e)); }
int tblIoctl(END_OBJ* e, uint32_t cmd, char* data) { return rtlIoctl(drvOf(e), cmd, data); }
int tblSend(END_OBJ* e, M_BLK_ID m) { return rtlSend(drvOf(e), m); }
int tblMAdd(END_OBJ* e, char* a) { return rtlMCastAddrAdd(drvOf(e), a); }
int tblMDel(END_OBJ* e, char* a) { return rtlMCastAddrDel(drvOf(e), a); }
int tblMGet(END_OBJ* e, MULTI_TABLE* t) { return rtlMCastAddrGet(drvOf(e), t); }
// Polled mode is not supported.
int tblPollSend(END_OBJ*, M_BLK_ID) { return -1; }
int tblPollRcv(END_OBJ*, M_BLK_ID) { return -1; }

void runJob(uintptr_t job, uintptr_t drv, uintptr_t, uintptr_t, uintptr_t) {
    reinterpret_cast<void (*)(RtlDrv*)>(job)(reinterpret_cast<RtlDrv*>(drv));
}

uint32_t* counterOf(END_OBJ* end, IfCounter c) {
    M2_INTERFACETBL& t = end->mib2Tbl;
    switch (c) {
    case kIfInOctets: return &t.ifInOctets;
    case kIfInUcast: return &t.ifInUcastPkts;
    case kIfInNUcast: return &t.ifInNUcastPkts;
    case kIfInDiscards: return &t.ifInDiscards;
    case kIfInErrors: return &t.ifInErrors;
    case kIfOutOctets: return &t.ifOutOctets;
    case kIfOutUcast: return &t.ifOutUcastPkts;
    case kIfOutNUcast: return &t.ifOutNUcastPkts;
    case kIfOutDiscards: return &t.ifOutDiscards;
    case kIfOutErrors: return &t.ifOutErrors;
    }
    return &t.ifOutErrors;
}

}  // namespace

NET_FUNCS rtlFuncTable = {
    tblStart, tblStop, tblUnload, tblIoctl, tblSend, tblMAdd, tblMDel, tblMGet,
    tblPollSend, tblPollRcv, endEtherAddressForm, endEtherPacketDataGet, endEtherPacketAddrGet,
};

void endCount(END_OBJ* end, IfCounter counter, uint32_t amount) {
    // The interrupt handler and the network task count side by side.
    endM2Count(counterOf(end, counter), amount);
}

void endMib2Copy(const END_OBJ* end, void* out) {
    endM2Copy(end, static_cast<M2_INTERFACETBL*>(out));
}

bool rtlPoolCreate(RtlDrv* d, int count, int clusterBytes) {
    const size_t mblkBytes = netMblkMemBytes(count, count);
    const size_t clusterMemBytes = netClusterMemBytes(clusterBytes, count);
    d->pool = static_cast<NET_POOL_ID>(cacheDmaMalloc(sizeof(NET_POOL)));
    d->mblkMem = cacheDmaMalloc(mblkBytes);
    d->clusterMem = cacheDmaMalloc(clusterMemBytes);
    if (!d->pool || !d->mblkMem || !d->clusterMem) {
        rtlPoolDestroy(d);
        return false;
    }
    std::memset(d->pool, 0, sizeof(NET_POOL));
    M_CL_CONFIG mcl{count, count, static_cast<char*>(d->mblkMem), int(mblkBytes)};
    CL_DESC cl{clusterBytes, count, static_cast<char*>(d->clusterMem), int(clusterMemBytes)};
    if (netPoolInit(d->pool, &mcl, &cl, 1, nullptr) != 0) {
        cacheDmaFree(d->pool);
        d->pool = nullptr;
        rtlPoolDestroy(d);
        return false;
    }
    d->clPool = netClPoolIdGet(d->pool, clusterBytes, 0);
    d->end.pNetPool = d->pool;
    return d->clPool != nullptr;
}

void rtlPoolDestroy(RtlDrv* d) {
    if (d->pool) {
        netPoolDelete(d->pool);
        cacheDmaFree(d->pool);
    }
    if (d->mblkMem) cacheDmaFree(d->mblkMem);
    if (d->clusterMem) cacheDmaFree(d->clusterMem);
    d->pool = nullptr;
    d->clPool = nullptr;
    d->mblkMem = d->clusterMem = nullptr;
}

M_BLK_ID rtlLendCluster(NET_POOL_ID pool, char* cluster, int clusterBytes, int offset,
                        int length) {
    CL_BLK_ID cb = netClBlkGet(pool, M_DONTWAIT);
    M_BLK_ID m = netMblkGet(pool, M_DONTWAIT, MT_DATA);
    if (!cb || !m) {
        if (cb) netClBlkFree(pool, cb);
        if (m) netMblkFree(pool, m);
        return nullptr;
    }
    netClBlkJoin(cb, cluster, clusterBytes, nullptr, 0, 0, 0);
    netMblkClJoin(m, cb);
    m->m_data = cluster + offset;
    m->m_len = length;
    m->m_pkthdr.len = length;
    m->m_flags |= M_PKTHDR;
    return m;
}

int rtlCopyChain(M_BLK_ID chain, char* buf, int room) {
    int n = 0;
    for (M_BLK_ID m = chain; m && n < room; m = m->m_next) {
        const int take = m->m_len < room - n ? m->m_len : room - n;
        if (take > 0) std::memcpy(buf + n, m->m_data, size_t(take));
        n += take > 0 ? take : 0;
    }
    return n;
}

bool rtlJobAdd(void (*job)(RtlDrv*), RtlDrv* d) {
    return netJobAdd(runJob, reinterpret_cast<uintptr_t>(job), reinterpret_cast<uintptr_t>(d), 0,
                     0, 0) == 0;
}

void linkSetCarrier(RtlDrv* d, bool up) { endReport(&d->end, up ? END_ERR_LINKUP : END_ERR_LINKDOWN); }

void rtlRestarted(RtlDrv* d) { endReport(&d->end, END_ERR_RESET); }

}  // namespace rtlcp
