// Capture units at the MUX: the filter is run by libpcap's bpf_filter on each frame of the
// attached device, in both directions; taken frames become records in the unit's buffer.
#include "stack/mux/bpf_unit.h"

#include <sys/types.h>
#include <pcap/bpf.h>
#include <pcap/pcap.h>
#include <sys/time.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/kernel/host_api.h"
#include "stack/mux/mux_private.h"

// Captures frames passing through the MUX into per-unit buffers, and sends raw frames back through
// it. Open units sit in a registry that bpfTap walks for each frame; an attached unit on the same
// interface runs its filter and appends a record, which wakes a blocked reader and calls the
// notify routine. Readers then take whole records off the front of the store. A unit must be
// attached before it can read or write, and its buffer size can be set only before that. The
// registry lock guards the list of units, and each unit's own lock guards its filter, store and
// settings.
struct BpfUnit {
    std::mutex m;
    std::condition_variable arrived;
    std::string ifName;
    std::vector<bpf_insn> filter;   // empty: every frame
    std::vector<uint8_t> store;     // records waiting
    size_t capacity = BPF_DEFAULT_BUFFER;
    uint32_t timeoutMs = 0;
    bool nonBlocking = false;
    bool attached = false;
    BPF_NOTIFY_RTN notify = nullptr;
    void* notifyArg = nullptr;
    uint32_t received = 0, dropped = 0;
};

// bpfUnitSetFilter casts and bpfCompile copies raw memory between the two types, so a size
// difference would garble every instruction after the first.
static_assert(sizeof(BpfInsn) == sizeof(bpf_insn), "the instruction layout is libpcap's");

