// The agent's network side: "tSnmpd" owns the sockets and waits on them and on "/dev/nm";
// each request is handed to one of four workers that run the engine on it.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "platform/startup/startup.h"
#include "snmp/snmp_private.h"
#include "stack/select/select.h"
#include "stack/sockets/sockets.h"

extern "C" {

int snmpSocket = -1, snmpNovellSocket = -1, snmpAppleSocket = -1, snmpLlcSocket = -1,
    snmpSocketV6 = -1, snmpTrapSocketv4 = -1, snmpTrapSocketv6 = -1;
SEM_ID snmpEnDisSem, snmpRlmtReqSem, snmpRlmtAckSem, snmpRlmtTurnSem;
int fhNM = -1;
uint32_t snmpIpCounter, snmpNovellCounter, snmpAppleCounter, snmpLlcCounter, snmpSendOKCounter,
    snmpSendErrorCounter, snmpSetRefusedByAddress;
int snmpDebug;

}  // extern "C"

namespace {

constexpr int kMessageBytes = SNMP_MAX_PACKET_SIZE;  // the engine encodes answers with the same limit
constexpr uint16_t kAgentPort = 161;
constexpr uint16_t kTrapClientPort = 30000;
constexpr int kWorkers = 4;
constexpr int kTicksPerSecond = 100;

// The one request record between the main task and the workers.
struct RlmtReq {
    int32_t length;
    uint8_t msg[kMessageBytes];
    vx::sockaddr_in src;
    vx::sockaddr_in local;
    vx::sockaddr_in6 src6;
    vx::sockaddr_in6 local6;
    int sockOrTransport;
};
RlmtReq rlmtReq;

// The last receive-buffer size set, doubled for IPv6 as the agent always did.
int lastBufferSize = 16384;

class EnDisHold {
public:
    EnDisHold() { semTake(snmpEnDisSem, WAIT_FOREVER); }
    ~EnDisHold() { semGive(snmpEnDisSem); }
    EnDisHold(const EnDisHold&) = delete;
    EnDisHold& operator=(const EnDisHold&) = delete;
};

void closeSocket(int& s) {
    if (s >= 0) vx::close(s);
    s = -1;
}

int setBuffer(int s, int option, int size) {
    return vx::setsockopt(s, vx::SOL_SOCKET, option, &size, sizeof size);
}

int openUdp4(uint16_t port) {
    int s = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    if (s < 0) return -1;
    vx::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = vx::AF_INET;
    a.sin_port = vx::htons(port);
    a.sin_addr.s_addr = vx::INADDR_ANY;
    if (vx::bind(s, reinterpret_cast<vx::sockaddr*>(&a), sizeof a) < 0) {
        vx::close(s);
        return -2;
    }
    return s;
}

int openUdp6(uint16_t port) {
    int s = vx::socket(vx::AF_INET6, vx::SOCK_DGRAM, 0);
    if (s < 0) return -1;
    // IPv4 has its own socket on the same port.
    int on = 1;
    vx::setsockopt(s, vx::IPPROTO_IPV6, vx::IPV6_V6ONLY, &on, sizeof on);
    vx::sockaddr_in6 a{};
    a.sin6_len = sizeof a;
    a.sin6_family = vx::AF_INET6;
    a.sin6_port = vx::htons(port);
    if (vx::bind(s, reinterpret_cast<vx::sockaddr*>(&a), sizeof a) < 0) {
        vx::close(s);
        return -2;
    }
    return s;
}

int initV4() {
    int result = 0;
    int s = openUdp4(kAgentPort);
    if (s == -1) { kkprintf("Unable to open socket\n"); result = -1; }
    else if (s == -2) { kkprintf("Can't bind server socket\n"); result = -1; }
    else if (setBuffer(s, vx::SO_SNDBUF, 8192) < 0 || setBuffer(s, vx::SO_RCVBUF, 16384) < 0) {
        kkprintf("setsockopt failed\n");
        vx::close(s);
        result = -1;
    } else {
        snmpSocket = s;
        lastBufferSize = 16384;
    }
    int t = openUdp4(kTrapClientPort);
    if (t == -1) { kkprintf("Unable to open IPv4 socket for sending out traps\n"); result = -1; }
    else if (t == -2) { kkprintf("Cannot bind SNMP IPv4 Trap Client Socket\n"); result = -1; }
    else if (setBuffer(t, vx::SO_SNDBUF, 16384) < 0) {
        kkprintf("setsockopt call for SNMP IPv4 Trap socket failed\n");
        vx::close(t);
        result = -1;
    } else {
        snmpTrapSocketv4 = t;
    }
    return result;
}

int initV6(bool both) {
    int result = 0;
    int size = both ? 2 * lastBufferSize : 16384;
    int s = openUdp6(kAgentPort);
    if (s == -1) { kkprintf("Unable to open IPV6 socket\n"); result = -1; }
    else if (s == -2) { kkprintf("Can't bind IPV6 server socket\n"); result = -1; }
    else if (setBuffer(s, vx::SO_RCVBUF, size) < 0) {
        kkprintf("setsockopt failed\n");
        vx::close(s);
        result = -1;
    } else {
        snmpSocketV6 = s;
        lastBufferSize = size;
    }
    int t = openUdp6(kTrapClientPort);
    if (t == -1) { kkprintf("Unable to open IPv6 socket for sending out traps\n"); result = -1; }
    else if (t == -2) { kkprintf("Cannot bind SNMP IPv6 Trap Client Socket\n"); result = -1; }
    else if (setBuffer(t, vx::SO_SNDBUF, lastBufferSize) < 0) {
        kkprintf("setsockopt call for SNMP IPv6 Trap socket failed\n");
        vx::close(t);
        result = -1;
    } else {
        snmpTrapSocketv6 = t;
    }
    return result;
}

const uint32_t kStackKeys[] = {cKeyBrTCPState, cKeyBrIPv6State, cKeyBrNOVState, cKeyBrATKState,
                               cKeyBrDLCState};

bool ipv6Enabled() { return dmGetUint32D(cKeyBrIPv6State, 0, 0) == 1; }

// Opens every agent transport that is closed; 0 when at least one step worked.
int reopenClosed() {
    int worked = 0;
    if (snmpSocket < 0 && snmpTrapSocketv4 < 0) worked |= snmpIoInit(1) == 0;
    if (snmpSocketV6 < 0 && snmpTrapSocketv6 < 0 && ipv6Enabled()) worked |= snmpIoInit(2) == 0;
    return worked ? 0 : -1;
}

void onStackState(uint32_t key, uint32_t value) {
    switch (key) {
        case cKeyBrTCPState:
            closeSocket(snmpSocket);
            if (value == 1) snmpIoInit(1);
            else closeSocket(snmpTrapSocketv4);
            dmIncrement(cKeyBrTCPStateAck, 1, 0);
            break;
        case cKeyBrIPv6State:
            closeSocket(snmpSocketV6);
            if (value == 1) snmpIoInit(2);
            else closeSocket(snmpTrapSocketv6);
            dmIncrement(cKeyBrIPv6StateAck, 1, 0);
            break;
        // The card's own stacks have no agent transport yet; their switches are acknowledged
        // so that the system manager does not wait for the agent.
        case cKeyBrNOVState: dmIncrement(cKeyBrNOVStateAck, 1, 0); break;
        case cKeyBrATKState: dmIncrement(cKeyBrATKStateAck, 1, 0); break;
        case cKeyBrDLCState: dmIncrement(cKeyBrDLCStateAck, 1, 0); break;
        default: break;
    }
}

// Returns false when the loop must end (the agent could not come back at all).
bool onNotification(const tNotification& n) {
    EnDisHold hold;
    for (uint32_t k : kStackKeys) {
        if (n.key == k) {
            onStackState(n.key, n.value);
            return true;
        }
    }
    if (n.key == cKeySNMPLaaChanging) {
        // The response of the SET that wrote the address leaves first.
        taskDelay(kTicksPerSecond);
        uint8_t mac[6];
        if (dmGetStruct(cKeySNMPLaaChanging, mac, sizeof mac, 0) >= 0)
            dmSetStruct(cKeyMacAddress, mac, sizeof mac, 0);
        return true;
    }
    if (n.key == cKeySNMPEnableDisable || n.key == cKeyMacAddress || n.key == cKeyLanChanged ||
        n.key == pellKeyTcpConfigTCPIPState) {
        if (n.key == pellKeyTcpConfigTCPIPState && n.value == 0) return true;
        uint32_t enabled = 1;
        dmGetUint32(cKeySNMPEnableDisable, &enabled, 0);
        if (n.key == cKeyMacAddress) enabled = 0;
        if (enabled) {
            int filters = snmpRegNotification(NM_IOCTL_ADD_FILTER);
            if (reopenClosed() < 0 && filters < 0) {
                kkprintf("snmp: fatal: agent cannot be enabled\n");
                return false;
            }
        } else {
            snmpRegNotification(NM_IOCTL_DEL_FILTER);
            taskDelay(kTicksPerSecond / 10);
            snmpIoCloseLocked();
        }
        return true;
    }
    kkprintf("snmp: change of key 0x%08x ignored\n", unsigned(n.key));
    return true;
}

// A task asleep on a semaphore takes tens of microseconds to run again, and its waker pays
// for much of that (more under a hypervisor, and while holding the semaphores' lock): as long
// as the engine needs for a whole request. So the main task waiting for the copy, the worker
// next in line for a request (the front, waiting on snmpRlmtReqSem) and the workers waiting
// to be the front spin (then yield) for a short while before they sleep, and the front hands
// its place to a spinning worker before it wakes a sleeping one. Under load nobody sleeps on
// the way of a request; an idle agent spins no longer than kWorkerSpin. The counts say how
// many gives are not yet taken, so that a spinning task leaves the semaphore's lock alone
// until there is something to take.
constexpr auto kWorkerSpin = std::chrono::microseconds(500);
constexpr auto kAckSpin = std::chrono::microseconds(100);
std::atomic<int> reqPosted{0}, ackPosted{0};
std::atomic<bool> frontTaken{false};
std::atomic<int> frontSpinners{0};

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Past the first microseconds the spinning task yields on every round, so that on a busy
// machine it gives its processor to whoever has work, the task it waits for among them.
template <typename Ready>
bool spinUntil(Ready ready, std::chrono::microseconds spin) {
    constexpr unsigned kTightRounds = 256;
    const auto end = std::chrono::steady_clock::now() + spin;
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
        if (i < kTightRounds) {
            relax();
            continue;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
    }
}

int takeSoon(SEM_ID s, std::atomic<int>& posted, std::chrono::microseconds spin) {
    bool taken = spinUntil([&] { return posted.load(std::memory_order_acquire) > 0 && semTake(s, NO_WAIT) == OK; },
                           spin);
    if (!taken && semTake(s, WAIT_FOREVER) != OK) return -1;
    posted.fetch_sub(1, std::memory_order_relaxed);
    return 0;
}

void give(SEM_ID s, std::atomic<int>& posted) {
    semGive(s);
    posted.fetch_add(1, std::memory_order_release);
}

// The workers that gave up spinning sleep on snmpRlmtTurnSem (a host wait, so that a worker
// deleted at shutdown dies there); the front wakes one only when nobody spins for its place.
std::atomic<int> turnSleepers{0};

bool grabFront() { return !frontTaken.load(std::memory_order_relaxed) && !frontTaken.exchange(true); }

void becomeFront() {
    frontSpinners.fetch_add(1);
    bool got = spinUntil(grabFront, kWorkerSpin);
    frontSpinners.fetch_sub(1);
    while (!got) {
        turnSleepers.fetch_add(1);
        got = grabFront();   // the place may have come free before the front saw a sleeper
        if (!got && semTake(snmpRlmtTurnSem, WAIT_FOREVER) != OK) taskDelay(1);
        turnSleepers.fetch_sub(1);
        if (!got) got = grabFront();
    }
}

void leaveFront() {
    frontTaken.store(false);
    if (frontSpinners.load() == 0 && turnSleepers.load() > 0) semGive(snmpRlmtTurnSem);
}

void handOff(int transport) {
    rlmtReq.sockOrTransport = transport;
    give(snmpRlmtReqSem, reqPosted);
    takeSoon(snmpRlmtAckSem, ackPosted, kAckSpin);
}

// The agent sockets are bound to the any address, so their local address changes only when
// a socket is opened anew.
struct LocalAddress {
    int socket = -1;
    vx::sockaddr_in6 address{};   // large enough for either family
};
LocalAddress localV4, localV6, localTrapV4, localTrapV6;

void readLocal(int s, LocalAddress& cache, void* out, vx::socklen_t outLen) {
    if (cache.socket != s) {
        vx::socklen_t length = sizeof cache.address;
        vx::getsockname(s, reinterpret_cast<vx::sockaddr*>(&cache.address), &length);
        cache.socket = s;
    }
    std::memcpy(out, &cache.address, outLen < sizeof cache.address ? outLen : sizeof cache.address);
}

void receiveOn(int s, int transport, bool v6) {
    vx::socklen_t fromLen = v6 ? sizeof rlmtReq.src6 : sizeof rlmtReq.src;
    vx::sockaddr* from = v6 ? reinterpret_cast<vx::sockaddr*>(&rlmtReq.src6)
                            : reinterpret_cast<vx::sockaddr*>(&rlmtReq.src);
    long n = vx::recvfrom(s, rlmtReq.msg, sizeof rlmtReq.msg, 0, from, &fromLen);
    if (n < 0) {
        kkprintf("snmp: receive failed (errno 0x%x)\n", unsigned(errno));
        return;
    }
    rlmtReq.length = static_cast<int32_t>(n);
    if (v6) readLocal(s, s == snmpSocketV6 ? localV6 : localTrapV6, &rlmtReq.local6, sizeof rlmtReq.local6);
    else readLocal(s, s == snmpSocket ? localV4 : localTrapV4, &rlmtReq.local, sizeof rlmtReq.local);
    ++snmpIpCounter;
    if (snmpDebug) kkprintf("Received packet Ip...\n");
    handOff(transport);
}

void snmpIoBody() {
    for (;;) {
        vx::fd_set set;
        vx::fdZero(&set);
        int width = 0;
        // The notification-client sockets are watched too: answers to informs arrive there.
        const int sockets[] = {snmpSocket, snmpSocketV6, snmpTrapSocketv4, snmpTrapSocketv6, fhNM};
        for (int s : sockets) {
            if (s < 0) continue;
            vx::fdSet(s, &set);
            if (s + 1 > width) width = s + 1;
        }
        if (vx::select(width, &set, nullptr, nullptr, nullptr) < 0) {
            taskDelay(1);
            continue;
        }
        if (snmpSocket >= 0 && vx::fdIsSet(snmpSocket, &set)) receiveOn(snmpSocket, SNMP_TRANSPORT_UDP, false);
        else if (snmpSocketV6 >= 0 && vx::fdIsSet(snmpSocketV6, &set)) receiveOn(snmpSocketV6, SNMP_TRANSPORT_UDP6, true);
        else if (snmpTrapSocketv4 >= 0 && vx::fdIsSet(snmpTrapSocketv4, &set)) receiveOn(snmpTrapSocketv4, SNMP_TRANSPORT_TRAP_UDP, false);
        else if (snmpTrapSocketv6 >= 0 && vx::fdIsSet(snmpTrapSocketv6, &set)) receiveOn(snmpTrapSocketv6, SNMP_TRANSPORT_TRAP_UDP6, true);
        else if (fhNM >= 0 && vx::fdIsSet(fhNM, &set)) {
            tNotification n;
            if (vx::read(fhNM, &n, sizeof n) == static_cast<int>(sizeof n) && !onNotification(n)) return;
        } else {
            kkprintf("snmp: select returned without a ready descriptor\n");
        }
    }
}

int snmpRlmtProcess(intptr_t index, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                    intptr_t, intptr_t, intptr_t) {
    (void)index;
    for (;;) {
        becomeFront();
        if (takeSoon(snmpRlmtReqSem, reqPosted, kWorkerSpin) < 0) {
            // A semaphore that is gone fails at once: wait where a deleted task ends.
            leaveFront();
            taskDelay(1);
            continue;
        }
        RlmtReq mine;
        std::memcpy(&mine, &rlmtReq, sizeof mine);
        give(snmpRlmtAckSem, ackPosted);
        leaveFront();
        bool v6 = mine.sockOrTransport == SNMP_TRANSPORT_UDP6 || mine.sockOrTransport == SNMP_TRANSPORT_TRAP_UDP6;
        const void* src = v6 ? static_cast<const void*>(&mine.src6) : &mine.src;
        const void* local = v6 ? static_cast<const void*>(&mine.local6) : &mine.local;
        snmpdPktProcess(mine.length, mine.msg, src, local, mine.sockOrTransport);
    }
    return 0;
}

int snmpdMain(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
              intptr_t, intptr_t) {
    snmpIoMain();
    return 0;
}

// The engine's timer task: runs the handlers of expired timers.
int snmpTimerMain(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                  intptr_t, intptr_t) {
    constexpr uint32_t kLongestWaitMs = 1000;
    for (;;) envoy_timer_wait(kLongestWaitMs);
    return 0;
}

}  // namespace

