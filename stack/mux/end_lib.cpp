// The END library of the drivers: object and MIB-II table set-up, flags, the transmit
// semaphore, the multicast list and the Ethernet routines of the function table.
#include <cstring>
#include <initializer_list>

#include "host/kernel/host_api.h"
#include "stack/mux/mux.h"

// Gives Ethernet drivers the common parts of their END object. A driver first fills the object
// with endObjInit and its interface table with endMib2Init, then hands received chains to
// endRcvRtnCall, which passes them to the routine the MUX installed. Flags and MIB counters are
// changed by atomic operations because several tasks touch them, while transmission is serialised
// by the semaphore word in the object. The multicast list is reference counted, and
// endObjectUnload releases it at the end.
static_assert(sizeof(M2_INTERFACETBL) == 516, "the get-MIB-II ioctl copies 516 bytes");

namespace {
constexpr int32_t kFreeMutex = -1;   // host semaphore word of a free mutex
constexpr int kEtherTypeOffset = 12;

// Tests the group bit of the first byte, so the broadcast address passes as well.
bool isMulticast(const char* address) { return (uint8_t(address[0]) & 0x01) != 0; }
}  // namespace

extern "C" {

// Resets the object to an unattached state. The flags are written plainly here, so this has to run
// before other tasks can see the object; receiveRtn and muxPrivate are left for muxDevLoad to set.
int endObjInit(END_OBJ* end, void* pDevice, const char* name, int unit, NET_FUNCS* funcs,
               const char* description) {
    if (!end || !name || !funcs) return MUX_ERROR;
    end->self = end;
    // A longer name is cut to END_NAME_MAX - 1 characters, and strncpy then writes no terminator,
    // so the next line adds it. Look-ups compare with this shortened copy.
    std::strncpy(end->devObject.name, name, END_NAME_MAX - 1);
    end->devObject.name[END_NAME_MAX - 1] = '\0';
    end->devObject.unit = unit;
    end->devObject.pDescription = description;
    end->devObject.pDevice = pDevice;
    end->pFuncTable = funcs;
    end->txSem = kFreeMutex;
    end->attached = 0;
    end->flags = 0;
    end->multiList = nullptr;
    end->nMulti = 0;
    end->txOffloads = 0;
    end->rxChecksumWord = END_RX_CSUM_NONE;
    return MUX_OK;
}

int endMib2Init(END_OBJ* end, int32_t ifType, const uint8_t* phyAddr, int addrLen, int mtu,
                uint32_t speed) {
    // The negative test comes first, because a negative length cast to size_t would turn into a
    // huge value.
    if (!end || addrLen < 0 || size_t(addrLen) > sizeof end->mib2Tbl.ifPhysAddress.phyAddress)
        return MUX_ERROR;
    M2_INTERFACETBL& t = end->mib2Tbl;
    // Clears the counters too, so calling this again restarts the statistics. It also supplies the
    // terminator of a description cut by strncpy below.
    std::memset(&t, 0, sizeof t);
    if (end->devObject.pDescription)
        std::strncpy(t.ifDescr, end->devObject.pDescription, sizeof t.ifDescr - 1);
    t.ifType = ifType;
    t.ifMtu = mtu;
    t.ifSpeed = speed;
    // Without an address the bytes stay zero, but the length is still recorded.
    if (phyAddr) std::memcpy(t.ifPhysAddress.phyAddress, phyAddr, size_t(addrLen));
    t.ifPhysAddress.addrLength = uint32_t(addrLen);
    t.ifAdminStatus = 1;
    t.ifOperStatus = 1;
    return MUX_OK;
}

// The flags word is shared by the driver's tasks (a restart, the network task's filter
// updates, ioctl callers): each access is one atomic operation on it.
uint32_t endObjFlagsGet(const END_OBJ* end) {
    return end ? __atomic_load_n(&end->flags, __ATOMIC_ACQUIRE) : 0;
}

void endObjFlagSet(END_OBJ* end, uint32_t flags) {
    if (end) __atomic_fetch_or(&end->flags, flags, __ATOMIC_ACQ_REL);
}

void endObjFlagClr(END_OBJ* end, uint32_t flags) {
    // Clears just the given bits: flags 0x5 with 0x1 cleared leaves 0x4, and a bit set by another
    // task at the same moment is not lost.
    if (end) __atomic_fetch_and(&end->flags, ~flags, __ATOMIC_ACQ_REL);
}

// Frees the multicast entries whatever their reference counts, but not the END object itself. The
// emptied list makes a second call harmless.
void endObjectUnload(END_OBJ* end) {
    if (!end) return;
    for (ETHER_MULTI* m = end->multiList; m;) {
        ETHER_MULTI* next = m->next;
        delete m;
        m = next;
    }
    end->multiList = nullptr;
    end->nMulti = 0;
}

int endTxSemTake(END_OBJ* end) { return end ? host_sem_wait(&end->txSem) : MUX_ERROR; }
int endTxSemGive(END_OBJ* end) { return end ? host_sem_signal(&end->txSem) : MUX_ERROR; }

// Takes over the chain in either case: the receive routine gets it, or it is freed while no
// routine is installed yet, so a driver must not use it afterwards.
void endRcvRtnCall(END_OBJ* end, M_BLK_ID chain) {
    if (end && end->receiveRtn) {
        end->receiveRtn(end, chain);
        return;
    }
    netMblkClChainFree(chain);
}

int etherMultiAdd(END_OBJ* end, const char* address) {
    if (!end || !address || !isMulticast(address)) return MUX_ERROR;
    for (ETHER_MULTI* m = end->multiList; m; m = m->next) {
        if (std::memcmp(m->addr, address, ETHER_ADDR_LEN) == 0) {
            // nMulti counts distinct addresses, not requests: adding one address twice leaves
            // nMulti at 1 with a refcount of 2, and it takes two deletes to remove it.
            ++m->refcount;
            return MUX_OK;
        }
    }
    auto* m = new ETHER_MULTI{};
    std::memcpy(m->addr, address, ETHER_ADDR_LEN);
    m->refcount = 1;
    m->next = end->multiList;
    end->multiList = m;
    ++end->nMulti;
    return MUX_OK;
}

int etherMultiDel(END_OBJ* end, const char* address) {
    if (!end || !address) return MUX_ERROR;
    // Walks the links rather than the entries, so the first entry is unlinked in the same way as
    // any other.
    for (ETHER_MULTI** at = &end->multiList; *at; at = &(*at)->next) {
        ETHER_MULTI* m = *at;
        if (std::memcmp(m->addr, address, ETHER_ADDR_LEN) != 0) continue;
        if (--m->refcount == 0) {
            *at = m->next;
            delete m;
            --end->nMulti;
        }
        return MUX_OK;
    }
    return MUX_ERROR;
}

int etherMultiGet(END_OBJ* end, MULTI_TABLE* table) {
    if (!end || !table || !table->pTable) return MUX_ERROR;
    int n = 0;
    // len is the room in bytes on entry and the bytes written on return. With len 20 and four
    // addresses, three fit and len becomes 18; the most recently added come first.
    for (ETHER_MULTI* m = end->multiList; m && n + ETHER_ADDR_LEN <= table->len; m = m->next) {
        std::memcpy(table->pTable + n, m->addr, ETHER_ADDR_LEN);
        n += ETHER_ADDR_LEN;
    }
    table->len = n;
    return MUX_OK;
}

M_BLK_ID endEtherAddressForm(M_BLK_ID data, M_BLK_ID src, M_BLK_ID dst, int) {
    // The kernel stack forms its own headers; the card's own protocols hand whole frames.
    (void)src;
    (void)dst;
    return data;
}

int endEtherPacketDataGet(M_BLK_ID data, LL_HDR_INFO* info) {
    // Only the first buffer is looked at, so the whole Ethernet header must lie in it.
    if (!data || !info || data->m_len < SIZEOF_ETHERHEADER) return MUX_ERROR;
    const auto* p = reinterpret_cast<const uint8_t*>(data->m_data);
    info->destAddrOffset = 0;
    info->destSize = ETHER_ADDR_LEN;
    info->srcAddrOffset = ETHER_ADDR_LEN;
    info->srcSize = ETHER_ADDR_LEN;
    info->ctrlAddrOffset = 0;
    info->ctrlSize = 0;
    // The field is in network byte order: bytes 0x08 0x00 give 0x0800. In an 802.3 frame this
    // value is the length.
    info->pktType = (p[kEtherTypeOffset] << 8) | p[kEtherTypeOffset + 1];
    info->dataOffset = SIZEOF_ETHERHEADER;
    return MUX_OK;
}

int endEtherPacketAddrGet(M_BLK_ID data, M_BLK_ID src, M_BLK_ID dst, M_BLK_ID esrc,
                          M_BLK_ID edst) {
    if (!data || data->m_len < SIZEOF_ETHERHEADER) return MUX_ERROR;
    // The blocks are made to point into the frame and nothing is copied, so they are valid only as
    // long as the data buffer is. Null blocks are skipped.
    for (M_BLK_ID m : {src, esrc}) {
        if (!m) continue;
        m->m_data = data->m_data + ETHER_ADDR_LEN;
        m->m_len = ETHER_ADDR_LEN;
    }
    for (M_BLK_ID m : {dst, edst}) {
        if (!m) continue;
        m->m_data = data->m_data;
        m->m_len = ETHER_ADDR_LEN;
    }
    return MUX_OK;
}

void endM2Count(uint32_t* counter, uint32_t amount) {
    // Relaxed order is enough, as the counter only has to lose no increment and publishes no other
    // data.
    __atomic_fetch_add(counter, amount, __ATOMIC_RELAXED);
}

void endM2Copy(const END_OBJ* end, M2_INTERFACETBL* out) {
    std::memcpy(out, &end->mib2Tbl, sizeof *out);
    const M2_INTERFACETBL& t = end->mib2Tbl;
    // Rereads atomically the counters that may change during the copy. Each value is whole, but
    // they are read one after another and need not belong to the same instant.
    for (auto field : {&M2_INTERFACETBL::ifInOctets, &M2_INTERFACETBL::ifInUcastPkts,
                       &M2_INTERFACETBL::ifInNUcastPkts, &M2_INTERFACETBL::ifInDiscards,
                       &M2_INTERFACETBL::ifInErrors, &M2_INTERFACETBL::ifInUnknownProtos,
                       &M2_INTERFACETBL::ifOutOctets, &M2_INTERFACETBL::ifOutUcastPkts,
                       &M2_INTERFACETBL::ifOutNUcastPkts, &M2_INTERFACETBL::ifOutDiscards,
                       &M2_INTERFACETBL::ifOutErrors, &M2_INTERFACETBL::ifOutQLen})
        out->*field = __atomic_load_n(&(t.*field), __ATOMIC_RELAXED);
}

}  // extern "C"