namespace mux {
namespace {

constexpr int kMaxFrame = 1600;
constexpr int kWritePoolFrames = 16;
constexpr int kWriteTries = 50;

// Guards g_units. bpfTap takes it first and a unit's lock second, so code holding a unit's lock
// must not wait for this one.
std::mutex g_unitsMutex;
std::vector<BpfUnit*> g_units;
// Mirrors the number of registered units, so that bpfTap can return without taking a lock while
// there are none.
std::atomic<int> g_open{0};

// The pool is made on the first call and shared by every sender; whatever that call gave, even
// null, is kept for later calls.
NET_POOL_ID writePool() {
    static NET_POOL_ID pool = framePool(kMaxFrame, kWritePoolFrames);
    return pool;
}

Device* deviceNamed(const std::string& ifName) {
    std::lock_guard<std::mutex> lk(tableMutex());
    for (Device* d : devices())
        if (d->tapName == ifName) return d;
    return nullptr;
}

// Appends a record; false when the buffer has no room for it.
bool append(BpfUnit& u, const uint8_t* frame, uint32_t wire, uint32_t caplen) {
    // The padding counts against the capacity: a 60-byte capture needs 18 + 60 = 78, rounded up to
    // 80 bytes, so a 4096-byte buffer holds 51 such records and refuses the next.
    uint32_t need = bpfWordAlign(BPF_RECORD_HEADER_BYTES + caplen);
    if (u.store.size() + need > u.capacity) return false;
    timeval now{};
    gettimeofday(&now, nullptr);
    BpfRecordHeader h{uint32_t(now.tv_sec), uint32_t(now.tv_usec), caplen, wire,
                      uint16_t(BPF_RECORD_HEADER_BYTES)};
    size_t at = u.store.size();
    u.store.resize(at + need, 0);
    // Copies 18 bytes and not sizeof h, since the compiler pads the structure to 20 and the frame
    // has to start at bh_hdrlen.
    std::memcpy(u.store.data() + at, &h, BPF_RECORD_HEADER_BYTES);
    std::memcpy(u.store.data() + at + BPF_RECORD_HEADER_BYTES, frame, caplen);
    return true;
}

}  // namespace

void bpfTap(Device& d, M_BLK_ID chain) {
    if (g_open.load(std::memory_order_relaxed) == 0 || !chain) return;
    // A frame in one buffer is filtered where it lies, and copied only into the records of the
    // units that take it; a chain is gathered first.
    uint8_t gathered[kMaxFrame];
    // Pointing at the gather buffer doubles as the sign that the chain still has to be gathered;
    // the single-buffer case below moves the pointer away and so skips the loop.
    const uint8_t* frame = gathered;
    uint32_t n = 0, wire = 0;
    if (!chain->m_next && chain->m_len > 0) {
        frame = reinterpret_cast<const uint8_t*>(chain->m_data);
        wire = uint32_t(chain->m_len);
        n = std::min<uint32_t>(wire, kMaxFrame);
    }
    for (M_BLK_ID m = chain; m && frame == gathered; m = m->m_next) {
        if (m->m_len <= 0) continue;
        wire += uint32_t(m->m_len);
        // wire counts the whole frame while n stops at kMaxFrame: two buffers of 1000 bytes give
        // wire 2000 and n 1600, the second copy taking only 600.
        uint32_t take = std::min<uint32_t>(uint32_t(m->m_len), kMaxFrame - n);
        std::memcpy(gathered + n, m->m_data, take);
        n += take;
    }
    // The registry lock is held while waking, so that no unit closes under its notify.
    std::lock_guard<std::mutex> lk(g_unitsMutex);
    {
        for (BpfUnit* u : g_units) {
            std::lock_guard<std::mutex> ul(u->m);
            if (!u->attached || u->ifName != d.tapName) continue;
            // The filter's result is the number of bytes to keep, 0 meaning the frame is refused.
            // It gets both the wire length and the bytes present, and a result above n is cut to n
            // when the record is appended.
            uint32_t snap = u->filter.empty() ? n : bpf_filter(u->filter.data(), frame, wire, n);
            if (snap == 0) continue;
            // Counted before the append, so received includes the dropped frames: 10 taken with 3
            // dropped leaves 7 stored.
            ++u->received;
            if (!append(*u, frame, wire, std::min(snap, n))) {
                ++u->dropped;
                continue;
            }
            u->arrived.notify_all();
            // The routine runs with the registry lock and this unit's lock both held. It must not
            // call unit functions that take either, such as bpfUnitRead, or it would deadlock; it
            // should only signal another task.
            if (u->notify) u->notify(u->notifyArg);
        }
    }
}

}  // namespace mux

using namespace mux;