extern "C" {

int snmpRegNotification(int request) {
    int result = -1;
    for (uint32_t k : kStackKeys) {
        result = request == NM_IOCTL_ADD_FILTER ? nmAddFilter(fhNM, k) : nmDelFilter(fhNM, k);
        if (result < 0) kkprintf("snmp: filter for key 0x%08x not changed\n", unsigned(k));
    }
    return result;
}

int snmpIoInit(int mode) {
    EnDisHold hold;
    int result = 0;
    if (mode & 1) result |= initV4();
    if (mode & 2) result |= initV6((mode & 1) != 0);
    return result ? -1 : 0;
}

void snmpIoCloseLocked(void) {
    int* all[] = {&snmpSocket, &snmpNovellSocket, &snmpAppleSocket, &snmpLlcSocket,
                  &snmpSocketV6, &snmpTrapSocketv4, &snmpTrapSocketv6};
    for (int* s : all) closeSocket(*s);
}

void snmpIoClose(void) {
    EnDisHold hold;
    snmpIoCloseLocked();
}

int snmpRlmtInit(void) {
    snmpRlmtReqSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    snmpRlmtAckSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    snmpRlmtTurnSem = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    if (!snmpRlmtReqSem || !snmpRlmtAckSem || !snmpRlmtTurnSem) return -1;
    for (int i = 0; i < kWorkers; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "snmpw%d", i);
        if (taskSpawn(name, 70, 0, 14000, snmpRlmtProcess, i, 0, 0, 0, 0, 0, 0, 0, 0, 0) < 0)
            kkprintf("snmp: worker %s not started\n", name);
    }
    return 0;
}

