// Task "tTcpDdns": while IPv4 is configured, one round of updates (A, then PTR) at the start
// and at every change of the address, the DNS servers, the host name, the domain or the
// switch; retried every 10 s, three times at the primary server, then three at the secondary.
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

#include "config/dm/dm.h"
#include "config/keys/ddns_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/lan_port_keys.h"
#include "config/lm/lm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/ddns/tcp_ddns.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/zk/zk.h"
#include "stack/sockets/sockets.h"

using namespace ddns;

namespace {

constexpr int kLogModule = 0x5c;   // "Dynamic DNS"
constexpr int kPriority = 70, kStack = 8192;
constexpr int kRetrySeconds = 10, kMessageBytes = 412, kRecvBuffer = 1024;
constexpr uint16_t kDnsPort = 53;
// Registered one by one in ddnsMain; a key added here also needs a case in handleNotification,
// whose default ignores it.
const uint32_t kWatched[] = {pellKeyTcpConfigSysName, cKeyTcpPrimaryDns, cKeyTcpSecondaryDns,
                             pellKeyTcpConfigTCPIPState, pellKeyTcpConfigIP, cKeyTcpDomainName,
                             cKeyTcpDdnsUpdate};

// Everything the task knows, created once in AppDdnsStart and passed by reference through the
// helpers. A non-null socket is open and bound; deadline counts only while timerOn is set. In ids
// and answered, index 0 is the A update and 1 the PTR update.
struct Ddns {
    brantle_resource_t* events = nullptr;
    brantle_resource_t* socket = nullptr;
    Retry retry;
    bool timerOn = false;
    uint32_t deadline = 0;
    uint32_t sentTo = 0;   // the server of the round, network order
    uint16_t ids[2] = {0, 0};
    bool answered[2] = {false, false};
    int task = 0;
};

uint32_t addr(uint32_t key) {
    uint32_t a = 0;
    dmGetIpAddr(key, &a, 0);
    return a;
}

// size counts the terminating NUL, so 33 leaves room for 32 characters. A failed read gives an
// empty string, which roundWanted then turns down.
std::string text(uint32_t key, uint32_t size) {
    std::string s(size, '\0');
    if (dmGetString(key, &s[0], size, 0) < 0) return "";
    s.resize(std::strlen(s.c_str()));
    return s;
}

// Mixes the last two MAC bytes with rand(), so that cards which start at the same tick count, and
// so with the same seed, still tend to use different ids.
uint16_t newId() {
    uint8_t mac[6] = {};
    dmGetStruct(cKeyMacAddress, mac, sizeof mac, 0);
    const int base = mac[4] * 256 + int8_t(mac[5]);
    return uint16_t((base + std::rand()) % 65536);
}

void closeSocket(Ddns& d) {
    if (d.socket) zkNetClose(d.socket);
    d.socket = nullptr;
}

// Reuses an open socket, so the repeated sends of a round keep the same one until both answers are
// in. After a failed bind the socket is closed again, so that d.socket is null and the next call
// starts afresh.
bool openSocket(Ddns& d) {
    if (d.socket) return true;
    if (zkNetSocket(vx::AF_INET, vx::SOCK_DGRAM, 0, &d.socket) != ZK_ST_OK) return false;
    zkNetSetRecvBuf(d.socket, kRecvBuffer);
    zkNetSetNonBlocking(d.socket, 1);
    vx::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = vx::AF_INET;
    a.sin_port = vx::htons(kDnsPort);
    if (zkNetBind(d.socket, reinterpret_cast<vx::sockaddr*>(&a), sizeof a) != ZK_ST_OK) {
        closeSocket(d);
        return false;
    }
    return true;
}

void cancelTimer(Ddns& d) { d.timerOn = false; }

// At 60 ticks a second and a time scale of 4 this is 10 * 60 / 4 = 150 ticks. The floor of 1 keeps
// the deadline ahead of the current tick.
uint32_t retryTicks() {
    const uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
    const uint32_t t = uint32_t(kRetrySeconds * sysClkRateGet()) / scale;
    return t ? t : 1;
}

// One round: 0 sent or nothing to do, -1 a send failed.
int sendRound(Ddns& d) {
    Registration r;
    r.host = text(pellKeyTcpConfigSysName, 33);
    r.domain = text(cKeyTcpDomainName, 256);
    r.address = addr(pellKeyTcpConfigIP);
    r.mask = addr(cKeyTcpSubnetMask);
    if (!roundWanted(dmGetUint32D(cKeyTcpDdnsUpdate, 0, 0), r, dmGetUint32D(cKeyTcpConfiguredBy, 0, 0)))
        return 0;
    if (!openSocket(d)) return -1;
    const uint32_t primary = addr(cKeyTcpPrimaryDns), secondary = addr(cKeyTcpSecondaryDns);
    uint32_t server = primary;
    // With no primary address, or once the round has moved on, the secondary is used. Raising a
    // zero counter to 3 leaves it three sends: time-outs 4 and 5 repeat, the 6th gives up in
    // onTimeout. With neither address the round ends without a timer.
    if (d.retry.server != 1 || primary == 0) {
        if (d.retry.counter == 0) d.retry.counter = 3;
        d.retry.server = 2;
        server = secondary;
        if (server == 0) return 0;
    }
    vx::sockaddr_in to{};
    to.sin_len = sizeof to;
    to.sin_family = vx::AF_INET;
    to.sin_port = vx::htons(kDnsPort);
    to.sin_addr.s_addr = server;
    d.sentTo = server;
    for (int k = 0; k < 2; ++k) {
        d.ids[k] = newId();
        const std::vector<uint8_t> m = k == 0 ? forwardUpdate(r, d.ids[k]) : reverseUpdate(r, d.ids[k]);
        if (zkNetSendTo(d.socket, m.data(), int(m.size()), 0, reinterpret_cast<vx::sockaddr*>(&to),
                        sizeof to) != int(m.size()))
            return -1;
    }
    // Each send carries new ids, so answers counted for an earlier send no longer hold and both
    // are awaited again.
    d.answered[0] = d.answered[1] = false;
    d.timerOn = true;
    d.deadline = tickGet() + retryTicks();
    return 0;
}

// 1 ignored, 0 an answer without error, 2 an answer with an error code.
int processResponse(Ddns& d) {
    uint8_t m[kMessageBytes];
    vx::sockaddr_in from{};
    int length = sizeof from;
    const int n = zkNetRecvFrom(d.socket, m, sizeof m, 0, reinterpret_cast<vx::sockaddr*>(&from), &length);
    // A negative result of the non-blocking read also falls under n < 12, the size of a DNS
    // header. Address and port are compared in network order, as both sides hold them.
    if (n < 12 || from.sin_addr.s_addr != d.sentTo || from.sin_port != vx::htons(kDnsPort)) return 1;
    const uint16_t id = uint16_t(m[0] << 8 | m[1]), flags = uint16_t(m[2] << 8 | m[3]);
    if ((flags & 0xA800) == 0) return 1;
    const int which = id == d.ids[0] ? 0 : id == d.ids[1] ? 1 : -1;
    if (which < 0) return 1;
    d.answered[which] = true;
    // One answer alone leaves the timer running, and a time-out then sends both updates again. An
    // answer with an error code counts as an answer here too.
    if (d.answered[0] && d.answered[1]) {
        cancelTimer(d);
        d.retry.counter = 0;
        closeSocket(d);
    }
    return (flags & 0x0F) ? 2 : 0;
}

void newRound(Ddns& d) {
    cancelTimer(d);
    d.retry = Retry{};
    sendRound(d);
}

// 0 ends the monitor (IPv4 unconfigured), 1 goes on.
int handleNotification(Ddns& d, const zkEventRecord_t& e) {
    switch (e.key) {
    case cKeyTcpDdnsUpdate:
        // Switching off starts nothing: a pending time-out still calls sendRound, where
        // roundWanted ends the round.
        if (e.value == 1) newRound(d);
        return 1;
    case pellKeyTcpConfigTCPIPState:
        if (e.value == 0) {
            cancelTimer(d);
            d.retry.counter = 0;
            return 0;
        }
        return 1;
    case pellKeyTcpConfigSysName:
    case cKeyTcpDomainName:
    case pellKeyTcpConfigIP:
    case cKeyTcpPrimaryDns:
    case cKeyTcpSecondaryDns:
        newRound(d);
        return 1;
    default: return 1;
    }
}

void monitor(Ddns& d, zkHandle_t* handle) {
    d.retry = Retry{};
    sendRound(d);
    for (;;) {
        // The set is rebuilt on each pass because the socket comes and goes: sendRound opens it
        // and processResponse closes it after the second answer.
        zkHandleClearAllResources(handle);
        zkHandleAddResourceMode(handle, d.events, ZK_MODE_READ);
        if (d.socket) zkHandleAddResourceMode(handle, d.socket, ZK_MODE_READ);
        zkTimeout_t timeout{};
        const int rate = sysClkRateGet();
        if (d.timerOn) {
            // The unsigned difference read as signed survives a wrap of the tick counter: deadline
            // 5 at tick 0xFFFFFFFB leaves 10. A passed deadline becomes 0, not a negative wait.
            // With 90 ticks left at 60 a second the timeout is 1 s and 500000 us.
            const int32_t left = std::max<int32_t>(0, int32_t(d.deadline - tickGet()));
            timeout.seconds = uint32_t(left / rate);
            timeout.microseconds = uint32_t((left % rate) * 1000000 / rate);
        }
        const zkStatus_t st = zkBlock(handle, d.timerOn ? &timeout : nullptr);
        if (st == ZK_ST_FAILURE) {
            taskDelay(1);
            continue;
        }
        if (d.socket && zkHandleQueryResource(handle, d.socket, ZK_MODE_READ)) {
            if (processResponse(d) == 2 && d.retry.server == 1) {
                // The primary refused: the secondary at once.
                cancelTimer(d);
                // Counter 3 gives the secondary its full three sends, as if the primary had timed
                // out three times.
                d.retry.server = 2;
                d.retry.counter = 3;
                sendRound(d);
            }
        }
        if (zkHandleQueryResource(handle, d.events, ZK_MODE_READ)) {
            zkEventRecord_t e{};
            if (zkEventRead(d.events, &e) == ZK_ST_OK && handleNotification(d, e) == 0) {
                closeSocket(d);
                return;
            }
        }
        // Checked after each wake-up, whatever caused it. timerOn is cleared first because a round
        // that is no longer wanted returns from sendRound without touching it.
        if (d.timerOn && int32_t(d.deadline - tickGet()) <= 0) {
            d.timerOn = false;
            if (onTimeout(d.retry, addr(cKeyTcpSecondaryDns) != 0)) sendRound(d);
        }
    }
}

void ddnsMain(void* argument) {
    Ddns& d = *static_cast<Ddns*>(argument);
    std::srand(unsigned(tickGet()));
    zkHandle_t* handle = nullptr;
    if (zkEventOpen(&d.events) != ZK_ST_OK || zkHandleCreate(&handle) != ZK_ST_OK) return;
    for (uint32_t k : kWatched) zkEventRegister(d.events, k);
    for (;;) {
        // Any value but 1 goes straight to the wait below, and a non-zero event there only leads
        // back to this test.
        if (dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0) == 1) monitor(d, handle);
        // Until the stack is configured again.
        for (;;) {
            zkHandleClearAllResources(handle);
            zkHandleAddResourceMode(handle, d.events, ZK_MODE_READ);
            if (zkBlock(handle, nullptr) != ZK_ST_OK) {
                taskDelay(1);
                continue;
            }
            zkEventRecord_t e{};
            if (zkEventRead(d.events, &e) == ZK_ST_OK && e.key == pellKeyTcpConfigTCPIPState && e.value != 0)
                break;
        }
    }
}

}  // namespace

extern "C" int AppDdnsStart(void) {
    // The context is never freed, since the task keeps the pointer. Later calls return 0 without
    // starting a second task.
    static Ddns* d = nullptr;
    if (d) return 0;
    d = new (std::nothrow) Ddns;
    if (!d) return -1;
    lmcRegister(kLogModule, "Dynamic DNS", nullptr, 0);
    return zkOSThreadCreate(&d->task, "tTcpDdns", kPriority, kStack, ddnsMain, d) == ZK_ST_OK ? 0 : -1;
}
