// The network buffer pools: mBlks, cluster blocks and clusters on free lists, in memory the
// caller gives (the drivers give DMA-safe memory, so clusters can be DMA buffers).
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "stack/mux/mux.h"
#include "stack/mux/mux_private.h"

namespace {

// Keeps message blocks, cluster blocks and clusters on free lists, so that getting or freeing one
// is a pop or a push under the pool's mutex. netPoolInit carves the memory and stores a pointer to
// the private state in the caller's NET_POOL, where each later call finds it. netTupleGet joins
// one of each kind into a buffer. Freeing runs the other way: the message block gives up its
// cluster block, whose last reference gives back the cluster.
constexpr size_t kAlign = 8;
size_t roundUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
// Clusters follow each other at 4-byte steps (1604 bytes for a 1596-byte cluster).
size_t clusterStep(int clSize) { return (size_t(clSize) + 3) / 4 * 4 + CL_HDR_BYTES; }

struct ClusterPool;
// netPoolInit writes a pool pointer into this header, so it has to fit.
static_assert(sizeof(void*) <= CL_HDR_BYTES);

struct ClusterPool {
    int size = 0;
    // Holds addresses of the data, just behind the headers.
    std::vector<char*> free;
    int total = 0;
};

// The header in front of each cluster names its pool, so a cluster alone can be freed.
ClusterPool* poolOfCluster(const char* cluster) {
    ClusterPool* c = nullptr;
    // Copied bytewise because 4-byte steps can leave a header off pointer alignment: with
    // 1604-byte steps, the second header is at offset 1604, no multiple of 8.
    std::memcpy(&c, cluster - CL_HDR_BYTES, sizeof c);
    return c;
}

// The mutex guards the free lists, those inside each ClusterPool too, and the reference counts.
// The list of cluster pools is fixed after netPoolInit, so it is read without the lock.
struct PoolImpl {
    std::mutex mutex;
    std::vector<M_BLK*> mBlks;
    std::vector<CL_BLK*> clBlks;
    std::vector<ClusterPool*> clPools;
    std::vector<void*> owned;   // memory the pool allocated itself
};

// Gives null for a null pool and after netPoolDelete, which clears the stored pointer.
PoolImpl* impl(NET_POOL_ID pool) {
    PoolImpl* p = nullptr;
    if (pool) std::memcpy(&p, pool->opaque, sizeof p);
    return p;
}

// Cuts the next piece from the caller's area and advances *used, or allocates when no area is
// given. Only allocated memory goes on the owned list, so the caller's area is never freed here.
char* take(PoolImpl& p, size_t bytes, char* given, size_t givenBytes, size_t* used) {
    if (given) {
        if (*used + bytes > givenBytes) return nullptr;
        char* at = given + *used;
        *used += bytes;
        return at;
    }
    // aligned_alloc takes only a size that is a multiple of the alignment.
    constexpr size_t kLine = 64;
    // Leaves a size above zero even for no bytes: 0 gives 64, and 1604 becomes 1608, then 1728.
    const size_t size = (roundUp(bytes) + kLine + kLine - 1) / kLine * kLine;
    void* m = std::aligned_alloc(kLine, size);
    if (m) p.owned.push_back(m);
    return static_cast<char*>(m);
}

}  // namespace