void snmpRlmtSubmit(const uint8_t* msg, int length, const void* src, const void* local, int transport) {
    bool v6 = snmpAddrIsIpv6(src);
    rlmtReq.length = length < kMessageBytes ? length : kMessageBytes;
    std::memcpy(rlmtReq.msg, msg, static_cast<size_t>(rlmtReq.length));
    if (v6) {
        std::memcpy(&rlmtReq.src6, src, sizeof rlmtReq.src6);
        std::memcpy(&rlmtReq.local6, local, sizeof rlmtReq.local6);
    } else {
        std::memcpy(&rlmtReq.src, src, sizeof rlmtReq.src);
        std::memcpy(&rlmtReq.local, local, sizeof rlmtReq.local);
    }
    handOff(transport);
}

void snmpIoMain(void) {
    snmpEnDisSem = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
    if (!snmpEnDisSem) kkprintf("snmp: socket lock not created\n");
    if (snmpDmInit() < 0) kkprintf("snmp: configuration keys not all created\n");
    fhNM = vx::open("/dev/nm", 0, 0);
    const uint32_t watched[] = {cKeySNMPEnableDisable, cKeySNMPLaaChanging, cKeyMacAddress,
                                cKeyLanChanged, pellKeyTcpConfigTCPIPState};
    for (uint32_t k : watched)
        if (fhNM < 0 || nmAddFilter(fhNM, k) < 0) kkprintf("snmp: no notification for key 0x%08x\n", unsigned(k));
    uint32_t enabled = 1;
    dmGetUint32(cKeySNMPEnableDisable, &enabled, 0);
    if (enabled) {
        int filters = snmpRegNotification(NM_IOCTL_ADD_FILTER);
        int v4 = snmpIoInit(1);
        int v6 = ipv6Enabled() ? snmpIoInit(2) : -1;
        if (filters < 0 && v4 < 0 && v6 < 0) {
            kkprintf("snmp: fatal: no transport could be opened\n");
            return;
        }
    }
    snmpInstallEngineHooks();
    snmpMibTreeInit();
    snmpRlmtInit();
    registerDataObjectsWithTM();
    snmpIoBody();
}