extern "C" {

BpfUnit* bpfUnitOpen(int bufferBytes) {
    auto* u = new BpfUnit;
    if (bufferBytes > 0) u->capacity = size_t(bufferBytes);
    std::lock_guard<std::mutex> lk(g_unitsMutex);
    g_units.push_back(u);
    g_open.fetch_add(1);
    return u;
}

int bpfUnitClose(BpfUnit* unit) {
    if (!unit) return -1;
    {
        std::lock_guard<std::mutex> lk(g_unitsMutex);
        // The pointer is looked up before it is used, so one that is not registered gives -1
        // without being dereferenced.
        auto it = std::find(g_units.begin(), g_units.end(), unit);
        if (it == g_units.end()) return -1;
        g_units.erase(it);
        g_open.fetch_sub(1);
    }
    delete unit;
    return 0;
}

// Attaching again moves the unit to the new interface and discards its waiting records, so one
// read never mixes two devices. The counters and the filter stay.
int bpfUnitAttach(BpfUnit* unit, const char* ifName) {
    if (!unit || !ifName || !deviceNamed(ifName)) return -1;
    std::lock_guard<std::mutex> lk(unit->m);
    unit->ifName = ifName;
    unit->attached = true;
    unit->store.clear();
    return 0;
}

const char* bpfUnitInterface(const BpfUnit* unit) { return unit ? unit->ifName.c_str() : ""; }

int bpfUnitSetFilter(BpfUnit* unit, const BpfInsn* program, unsigned count) {
    if (!unit) return -1;
    std::vector<bpf_insn> f;
    if (program && count) {
        auto* p = reinterpret_cast<const bpf_insn*>(program);
        // Checked before the unit is touched: an invalid program leaves the old filter and its
        // records in place.
        if (!bpf_validate(p, int(count))) return -1;
        f.assign(p, p + count);
    }
    std::lock_guard<std::mutex> lk(unit->m);
    // The old instructions end up in f, which is freed after the lock is released because it was
    // declared before the lock.
    unit->filter.swap(f);
    unit->store.clear();   // records taken by the old filter go with it
    return 0;
}

void bpfUnitSetTimeout(BpfUnit* unit, uint32_t ms) {
    if (!unit) return;
    std::lock_guard<std::mutex> lk(unit->m);
    unit->timeoutMs = ms;
}

uint32_t bpfUnitTimeout(const BpfUnit* unit) { return unit ? unit->timeoutMs : 0; }

void bpfUnitSetNonBlocking(BpfUnit* unit, int on) {
    if (!unit) return;
    std::lock_guard<std::mutex> lk(unit->m);
    unit->nonBlocking = on != 0;
}

int bpfUnitBufferBytes(const BpfUnit* unit) { return unit ? int(unit->capacity) : -1; }

int bpfUnitSetBufferBytes(BpfUnit* unit, int bytes) {
    // The size must exceed the bare header, or no record with data could ever fit.
    if (!unit || bytes <= BPF_RECORD_HEADER_BYTES) return -1;
    std::lock_guard<std::mutex> lk(unit->m);
    if (unit->attached) return -1;
    unit->capacity = size_t(bytes);
    return 0;
}

void bpfUnitFlush(BpfUnit* unit) {
    if (!unit) return;
    std::lock_guard<std::mutex> lk(unit->m);
    unit->store.clear();
}

// Waits for records if there are none, then moves as many whole ones as fit into the caller's
// buffer. The unit's lock is held throughout except while waiting, when the condition variable
// releases it so that bpfTap can append.
int bpfUnitRead(BpfUnit* unit, char* buffer, int length, int* wouldBlock) {
    if (wouldBlock) *wouldBlock = 0;
    if (!unit || !buffer || length < 0) return -1;
    std::unique_lock<std::mutex> lk(unit->m);
    if (!unit->attached) return -1;
    if (unit->store.empty()) {
        if (unit->nonBlocking) {
            if (wouldBlock) *wouldBlock = 1;
            return -1;
        }
        uint32_t token = host_block_begin();
        // The predicate is tested again after each wake-up, so a spurious one, or a flush before
        // the reader runs, does not end the wait early.
        auto ready = [unit] { return !unit->store.empty(); };
        if (unit->timeoutMs) unit->arrived.wait_for(lk, std::chrono::milliseconds(unit->timeoutMs), ready);
        else unit->arrived.wait(lk, ready);
        host_block_end(token);
    }
    // Whole records only; the rest waits for the next read.
    size_t n = 0;
    // Walks the headers to find where the last fitting record ends. With records of 80 bytes and a
    // length of 200, n stops at 160 and the third record stays.
    while (n < unit->store.size()) {
        BpfRecordHeader h;
        std::memcpy(&h, unit->store.data() + n, BPF_RECORD_HEADER_BYTES);
        size_t rec = bpfWordAlign(h.bh_hdrlen + h.bh_caplen);
        if (n + rec > size_t(length)) break;
        n += rec;
    }
    std::memcpy(buffer, unit->store.data(), n);
    unit->store.erase(unit->store.begin(), unit->store.begin() + long(n));
    return int(n);
}

int bpfUnitReadable(BpfUnit* unit) {
    if (!unit) return 0;
    std::lock_guard<std::mutex> lk(unit->m);
    return int(unit->store.size());
}

int bpfUnitWrite(BpfUnit* unit, const char* frame, int length) {
    if (!unit) return -1;
    std::string ifName;
    {
        // Only the name is copied under the lock. bpfTap takes the same non-recursive lock, so
        // holding it during the send would deadlock if the frame were captured by this unit.
        std::lock_guard<std::mutex> lk(unit->m);
        if (!unit->attached) return -1;
        ifName = unit->ifName;
    }
    return bpfFrameSend(ifName.c_str(), frame, length);
}

int bpfStationAddress(const char* ifName, uint8_t* mac) {
    Device* d = ifName && mac ? deviceNamed(ifName) : nullptr;
    return d && muxIoctl(&d->end, EIOCGADDR, reinterpret_cast<char*>(mac)) == 0 ? 0 : -1;
}

int bpfFrameSend(const char* ifName, const char* frame, int length) {
    // Shorter than an Ethernet header or longer than a pool buffer is refused, which keeps the
    // copy below within kMaxFrame.
    if (!ifName || !frame || length < SIZEOF_ETHERHEADER || length > kMaxFrame) return -1;
    Device* d = deviceNamed(ifName);
    NET_POOL_ID pool = writePool();
    if (!d || !pool) return -1;
    M_BLK_ID m = netTupleGet(pool, kMaxFrame, M_DONTWAIT, MT_DATA, 1);
    if (!m) return -1;
    std::memcpy(m->m_data, frame, size_t(length));
    m->m_len = length;
    m->m_pkthdr.len = length;
    m->m_flags |= M_PKTHDR;
    // The low bit of the first destination byte marks a group address: ff:ff:ff:ff:ff:ff sets
    // M_BCAST, 01:00:5e:00:00:01 sets M_MCAST.
    if (frame[0] & 1) m->m_flags |= (std::memcmp(frame, "\xff\xff\xff\xff\xff\xff", 6) == 0 ? M_BCAST : M_MCAST);
    // Only END_ERR_BLOCK is retried, up to 50 times with a sleep between. After any other result
    // the chain is no longer touched here; it is freed only when every try was blocked.
    for (int i = 0; i < kWriteTries; ++i) {
        int rc = muxSend(&d->end, m);
        if (rc != END_ERR_BLOCK) return rc == MUX_OK ? length : -1;
        host_task_sleep(1);   // the ring is full: the chain is still ours
    }
    netMblkClChainFree(m);
    return -1;
}

void bpfUnitSetNotify(BpfUnit* unit, BPF_NOTIFY_RTN routine, void* arg) {
    if (!unit) return;
    std::lock_guard<std::mutex> lk(unit->m);
    unit->notify = routine;
    unit->notifyArg = arg;
}

void bpfUnitStats(const BpfUnit* unit, uint32_t* received, uint32_t* dropped) {
    if (!unit) return;
    // Locking changes the mutex, hence the cast; the lock makes the two counts belong together.
    std::lock_guard<std::mutex> lk(const_cast<BpfUnit*>(unit)->m);
    if (received) *received = unit->received;
    if (dropped) *dropped = unit->dropped;
}

int bpfUnitsOpen(void) { return g_open.load(); }

int bpfCompile(const char* expression, BpfInsn** program) {
    constexpr int kSnap = 65535;
    if (!expression || !program) return -1;
    bpf_program p{};
    if (pcap_compile_nopcap(kSnap, DLT_EN10MB, &p, expression, 1, PCAP_NETMASK_UNKNOWN) != 0) return -1;
    // The program is copied into an array from new[] so that bpfProgramFree can release it with
    // delete[], while libpcap frees its own memory. At least one element is allocated, even for an
    // empty program.
    auto* copy = new BpfInsn[p.bf_len ? p.bf_len : 1];
    std::memcpy(copy, p.bf_insns, sizeof(BpfInsn) * p.bf_len);
    int n = int(p.bf_len);
    pcap_freecode(&p);
    *program = copy;
    return n;
}

void bpfProgramFree(BpfInsn* program) { delete[] program; }

}  // extern "C"
