// The DHCPv4 client library: its start and shutdown, the lease record, the event ring, the
// receive task "tDhcpcReadTask", the state task "tDhcpcStateTask" and the dispatcher.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dhcp/v4/dhcpc_private.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "stack/mux/bpf_unit.h"
#include "stack/select/select.h"
#include "stack/sockets/sockets.h"

// Runs one DHCP lease through two tasks joined by an event ring. The receive task reads the packet
// device and the UDP socket into buffer slots and queues events that point into them; callers and
// the watchdog use the same ring. The state task alone takes events out and passes them to the
// state handlers, so two handlers never run at once. The calls go in the order dhcpcLibInit,
// dhcpcInit, dhcpcBind, and dhcpcShutdown returns once both tasks are done with the library.
SEM_ID tcpDhcpDoneSem = nullptr;

namespace dhcpc {

namespace {
constexpr int kPriority = 56, kStateStack = 15360, kReadStack = 5000;
constexpr char kDownPipe[] = "/pipe/dhcpcdown";
std::atomic<bool> g_running{false};

Library* g_lib = nullptr;

// A scale of 0 counts as 1, which keeps ticksFor from dividing by zero. With scale 10 and 60 ticks
// a second, 30 seconds become 30 * 60 / 10 = 180 ticks, and nowSeconds counts those ticks as 30
// seconds again.
uint32_t scale() { return ezjTimeScale() ? ezjTimeScale() : 1; }

// The pending mark needs no semaphore give of its own: it is set only when the ring is full, so
// the state task still has events to wake for and looks at the mark after each one.
void watchdogFired(intptr_t parameter) {
    auto* l = reinterpret_cast<DhcpLease*>(parameter);
    // A stale expiry (the lease left the state that armed it) is dropped.
    if (l->armedFor.load() != l->cur) return;
    Event e;
    e.source = SRC_AUTO;
    e.type = EV_TIMEOUT;
    e.lease = l;
    // A time-out is never lost to a full ring: the state task takes the pending mark.
    if (!queue(e)) l->timeoutPending = true;
}

bool take(Event& e) {
    std::lock_guard<std::mutex> lk(lib().ringLock);
    if (lib().ringCount == 0) return false;
    e = lib().ring[lib().ringHead];
    lib().ringHead = (lib().ringHead + 1) % kRingEvents;
    --lib().ringCount;
    return true;
}

// Wakes the receive task so that it waits on a new lease's packet device too.
void signalReader() {
    // The byte goes over loopback to the client port, where the data socket is bound. readTask has
    // no bound lease at that point, so it drops the byte and builds its next descriptor set with
    // the new device.
    int s = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    if (s < 0) return;
    vx::sockaddr_in to{};
    to.sin_len = sizeof to;
    to.sin_family = vx::AF_INET;
    to.sin_port = vx::htons(lib().clientPort);
    to.sin_addr.s_addr = vx::htonl(0x7f000001u);
    const char a = 0x61;
    vx::sendto(s, &a, 1, 0, reinterpret_cast<vx::sockaddr*>(&to), sizeof to);
    vx::socketClose(s);
}

// Each capture record of one read of the packet device becomes a message event; the last
// one frees the slot once handled.
void queueRecords(DhcpLease* l, int slot, int n) {
    constexpr int kLinkHeader = 14, kMaxRecords = 32;
    uint8_t* buf = lib().slots[slot].buffer;
    Event found[kMaxRecords];
    int count = 0;
    for (int at = 0; at + BPF_RECORD_HEADER_BYTES <= n && count < kMaxRecords;) {
        BpfRecordHeader h;
        std::memcpy(&h, buf + at, BPF_RECORD_HEADER_BYTES);
        if (at + int(h.bh_hdrlen + h.bh_caplen) > n || h.bh_hdrlen < BPF_RECORD_HEADER_BYTES) break;
        if (int(h.bh_caplen) > kLinkHeader) {
            Event& e = found[count++];
            e.type = EV_MESSAGE;
            e.lease = l;
            e.slot = slot;
            e.message = buf + at + h.bh_hdrlen + kLinkHeader;
            e.length = int(h.bh_caplen) - kLinkHeader;
        }
        at += int(bpfWordAlign(h.bh_hdrlen + h.bh_caplen));
    }
    if (count == 0) {
        lib().slots[slot].free = true;
        return;
    }
    found[count - 1].last = true;
    for (int i = 0; i < count; ++i)
        if (!queue(found[i]) && found[i].last) lib().slots[slot].free = true;
}

void readTask() {
    Library& L = lib();
    int slot = 0;
    for (;;) {
        vx::fd_set r{};
        vx::fdSet(L.dataSocket, &r);
        vx::fdSet(L.downPipe, &r);
        int width = std::max(L.dataSocket, L.downPipe);
        // The lease and its descriptor are read together under taskLock, the counterpart of
        // dhcpcInit publishing the lease.
        taskLock();
        DhcpLease* l = L.lease && L.lease->active ? L.lease : nullptr;
        const int bpf = l ? l->bpf : -1;
        taskUnlock();
        if (bpf >= 0) {
            vx::fdSet(bpf, &r);
            width = std::max(width, bpf);
        }
        if (vx::select(width + 1, &r, nullptr, nullptr, nullptr) <= 0) continue;
        if (vx::fdIsSet(L.downPipe, &r)) {
            char b;
            vx::read(L.downPipe, &b, 1);
            semGive(L.readDone);
            return;
        }
        Slot& s = L.slots[slot];
        // select returns at once while the input stays unread, so the delay lets the state task,
        // which has the same priority, run and free the slot.
        if (!s.free) {
            taskDelay(1);   // the slot is still in use: wait, same slot
            continue;
        }
        s.free = false;
        if (vx::fdIsSet(L.dataSocket, &r)) {
            const long n = vx::recvfrom(L.dataSocket, s.buffer, size_t(L.maxSize), 0, nullptr, nullptr);
            // The socket counts only while the lease is bound. It is read in the other states too,
            // since unread data would wake select again at once.
            if (n > 0 && l && l->cur == S_BOUND) {
                Event e;
                e.type = EV_MESSAGE;
                e.lease = l;
                e.slot = slot;
                e.message = s.buffer;
                e.length = int(n);
                e.fromSocket = true;
                e.last = true;
                if (!queue(e)) s.free = true;
            } else {
                s.free = true;
            }
        } else if (bpf >= 0 && vx::fdIsSet(bpf, &r)) {
            const int n = vx::read(bpf, s.buffer, std::min<int>(kSlotBytes, l->readSize));
            if (n > 0) queueRecords(l, slot, n);
            else s.free = true;
        } else {
            s.free = true;
            continue;
        }
        slot = (slot + 1) % kSlots;
    }
}
int readEntry(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
              intptr_t, intptr_t) {
    readTask();
    return 0;
}

// One event through the handlers of the lease's states.
void dispatch(DhcpLease& l, Event& e) {
    if (e.type == EV_MESSAGE && e.source == SRC_AUTO && !e.message) {
        if (e.last && e.slot >= 0) lib().slots[e.slot].free = true;
        return;
    }
    if (e.type == EV_MESSAGE) {
        if (e.fromSocket) {
            l.msg = e.message;
            l.msgLength = e.length;
            l.ipLength = e.length + 28;
        } else {
            const int ihl = (e.message[0] & 0x0f) * 4;
            // Padding can follow the datagram and a capture can be cut short, so the smaller
            // length counts. A first byte of 0x45 gives a 20-byte header; a UDP length of 308 then
            // yields a 300-byte message at offset 28 and an ipLength of 328. A UDP length of 8 or
            // less leaves msg null.
            const int udp = e.length >= ihl + 8 ? (e.message[ihl + 4] << 8 | e.message[ihl + 5]) : 0;
            const int dhcp = std::min(udp - 8, e.length - ihl - 8);
            l.msg = dhcp > 0 ? e.message + ihl + 8 : nullptr;
            l.msgLength = dhcp > 0 ? dhcp : 0;
            l.ipLength = ihl + udp;
        }
    }
    // R_AGAIN hands the same event to the state just entered, so one event can carry the lease
    // through several states. The other results end the loop.
    for (;;) {
        const int before = l.cur;
        int rc = dispatchState(l, e);
        if (rc == R_DONE) {
            if (e.type == EV_MESSAGE && e.last && e.slot >= 0) lib().slots[e.slot].free = true;
            // The library forgets the record before it is freed, so the receive task's next pass
            // finds no lease. l must not be touched after leaseCleanup.
            if (lib().lease == &l) lib().lease = nullptr;
            leaseCleanup(&l);
            return;
        }
        if (rc == R_ERROR) {
            l.prev = S_ERROR;
            l.cur = S_INIT;
            if (l.wait) semGive(l.sem);
            break;
        }
        // Unread captures are dropped on entering the bound state. Retyping the event keeps the
        // next handler from taking the same message for a new one if the loop goes round again.
        if (l.cur == S_BOUND && before != S_BOUND) {
            flushCapture(l);
            if (l.wait) semGive(l.sem);
            e.type = EV_BOUND_MARK;
        }
        if (rc != R_AGAIN) break;
    }
    // A message that led to the bound state was retyped above but still holds its slot, hence the
    // second type. Events from dhcpcBind have slot -1 and free nothing.
    if (e.type == EV_MESSAGE || e.type == EV_BOUND_MARK) {
        l.msg = nullptr;
        l.msgLength = 0;
        if (e.last && e.slot >= 0) lib().slots[e.slot].free = true;
    }
}

// The receive task has to confirm its exit first, because it waits in select on the socket and
// pipe closed here. The Library object stays allocated, so dhcpcLibInit can start again on it.
void cleanupLibrary() {
    Library& L = lib();
    const char b = 1;
    vx::write(L.downPipe, &b, 1);
    semTake(L.readDone, WAIT_FOREVER);
    vx::socketClose(L.dataSocket);
    vx::close(L.downPipe);
    pipeDevDelete(kDownPipe, 1);
    if (L.arpDevice >= 0) vx::close(L.arpDevice);
    semDelete(L.events);
    semDelete(L.readDone);
    L.initialised = false;
}

void stateTask() {
    Library& L = lib();
    for (;;) {
        semTake(L.events, WAIT_FOREVER);
        Event e;
        const bool got = take(e);
        DhcpLease* pending = L.lease;
        if (got) {
            const bool badAuto = e.source == SRC_AUTO && e.type > EV_TIMEOUT;
            const bool badUser = e.source == SRC_USER && (e.type < EV_BIND || e.type > EV_BOUND_MARK);
            if (e.source == SRC_USER && e.type == EV_SHUTDOWN) {
                if (L.lease) {
                    // A shutdown event carries no lease, so a copy retyped to EV_RELEASE takes the
                    // current lease through its handlers first.
                    Event r = e;
                    r.type = EV_RELEASE;
                    r.lease = L.lease;
                    dispatch(*L.lease, r);
                    if (L.lease) {   // a handler that kept it: free it all the same
                        leaseCleanup(L.lease);
                        L.lease = nullptr;
                    }
                }
                cleanupLibrary();
                break;
            }
            // Comparing the pointer without following it drops events of a lease that has since
            // been freed. A dropped message still gives its slot back, or the receive task would
            // wait on that slot for good.
            if (!badAuto && !badUser && e.lease && e.lease == L.lease) dispatch(*e.lease, e);
            else if (e.type == EV_MESSAGE && e.last && e.slot >= 0) L.slots[e.slot].free = true;
        }
        // Read again because the dispatch above may have freed the lease.
        pending = L.lease;
        if (pending && pending->timeoutPending.exchange(false)) {
            Event t;
            t.type = EV_TIMEOUT;
            t.lease = pending;
            dispatch(*pending, t);
        }
    }
    // Cleared after cleanupLibrary, so dhcpcShutdown, which polls it, returns with the sockets
    // already closed.
    g_running = false;
    if (tcpDhcpDoneSem) semGive(tcpDhcpDoneSem);
}
int stateEntry(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t) {
    stateTask();
    return 0;
}

}  // namespace

// Usable only after the first dhcpcLibInit has allocated the library.
Library& lib() { return *g_lib; }

uint32_t nowSeconds() {
    return uint32_t(tick64Get() * scale() / uint64_t(sysClkRateGet()));
}
// The result lies between one tick and a day. At 60 ticks a second and scale 1, 302400 seconds
// would be 18144000 ticks and are cut to 5184000, so an expiry does not prove that the full time
// has passed.
int ticksFor(uint32_t seconds) {
    const uint64_t t = uint64_t(seconds) * uint64_t(sysClkRateGet()) / scale();
    // Long leases re-arm in steps: a watchdog never gets more than a day at once.
    const uint64_t day = uint64_t(86400) * uint64_t(sysClkRateGet()) / scale();
    return int(t == 0 ? 1 : std::min(t, day));
}
// Zero stays zero, since subtracting would wrap round. 4 becomes 3 or 4; 1 may become 0, which
// ticksFor raises to one tick.
uint32_t jittered(uint32_t seconds) {
    return seconds == 0 ? 0 : seconds - 1 + uint32_t(std::rand() % 2);
}
// Records l.cur as the arming state, so a handler has to change the state before calling this;
// otherwise watchdogFired drops the expiry.
void arm(DhcpLease& l, uint32_t seconds) {
    wdCancel(l.wd);
    l.armedFor = l.cur;
    wdStart(l.wd, ticksFor(seconds), watchdogFired, reinterpret_cast<intptr_t>(&l));
}
// -1 matches no state, so an expiry already under way is dropped even if the cancel comes too
// late.
void disarm(DhcpLease& l) {
    l.armedFor = -1;
    if (l.wd) wdCancel(l.wd);
}

// False means the ring is full and nothing was stored, so a slot named by the event stays the
// caller's to free. With the head at 8 and 3 events queued, the new one lands at (8 + 3) % 10 = 1.
bool queue(const Event& e) {
    {
        std::lock_guard<std::mutex> lk(lib().ringLock);
        if (lib().ringCount == kRingEvents) return false;
        lib().ring[(lib().ringHead + lib().ringCount) % kRingEvents] = e;
        ++lib().ringCount;
    }
    semGive(lib().events);
    return true;
}

}  // namespace dhcpc