int snmpIoWrite(int transport, const uint8_t* msg, int length, const void* dest) {
    long sent = -1;
    {
        EnDisHold hold;
        int s = -1;
        switch (transport) {
            case SNMP_TRANSPORT_UDP: s = snmpSocket; break;
            case SNMP_TRANSPORT_UDP6: s = snmpSocketV6; break;
            case SNMP_TRANSPORT_TRAP_UDP: s = snmpTrapSocketv4; break;
            case SNMP_TRANSPORT_TRAP_UDP6: s = snmpTrapSocketv6; break;
            default: break;
        }
        if (s >= 0 && dest) {
            bool v6 = snmpAddrIsIpv6(dest);
            // A link-local destination keeps the scope it arrived with.
            sent = vx::sendto(s, msg, static_cast<size_t>(length), 0,
                              static_cast<const vx::sockaddr*>(dest), v6 ? 28 : 16);
            if (sent < 0) {
                ++snmpSendErrorCounter;
                if (snmpDebug) kkprintf("Packet not transmitted...\n");
            } else {
                ++snmpSendOKCounter;
                if (snmpDebug) kkprintf("Packet transmitted...\n");
            }
        }
    }
    snmpIoEndSession();
    return static_cast<int>(sent);
}

void snmpIoEndSession(void) {
    // A request whose SETs were not committed leaves nothing staged behind.
    snmpAbortTmSession();
}

int snmpdInit(int, int, int, int) {
    if (taskSpawn("tSnmpd", 69, 0, 5000, snmpdMain, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) < 0) {
        kkprintf("snmp: tSnmpd not started\n");
        return -1;
    }
    if (taskSpawn("tSnmpTmr", 200, 0, 4096, snmpTimerMain, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) < 0)
        kkprintf("snmp: tSnmpTmr not started\n");
    return 0;
}

}  // extern "C"