extern "C" {

size_t netMblkMemBytes(int mBlkNum, int clBlkNum) {
    return size_t(mBlkNum) * roundUp(sizeof(M_BLK)) + size_t(clBlkNum) * roundUp(sizeof(CL_BLK));
}

size_t netClusterMemBytes(int clSize, int clNum) {
    return size_t(clNum) * clusterStep(clSize);
}

int netPoolInit(NET_POOL_ID pool, M_CL_CONFIG* mClConfig, CL_DESC* clDescTbl, int clDescTblNumEnt,
                const void*) {
    if (!pool || !mClConfig || mClConfig->mBlkNum < 0 || mClConfig->clBlkNum < 0 ||
        clDescTblNumEnt < 0 || (clDescTblNumEnt && !clDescTbl))
        return MUX_ERROR;
    auto* p = new (std::nothrow) PoolImpl;
    if (!p) return MUX_ERROR;
    size_t used = 0;
    size_t need = netMblkMemBytes(mClConfig->mBlkNum, mClConfig->clBlkNum);
    char* mem = take(*p, need, mClConfig->memArea, size_t(mClConfig->memSize), &used);
    if (!mem && need) {
        // Nothing else needs freeing: a failed take has put nothing on the owned list.
        delete p;
        return MUX_ERROR;
    }
    char* at = mem;
    p->mBlks.reserve(size_t(mClConfig->mBlkNum));
    p->clBlks.reserve(size_t(mClConfig->clBlkNum));
    // Message blocks come first and cluster blocks follow in the same area, with the steps
    // netMblkMemBytes counted.
    for (int i = 0; i < mClConfig->mBlkNum; ++i, at += roundUp(sizeof(M_BLK)))
        p->mBlks.push_back(reinterpret_cast<M_BLK*>(at));
    for (int i = 0; i < mClConfig->clBlkNum; ++i, at += roundUp(sizeof(CL_BLK)))
        p->clBlks.push_back(reinterpret_cast<CL_BLK*>(at));
    for (int d = 0; d < clDescTblNumEnt; ++d) {
        const CL_DESC& desc = clDescTbl[d];
        // Starts at zero for each descriptor, as each brings its own area.
        size_t cUsed = 0;
        size_t bytes = netClusterMemBytes(desc.clSize, desc.clNum);
        char* cmem = take(*p, bytes, desc.memArea, size_t(desc.memSize), &cUsed);
        if (!cmem || desc.clSize <= 0) {
            // Undoes the earlier descriptors too. The caller's NET_POOL has not been written yet,
            // so it stays as it was.
            for (void* m : p->owned) std::free(m);
            for (ClusterPool* c : p->clPools) delete c;
            delete p;
            return MUX_ERROR;
        }
        auto* cp = new ClusterPool;
        cp->size = desc.clSize;
        cp->total = desc.clNum;
        cp->free.reserve(size_t(desc.clNum));
        size_t step = clusterStep(desc.clSize);
        for (int i = 0; i < desc.clNum; ++i) {
            char* h = cmem + size_t(i) * step;
            std::memcpy(h, &cp, sizeof cp);
            // For 1596-byte clusters, the second header is at 1604 and its data at 1612.
            cp->free.push_back(h + CL_HDR_BYTES);
        }
        p->clPools.push_back(cp);
    }
    std::memset(pool->opaque, 0, sizeof pool->opaque);
    std::memcpy(pool->opaque, &p, sizeof p);
    return MUX_OK;
}

// Takes no lock, so no other call may be using the pool. A second delete finds the cleared pointer
// and returns MUX_ERROR.
int netPoolDelete(NET_POOL_ID pool) {
    PoolImpl* p = impl(pool);
    if (!p) return MUX_ERROR;
    for (void* m : p->owned) std::free(m);
    for (ClusterPool* c : p->clPools) delete c;
    delete p;
    std::memset(pool->opaque, 0, sizeof pool->opaque);
    return MUX_OK;
}

// Picks the smallest cluster size that holds bufSize, whatever the last argument says. With sizes
// 256 and 1596, a request for 300 gets 1596, and one for 1597 gets null.
CL_POOL_ID netClPoolIdGet(NET_POOL_ID pool, int bufSize, int) {
    PoolImpl* p = impl(pool);
    if (!p) return nullptr;
    ClusterPool* best = nullptr;
    for (ClusterPool* c : p->clPools)
        if (c->size >= bufSize && (!best || c->size < best->size)) best = c;
    return reinterpret_cast<CL_POOL_ID>(best);
}

char* netClusterGet(NET_POOL_ID pool, CL_POOL_ID clPool) {
    PoolImpl* p = impl(pool);
    auto* c = reinterpret_cast<ClusterPool*>(clPool);
    if (!p || !c) return nullptr;
    std::lock_guard<std::mutex> lk(p->mutex);
    if (c->free.empty()) return nullptr;
    char* cl = c->free.back();
    c->free.pop_back();
    return cl;
}

// The header picks the free list and the pool argument only the mutex, so the cluster must belong
// to that pool.
void netClFree(NET_POOL_ID pool, char* cluster) {
    PoolImpl* p = impl(pool);
    if (!p || !cluster) return;
    ClusterPool* c = poolOfCluster(cluster);
    std::lock_guard<std::mutex> lk(p->mutex);
    c->free.push_back(cluster);
}

// Never waits for a block: an empty list gives null at once.
M_BLK_ID netMblkGet(NET_POOL_ID pool, int, uint8_t type) {
    PoolImpl* p = impl(pool);
    if (!p) return nullptr;
    M_BLK* m = nullptr;
    {
        std::lock_guard<std::mutex> lk(p->mutex);
        if (p->mBlks.empty()) return nullptr;
        m = p->mBlks.back();
        p->mBlks.pop_back();
    }
    // Needs no lock, since the block is off the list and belongs to this call alone.
    std::memset(m, 0, sizeof *m);
    m->m_type = type;
    m->pNetPool = pool;
    return m;
}

CL_BLK_ID netClBlkGet(NET_POOL_ID pool, int) {
    PoolImpl* p = impl(pool);
    if (!p) return nullptr;
    CL_BLK* b = nullptr;
    {
        std::lock_guard<std::mutex> lk(p->mutex);
        if (p->clBlks.empty()) return nullptr;
        b = p->clBlks.back();
        p->clBlks.pop_back();
    }
    std::memset(b, 0, sizeof *b);
    b->pNetPool = pool;
    return b;
}

// Starts the count at one reference. With a null freeRtn, the last free returns the cluster to its
// pool.
CL_BLK_ID netClBlkJoin(CL_BLK_ID clBlk, char* cluster, int size, CL_FREE_FUNC freeRtn,
                       uintptr_t arg1, uintptr_t arg2, uintptr_t arg3) {
    if (!clBlk || !cluster) return nullptr;
    clBlk->clNode = cluster;
    clBlk->clSize = size;
    clBlk->clRefCnt = 1;
    clBlk->pClFreeRtn = freeRtn;
    clBlk->clFreeArg1 = arg1;
    clBlk->clFreeArg2 = arg2;
    clBlk->clFreeArg3 = arg3;
    return clBlk;
}

// Does not raise clRefCnt, so whoever shares a cluster block between message blocks must raise it
// first.
M_BLK_ID netMblkClJoin(M_BLK_ID mBlk, CL_BLK_ID clBlk) {
    if (!mBlk || !clBlk) return nullptr;
    mBlk->pClBlk = clBlk;
    mBlk->m_data = clBlk->clNode;
    mBlk->m_len = 0;
    mBlk->m_flags |= M_EXT;
    return mBlk;
}

void netClBlkFree(NET_POOL_ID, CL_BLK_ID clBlk) {
    if (!clBlk) return;
    NET_POOL_ID owner = clBlk->pNetPool;
    PoolImpl* p = impl(owner);
    bool last = false;
    {
        // Released before the cluster is freed, because netClFree locks the same mutex, which is
        // not recursive.
        std::lock_guard<std::mutex> lk(p->mutex);
        last = --clBlk->clRefCnt <= 0;
    }
    if (!last) return;
    if (clBlk->pClFreeRtn)
        clBlk->pClFreeRtn(clBlk->clFreeArg1, clBlk->clFreeArg2, clBlk->clFreeArg3);
    else if (clBlk->clNode)
        netClFree(owner, clBlk->clNode);
    // The block is listed only now, as the free routine's arguments were read from it.
    std::lock_guard<std::mutex> lk(p->mutex);
    p->clBlks.push_back(clBlk);
}

void netMblkFree(NET_POOL_ID, M_BLK_ID mBlk) {
    if (!mBlk) return;
    PoolImpl* p = impl(mBlk->pNetPool);
    if (!p) return;
    std::lock_guard<std::mutex> lk(p->mutex);
    p->mBlks.push_back(mBlk);
}

M_BLK_ID netMblkClFree(M_BLK_ID mBlk) {
    if (!mBlk) return nullptr;
    // Read before the free, after which another task may get the block and clear it.
    M_BLK_ID next = mBlk->m_next;
    if (mBlk->pClBlk) netClBlkFree(mBlk->pClBlk->pNetPool, mBlk->pClBlk);
    netMblkFree(mBlk->pNetPool, mBlk);
    return next;
}

void netMblkClChainFree(M_BLK_ID mBlk) {
    while (mBlk) mBlk = netMblkClFree(mBlk);
}

M_BLK_ID netTupleGet(NET_POOL_ID pool, int bufSize, int canWait, uint8_t type, int bestFit) {
    char* cl = netClusterGet(pool, netClPoolIdGet(pool, bufSize, bestFit));
    if (!cl) return nullptr;
    // The block records the cluster's full size, not the request: asking for 100 bytes may give
    // 1596.
    ClusterPool* cp = poolOfCluster(cl);
    CL_BLK_ID b = netClBlkGet(pool, canWait);
    M_BLK_ID m = b ? netMblkGet(pool, canWait, type) : nullptr;
    if (!m) {
        if (b) netClBlkFree(pool, b);   // refcount 0: back to the list without the cluster
        netClFree(pool, cl);
        return nullptr;
    }
    netClBlkJoin(b, cl, cp->size, nullptr, 0, 0, 0);
    return netMblkClJoin(m, b);
}

// Flattens the chain and returns the bytes copied, so lengths 3 and 4 give 7. The caller must size
// buf for the whole chain.
int netMblkToBufCopy(M_BLK_ID mBlk, char* buf, void*) {
    int n = 0;
    for (; mBlk; mBlk = mBlk->m_next) {
        if (mBlk->m_len <= 0) continue;
        std::memcpy(buf + n, mBlk->m_data, size_t(mBlk->m_len));
        n += mBlk->m_len;
    }
    return n;
}

int netPoolFreeCounts(NET_POOL_ID pool, int* mBlks, int* clBlks, int* clusters) {
    PoolImpl* p = impl(pool);
    if (!p) return MUX_ERROR;
    // One lock over all three counts makes them a single consistent snapshot.
    std::lock_guard<std::mutex> lk(p->mutex);
    if (mBlks) *mBlks = int(p->mBlks.size());
    if (clBlks) *clBlks = int(p->clBlks.size());
    if (clusters) {
        int n = 0;
        for (ClusterPool* c : p->clPools) n += int(c->free.size());
        *clusters = n;
    }
    return MUX_OK;
}

}  // extern "C"

namespace mux {

// Equal numbers of all three kinds let exactly that many tuples be out at once. Null areas make
// the pool allocate its own memory.
NET_POOL_ID framePool(int frameBytes, int frames) {
    auto* p = new NET_POOL;
    M_CL_CONFIG m{frames, frames, nullptr, 0};
    CL_DESC c{frameBytes, frames, nullptr, 0};
    if (netPoolInit(p, &m, &c, 1, nullptr) != MUX_OK) {
        delete p;
        return nullptr;
    }
    return p;
}

}  // namespace mux