using namespace dhcpc;

extern "C" {

int dhcpcLibInit(int serverPort, int clientPort, int maxLeases, int maxSize, int offerWait,
                 int defaultLease, int minLease) {
    if (g_lib && g_lib->initialised) return 0;
    if (maxSize < dhcp4::kMaxMessage || maxLeases < 1) {
        errnoSet(DHCPC_E_ALLOC);
        return -1;
    }
    if (!g_lib) g_lib = new Library;
    Library& L = *g_lib;
    L.serverPort = uint16_t(serverPort);
    L.clientPort = uint16_t(clientPort);
    L.maxSize = maxSize;
    L.offerWait = uint32_t(offerWait);
    L.defaultLease = defaultLease;
    L.minLease = uint32_t(minLease);
    L.lease = nullptr;
    L.ringHead = L.ringCount = 0;
    for (auto& s : L.slots) s.free = true;
    L.dataSocket = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    if (L.dataSocket < 0) return -1;
    int on = 1;
    vx::setsockopt(L.dataSocket, vx::SOL_SOCKET, vx::SO_REUSEADDR, &on, sizeof on);
    vx::setsockopt(L.dataSocket, vx::SOL_SOCKET, vx::SO_BROADCAST, &on, sizeof on);
    vx::sockaddr_in any{};
    any.sin_len = sizeof any;
    any.sin_family = vx::AF_INET;
    any.sin_port = vx::htons(L.clientPort);
    if (vx::bind(L.dataSocket, reinterpret_cast<vx::sockaddr*>(&any), sizeof any) != 0) {
        vx::socketClose(L.dataSocket);
        return -1;
    }
    if (pipeDevCreate(kDownPipe, 1, 1) != 0 || (L.downPipe = vx::open(kDownPipe, 2, 0)) < 0) {
        pipeDevDelete(kDownPipe, 1);
        vx::socketClose(L.dataSocket);
        return -1;
    }
    L.events = semCCreate(SEM_Q_FIFO, 0);
    L.readDone = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    if (!L.events || !L.readDone) {
        if (L.events) semDelete(L.events);
        if (L.readDone) semDelete(L.readDone);
        vx::close(L.downPipe);
        pipeDevDelete(kDownPipe, 1);
        vx::socketClose(L.dataSocket);
        errnoSet(DHCPC_E_ALLOC);
        return -1;
    }
    L.arpDevice = -1;
    L.initialised = true;
    // Set before the tasks start, because the state task clears it when it ends.
    g_running = true;
    L.readTask = taskSpawn("tDhcpcReadTask", kPriority, 0, kReadStack, readEntry, 0, 0, 0, 0, 0,
                           0, 0, 0, 0, 0);
    L.stateTask = L.readTask > 0 ? taskSpawn("tDhcpcStateTask", kPriority, 0, kStateStack,
                                             stateEntry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)
                                 : -1;
    if (L.readTask <= 0 || L.stateTask <= 0) {
        // A receive task that did start is stopped through the pipe before the things it waits on
        // are deleted.
        if (L.readTask > 0) {
            const char b = 1;
            vx::write(L.downPipe, &b, 1);
            semTake(L.readDone, WAIT_FOREVER);
        }
        semDelete(L.events);
        semDelete(L.readDone);
        vx::close(L.downPipe);
        pipeDevDelete(kDownPipe, 1);
        vx::socketClose(L.dataSocket);
        L.initialised = false;
        g_running = false;
        return -1;
    }
    return 0;
}

int dhcpcCacheHookAdd(int (*cache)(int, uint32_t*, int*, const void*)) {
    if (!g_lib || !g_lib->initialised) {
        errnoSet(DHCPC_E_NOT_INIT);
        return -1;
    }
    g_lib->cache = cache;
    return 0;
}

// With a valid DHCP lease this only queues a verification and returns at once, even for a
// synchronous call. Otherwise it starts an exchange from S_INIT_REBOOT and, if synchronous, sleeps
// until dispatch reports the bound state or an error.
int dhcpcBind(DhcpLease* l, int synchronous) {
    if (!g_lib || !g_lib->initialised || !l || l != g_lib->lease || !l->active) {
        errnoSet(DHCPC_E_UNKNOWN);
        return -1;
    }
    if (synchronous != 0 && synchronous != 1) {
        errnoSet(DHCPC_E_BAD);
        return -1;
    }
    if (l->type == 1) return 0;
    l->req.field = dhcp4::optionField(l->req);
    {
        std::lock_guard<std::mutex> lk(lib().mutex);
        // dhcpcVerify runs here with the mutex held, so it must not lock it itself: std::mutex is
        // not recursive.
        if (l->valid && l->type == 0) return dhcpcVerify(l);
    }
    l->prev = l->cur = S_INIT_REBOOT;
    // The filter embeds xid, so it is installed after xid is chosen and before the event starts
    // the exchange. The same value seeds rand for jittered.
    l->xid = dhcp4::transactionId(l->mac, nowSeconds(), uint32_t(reinterpret_cast<uintptr_t>(l)));
    std::srand(l->xid);
    if (installFilter(*l) != 0) {
        errnoSet(DHCPC_E_DEVICE);
        return -1;
    }
    // Set before queueing, since the state task may finish the exchange before this task runs on.
    l->wait = synchronous == 1;
    Event e;
    e.source = SRC_USER;
    e.type = EV_BIND;
    e.lease = l;
    if (!queue(e)) return -1;
    if (!synchronous) return 0;
    semTake(l->sem, WAIT_FOREVER);
    std::lock_guard<std::mutex> lk(lib().mutex);
    return l->valid ? 0 : -1;
}

int dhcpcVerify(DhcpLease* l) {
    if (!g_lib || !g_lib->initialised || !l || l != g_lib->lease) {
        errnoSet(DHCPC_E_UNKNOWN);
        return -1;
    }
    if (!l->valid) {
        errnoSet(DHCPC_E_NOT_BOUND);
        return -1;
    }
    Event e;
    e.source = SRC_USER;
    e.type = EV_VERIFY;
    e.lease = l;
    return queue(e) ? 0 : -1;
}

// A full ring is retried each tick, so the request is not lost. The state task must not call this:
// it would wait for itself to clear g_running.
int dhcpcShutdown(void) {
    if (!g_lib || !g_lib->initialised) {
        errnoSet(DHCPC_E_NOT_INIT);
        return -1;
    }
    Event e;
    e.source = SRC_USER;
    e.type = EV_SHUTDOWN;
    while (!queue(e)) taskDelay(1);
    while (g_running) taskDelay(1);
    return 0;
}

}  // extern "C"

int dhcpcRunning(void) { return g_running ? 1 : 0; }

DhcpLease* dhcpcInit(const char* ifName, int autoConfig) {
    if (!g_lib || !g_lib->initialised) {
        errnoSet(DHCPC_E_NOT_INIT);
        return nullptr;
    }
    if (!ifName || !*ifName || std::strlen(ifName) > 15) {
        errnoSet(DHCPC_E_DEVICE);
        return nullptr;
    }
    if (g_lib->lease) {
        errnoSet(DHCPC_E_NO_SLOT);
        return nullptr;
    }
    auto* l = new (std::nothrow) DhcpLease;
    if (!l) {
        errnoSet(DHCPC_E_ALLOC);
        return nullptr;
    }
    std::strncpy(l->ifName, ifName, sizeof l->ifName - 1);
    l->autoConfig = autoConfig;
    l->offerWait = g_lib->offerWait;
    l->req.maxSize = uint16_t(g_lib->maxSize);
    if (openCapture(*l) != 0) {
        // Only the record and no watchdog or semaphore exists yet, so a plain delete is enough
        // here.
        delete l;
        errnoSet(DHCPC_E_DEVICE);
        return nullptr;
    }
    if (autoConfig) {
        dhcp4::optionSet(l->req, dhcp4::TAG_SUBNET_MASK);
        dhcp4::optionSet(l->req, dhcp4::TAG_BROADCAST);
    }
    l->wd = wdCreate();
    l->sem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    if (!l->wd || !l->sem) {
        leaseCleanup(l);
        errnoSet(DHCPC_E_ALLOC);
        return nullptr;
    }
    // active and lease change together under taskLock, so the receive task sees neither or both.
    // The signal comes afterwards, or the task could wake, find no lease and sleep on without the
    // new device.
    taskLock();
    l->active = true;
    g_lib->lease = l;
    taskUnlock();
    signalReader();
    return l;
}

int dhcpcOptionSet(DhcpLease* l, int tag) {
    const int rc = l ? dhcp4::optionSet(l->req, tag) : DHCPC_E_UNKNOWN;
    if (rc != 0) errnoSet(rc);
    return rc == 0 ? 0 : -1;
}
int dhcpcOptionAdd(DhcpLease* l, int tag, int length, const uint8_t* data) {
    const int rc = l ? dhcp4::optionAdd(l->req, tag, length, data) : DHCPC_E_UNKNOWN;
    if (rc != 0) errnoSet(rc);
    return rc == 0 ? 0 : -1;
}
int dhcpcOptFieldCreate(DhcpLease* l) {
    if (!l) return -1;
    // dhcpcBind builds the field again, so options added after this call are picked up by the next
    // bind.
    l->req.field = dhcp4::optionField(l->req);
    return 0;
}
