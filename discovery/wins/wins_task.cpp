// Task "pellWINS": registers the card's host name as its NetBIOS workstation name with the
// WINS server (primary, then secondary), refreshes it at half its TTL, and answers name
// queries and node-status requests for it on UDP port 137: as a P-node with a server, as a
// B-node without.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/keys/attr_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/tcp_stat_keys.h"
#include "config/keys/wins_keys.h"
#include "config/syslog/syslog.h"
#include "config/tm/tm.h"
#include "discovery/discovery.h"
#include "discovery/task_common.h"
#include "discovery/wins/wins_msg.h"
#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/pellbox/pellbox.h"
#include "services/zk/zk.h"
#include "stack/sockets/sockets.h"

namespace wins {

namespace {

constexpr int kPriority = 70, kStack = 8192;
// The low bit must stay clear, since it carries the state: 0x601 registers or acknowledges "up",
// 0x600 leaves or acknowledges anything else.
constexpr uint32_t kStateId = 0x600;   // the task in the IPv4 state protocol
constexpr uint32_t kConfigManager = 1;
constexpr uint32_t kWarnRegistration = 0x61;
// Seconds. A granted TTL below this skips the comparison of the answer's name and address; it is
// accepted and refreshed all the same.
constexpr uint32_t kMinTtl = 2400;
constexpr int kBadValue = 0x3130015, kBadKey = 0x3130005;
constexpr int kMsgRegistered = 47, kMsgPrimaryFailed = 48, kMsgSecondaryFailed = 49, kMsgInconsistent = 53;
constexpr uint32_t kRetransmitMs = 500;
// Transmissions to one server, the first one included.
constexpr int kTries = 3;
constexpr uint32_t kHostBytes = 33;

// The keys are created on the addresses of these variables, so they must live as long as the keys.
// Both switches start as on.
uint32_t g_primary = 0, g_secondary = 0, g_portState = 1, g_hostRegistration = 1;
uint32_t g_logModule = 0;

// Queries are counted before the decision to answer, so they can exceed the positive and negative
// answers together.
struct Stats {
    uint32_t registrations = 0, refreshes = 0, queries = 0, positiveSent = 0, negativeSent = 0;
    uint32_t positiveReceived = 0, negativeReceived = 0, wacks = 0, statusRequests = 0, statusSent = 0;
};

// Made once for the task and kept across every run of monitorHandle. That function resets the
// request state, while the granted TTL, the registered name, the outcome and the counters carry
// over.
struct Client {
    bool refresh = false;
    // Which server the next request goes to. It stays set after a switch until the primary
    // changes, both servers have failed or the client restarts.
    bool secondary = false;
    int retries = 0;
    uint16_t xid = 0;
    uint32_t ttl = 0;
    // True until a server refuses the name, so queries are answered positively while a
    // registration is still pending.
    bool successful = true;
    // The padded 16-byte form, compared directly with netbiosName(). Empty from the first
    // transmission of a new registration until it is granted.
    std::string registeredName;
    // What the last request sent was made of.
    bool lastValid = false;
    bool inFlight = false;   // the last request waits for its answer
    uint32_t lastAddress = 0, lastServer = 0, lastPrimary = 0;
    std::string lastHost, lastName;
    bool registration = true;
    bool stop = false;
    Stats stats;
    brantle_resource_t* socket = nullptr;
    brantle_resource_t* events = nullptr;
    brantle_resource_t* fullTimer = nullptr;
    brantle_resource_t* halfTimer = nullptr;
    brantle_resource_t* retransmitTimer = nullptr;
    // The long pause after the servers have not answered, before the next attempt.
    brantle_resource_t* fifteenTimer = nullptr;
    brantle_resource_t* wackTimer = nullptr;
    zkHandle_t* handle = nullptr;

    // Points into this very object, so a copy of a Client would work on the timers of the
    // original. Every new timer belongs in this list: opening, waiting, cancelling and closing all
    // go through it.
    brantle_resource_t** timers[5] = {&fullTimer, &halfTimer, &retransmitTimer, &fifteenTimer, &wackTimer};
};

// ---- keys ----

uint32_t address(uint32_t key) {
    uint32_t a = 0;
    dmGetIpAddr(key, &a, 0);
    return vx::ntohl(a);
}

std::string hostName() {
    char text[kHostBytes] = {};
    if (dmGetString(pellKeyTcpConfigSysName, text, sizeof text, 0) < 0) return "";
    text[kHostBytes - 1] = 0;
    return text;
}

bool ipv4Up() { return dmGetUint32D(pellKeyTcpConfigTCPIPState, 0, 0) == 1; }

// A key that cannot be read counts as on; just a stored 0 switches the client off.
bool enabled() {
    uint32_t v = 1;
    return dmGetUint32(cKeyWinsPortState, &v, 0) < 0 || v != 0;
}

std::string dotted(uint32_t a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xff, a >> 8 & 0xff, a & 0xff);
    return text;
}

// Accepts 0 too, which the client takes as no server.
int validateAny(uint32_t, const void*) { return 0; }
uint32_t validatePriSecAddrSet(tmSession_t, tmSessionObject_t*) { return 0; }

// Both switches take 0 or 1. A refusal returns -1 and leaves the reason in errno, with an unknown
// key told apart from a bad value.
int validate_wins_keys(uint32_t key, const void* value) {
    if (key != cKeyWinsPortState && key != cKeyWinsHostRegistration) {
        errno = kBadKey;
        return -1;
    }
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    if (v <= 1) return 0;
    errno = kBadValue;
    return -1;
}

// ---- timers: every wait runs at the card's time scale ----

using discovery::arm;

// Asking uses the firing up: a second call for the same firing is false.
bool expired(Client& c, brantle_resource_t* timer) { return discovery::expired(c.handle, timer); }

// The timers stay open and can be armed again. Null entries are skipped, so this also works on a
// client whose setup stopped halfway.
void cancelTimers(Client& c) {
    for (auto* t : c.timers)
        if (*t) zkTimerCancel(*t);
}

// ---- requests ----

void sendTo(Client& c, const std::vector<uint8_t>& m, uint32_t to, uint16_t port) {
    vx::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = vx::AF_INET;
    a.sin_port = vx::htons(port);
    a.sin_addr.s_addr = vx::htonl(to);
    // The result is not looked at. For a request the retransmission timer covers a failed send; a
    // reply is sent once.
    zkNetSendTo(c.socket, m.data(), int(m.size()), 0, reinterpret_cast<vx::sockaddr*>(&a), sizeof a);
}

// The station address's last two bytes plus a random number, cut to 16 bits: 0x02EF + 0x1FFFF =
// 0x202EE gives 0x02EE.
uint16_t newXid() {
    UdrMacAddress mac{};
    dmGetStruct(UDR_KEY_INTERFACE_MAC, &mac, sizeof mac, 0);
    const uint32_t base = uint32_t(mac.bytes[4]) << 8 | mac.bytes[5];
    return uint16_t(base + uint32_t(std::rand()));
}

// nameSendRequestPkt
void sendRequest(Client& c) {
    const uint32_t card = address(pellKeyTcpConfigIP);
    const uint32_t primary = address(pellKeyWINSNameServerIdPri), secondary = address(pellKeyWINSNameServerIdSec);
    const std::string host = hostName();
    // Nothing is recorded and no timer is armed when a part is missing. The change record of the
    // address, server or name starts the next attempt.
    if (card == 0 || primary == 0 || (c.secondary && secondary == 0) || host.empty() || !c.socket) return;
    const uint32_t server = c.secondary ? secondary : primary;
    const std::string name = netbiosName(host);
    // The same request again (a change record that changed nothing the request carries, such as
    // the host name's record read after the server's) is not sent twice: it is registered, or
    // its answer is still awaited and its retransmissions run.
    if (c.lastValid && c.lastAddress == card && c.lastServer == server && c.lastHost == host &&
        (name == c.registeredName || (c.inFlight && name == c.lastName)))
        return;
    // A retransmission gets a new id as well, and processResponse accepts an answer to the latest
    // id alone.
    c.xid = newXid();
    sendTo(c, nameRequest(c.refresh, c.xid, host, card), server, kPort);
    c.inFlight = true;
    ++(c.refresh ? c.stats.refreshes : c.stats.registrations);
    c.lastValid = true;
    c.lastAddress = card;
    c.lastServer = server;
    c.lastPrimary = primary;
    c.lastHost = host;
    c.lastName = name;
    // Just the first transmission of a registration drops the old lease and its timers. A refresh
    // keeps them, so the name stays registered while the server is asked. This must come before
    // the arm() below, because cancelTimers would stop the retransmission timer too.
    if (!c.refresh && c.retries == 0) {
        cancelTimers(c);
        c.registeredName.clear();
        c.successful = true;
    }
    arm(c.retransmitTimer, kRetransmitMs);
}

// Leaves the server choice alone, so a new host name goes to the server in use. It does not clear
// lastValid either: a change record that alters nothing in the request sends nothing.
void newRegistration(Client& c) {
    c.retries = 0;
    if (!c.registration) return;
    c.refresh = false;
    sendRequest(c);
}

// winsHandleWatchDog, the retransmission timer
void retransmit(Client& c) {
    // With two silent servers and a time scale of 1, the primary gets requests at 0, 500 and 1000
    // ms, the secondary at 1500, 2000 and 2500 ms, and the client gives up at 3000 ms.
    ++c.retries;
    if (c.retries < kTries) {
        sendRequest(c);
        return;
    }
    if (!c.secondary && address(pellKeyWINSNameServerIdSec) != 0) {
        // Sent while retries is still at its limit, so sendRequest does not take it for the first
        // transmission of a registration. The count returns to 0 only afterwards, giving the
        // secondary its full number of tries.
        c.secondary = true;
        sendRequest(c);
    } else {
        c.secondary = false;
        c.inFlight = false;
        // 900 to 959 seconds; the random part keeps cards that failed together from all returning
        // at once. The next attempt starts with the primary.
        arm(c.fifteenTimer, (900u + uint32_t(std::rand() % 60)) * 1000ull);
    }
    c.retries = 0;
}

// ---- received datagrams ----

bool serverConfigured() { return address(pellKeyWINSNameServerIdPri) != 0; }

// Answers go to the port the request came from, or to 137 when the sender's port is 0.
void reply(Client& c, const std::vector<uint8_t>& m, const vx::sockaddr_in& from) {
    const uint16_t port = vx::ntohs(from.sin_port);
    sendTo(c, m, vx::ntohl(from.sin_addr.s_addr), port ? port : kPort);
}

void processRequest(Client& c, const Packet& p, const vx::sockaddr_in& from) {
    const Request kind = requestKind(p);
    const std::string host = hostName();
    const uint32_t card = address(pellKeyTcpConfigIP);
    if (kind == Request::kNameQuery) {
        ++c.stats.queries;
        // Compares the whole encoded form, so padding and suffix count: the same host name asked
        // with another suffix is not ours.
        const bool ours = !host.empty() && p.question == encodeName(netbiosName(host));
        if (ours && (!serverConfigured() || c.successful)) {
            // The TTL is the one last granted, 0 before any grant. The node type follows the
            // primary server of the last request sent, not the present setting.
            reply(c, positiveQueryResponse(p.xid, host, c.ttl, c.lastPrimary != 0, card), from);
            ++c.stats.positiveSent;
        } else if (serverConfigured()) {
            // Reached for a foreign name or for our own after a refusal. Without a server the card
            // stays silent instead, since another node may own the name and answer for itself.
            reply(c, negativeQueryResponse(p.xid, p.question), from);
            ++c.stats.negativeSent;
        }
    } else if (kind == Request::kNodeStatus) {
        ++c.stats.statusRequests;
        const uint32_t mask = address(cKeyTcpSubnetMask);
        const bool answer = serverConfigured() ? c.successful
                                               : ((card ^ vx::ntohl(from.sin_addr.s_addr)) & mask) == 0;
        if (!answer || host.empty()) return;
        UdrMacAddress mac{};
        dmGetStruct(UDR_KEY_INTERFACE_MAC, &mac, sizeof mac, 0);
        uint8_t station[6] = {};
        std::memcpy(station, mac.bytes, 6);
        reply(c, nodeStatusResponse(p.xid, p.question, host, c.lastPrimary != 0, station), from);
        ++c.stats.statusSent;
    }
}

void registrationAnswered(Client& c, const Packet& p) {
    // Ends the retransmissions first; the lease timers are armed again below only when the name
    // was granted.
    cancelTimers(c);
    c.inFlight = false;
    const uint32_t server = c.lastServer;
    if ((p.flags & kRcode) == 0) {
        ++c.stats.positiveReceived;
        if (p.ttl >= kMinTtl) {
            const uint32_t card = address(pellKeyTcpConfigIP);
            // A mismatch is logged and nothing more: the registration still counts as granted.
            if (p.answerName != encodeName(c.lastName) || p.address != card)
                tcpSyslogFormat(0, kMsgInconsistent);
        }
        // A lease shorter than the usual one is refreshed as well: without, the name would
        // lapse at the server while the card counts itself registered.
        c.successful = true;
        // Taken from the request, not from the present host name, which may have changed while the
        // answer was on its way.
        c.registeredName = c.lastName;
        c.ttl = p.ttl;
        std::string shown = c.lastName.substr(0, 15);
        // "NQX0102EF      " becomes "NQX0102EF". For a name of spaces alone, npos + 1 wraps to 0
        // and everything is erased.
        shown.erase(shown.find_last_not_of(' ') + 1);
        tcpSyslogFormat(0, kMsgRegistered, shown, dotted(server));
        statusClear(cKeyStatusWarningsIPv4, kWarnRegistration, 0);
        const Refresh r = refreshTimes(p.ttl);
        arm(c.halfTimer, r.halfMs);
        arm(c.fullTimer, r.fullMs);
        return;
    }
    ++c.stats.negativeReceived;
    // From here on queries for the name are refused and node-status requests ignored. No timer
    // runs any more, so it takes a change record that leads to a new request to try again.
    c.successful = false;
    std::string shown = c.lastName.substr(0, 15);
    shown.erase(shown.find_last_not_of(' ') + 1);
    statusWarnX(cKeyStatusWarningsIPv4, kWarnRegistration, 0, shown.c_str());
    tcpSyslogFormat(0, c.secondary ? kMsgSecondaryFailed : kMsgPrimaryFailed, shown, dotted(server));
}

void processResponse(Client& c, const Packet& p) {
    // Drops answers to earlier transmissions and to requests of others.
    if (p.xid != c.xid) return;
    // The result code is removed so that grants and refusals take the same path: 0xAD80 and 0xAD86
    // both become 0x2D80, and registrationAnswered looks at the code.
    const uint16_t kind = p.flags & uint16_t(~(kResponse | kRcode));
    if (kind == kRegistrationResponse) {
        registrationAnswered(c, p);
    } else if (kind == kWack) {
        ++c.stats.wacks;
        // The server has the request, so retransmitting stops. inFlight stays set, which keeps
        // change records from sending the same request meanwhile.
        cancelTimers(c);
        // The server names in the TTL how long its check may take; bounded, so that a
        // server that never answers again cannot park the client.
        uint32_t seconds = p.ttl;
        // A TTL of 0 waits one second and a TTL of 300 waits 60, after which the request is sent
        // again.
        if (seconds < 1) seconds = 1;
        if (seconds > 60) seconds = 60;
        arm(c.wackTimer, seconds * 1000ull);
    }
}

void processPkt(Client& c) {
    uint8_t buffer[kReceiveBytes];
    vx::sockaddr_in from{};
    vx::iovec iov{buffer, sizeof buffer};
    vx::msghdr m = discovery::datagramHeader(&from, &iov);
    const int n = zkNetRecvMsg(c.socket, &m, 0);
    // A datagram longer than the buffer is not read in part.
    if (n <= 0 || (m.msg_flags & vx::MSG_TRUNC)) return;
    Packet p;
    if (!parse(buffer, size_t(n), &p)) return;
    // Broadcast datagrams matter to a B-node only. With a primary server in the last request they
    // are dropped.
    if (p.flags & kBroadcast) {
        if (c.lastPrimary == 0) processRequest(c, p, from);
        return;
    }
    if (p.flags & kResponse) processResponse(c, p);
    else processRequest(c, p, from);
}

// ---- change records ----

void handleNotification(Client& c, const zkEventRecord_t& e) {
    switch (e.key) {
    case pellKeyWINSNameServerIdPri:
        // A new primary is tried first, even if the secondary was in use.
        c.secondary = false;
        newRegistration(c);
        break;
    case pellKeyTcpConfigSysName: newRegistration(c); break;
    case kStatDhcpProgress:
        if (e.value == 1) newRegistration(c);
        break;
    case pellKeyTcpConfigTCPIPState:
        // Every state is acknowledged, "up" included, and before the client acts on it.
        discovery::acknowledgeState(kStateId, e.value);
        if (e.value != 1) {
            cancelTimers(c);
            statusClear(cKeyStatusWarningsIPv4, kWarnRegistration, 0);
            // Only ends the loop in monitorHandle, which then closes socket, timers and
            // subscriptions.
            c.stop = true;
        }
        break;
    case cKeyWinsPortState:
        if (e.value == 0) {
            cancelTimers(c);
            c.stop = true;
        }
        break;
    case cKeyWinsHostRegistration:
        // Switching this off stops new requests at once, while the client goes on answering
        // queries.
        c.registration = e.value == 1;
        if (c.registration) newRegistration(c);
        break;
    default: break;
    }
}

// Each timer is asked before the switch is looked at, so one that fires while registration is off
// is still cleared. With the operands swapped it would stay fired.
void handleTimers(Client& c) {
    const bool on = c.registration;
    if (expired(c, c.fullTimer) && on) {
        // Without this, sendRequest would take the repeat for a duplicate of the registered or
        // awaited request and send nothing. The other timers need it for the same reason.
        c.lastValid = false;
        sendRequest(c);
    }
    if (expired(c, c.halfTimer) && on) {
        c.lastValid = false;
        c.refresh = true;
        sendRequest(c);
    }
    if (expired(c, c.retransmitTimer) && on) {
        c.lastValid = false;
        retransmit(c);
    }
    // Both waits end in a fresh round with the full number of tries.
    for (brantle_resource_t* t : {c.fifteenTimer, c.wackTimer}) {
        if (expired(c, t) && on) {
            c.lastValid = false;
            c.retries = 0;
            sendRequest(c);
        }
    }
}

// The secondary server is not among them: its address is read anew whenever a request or a switch
// of server needs it.
const uint32_t kClientKeys[] = {pellKeyTcpConfigSysName, cKeyWinsPortState, cKeyWinsHostRegistration,
                                pellKeyTcpConfigTCPIPState, pellKeyWINSNameServerIdPri, kStatDhcpProgress};

// Also cleans up after a setup that failed at any step: whatever is null is skipped, and each
// pointer is cleared so that the next run starts from nothing. The state protocol is left after
// the socket is closed, when the network is no longer in use.
void closeResources(Client& c) {
    cancelTimers(c);
    if (c.socket) zkNetClose(c.socket);
    c.socket = nullptr;
    if (c.events) {
        for (uint32_t k : kClientKeys) zkEventUnregister(c.events, k);
        zkEventClose(c.events);
        c.events = nullptr;
    }
    discovery::leaveState(kStateId);
    for (auto* t : c.timers) {
        if (*t) zkTimerClose(*t);
        *t = nullptr;
    }
}

// Stops at the first failure and leaves what is already open to the caller, who must call
// closeResources.
bool openResources(Client& c) {
    if (zkEventOpen(&c.events) != ZK_ST_OK) return false;
    for (uint32_t k : kClientKeys)
        if (zkEventRegister(c.events, k) != ZK_ST_OK) return false;
    discovery::registerForState(kStateId);
    if (zkNetSocket(vx::AF_INET, vx::SOCK_DGRAM, 0, &c.socket) != ZK_ST_OK) return false;
    zkNetSetRecvBuf(c.socket, 8192);
    zkNetIPSetBroadcast(c.socket, 1);
    if (!discovery::bindUdpPort(c.socket, kPort)) return false;
    // A read after a wake-up must not hold the task when no datagram is there after all.
    zkNetSetNonBlocking(c.socket, 1);
    for (auto* t : c.timers)
        if (zkTimerOpen(t, 0) != ZK_ST_OK) return false;
    return true;
}

// winsMonitorHandle: false when the client could not be set up.
bool monitorHandle(Client& c) {
    // Still set from the run before.
    c.stop = false;
    if (!openResources(c)) {
        kkprintf("WINS: the client could not set up its socket, timers or subscriptions\n");
        closeResources(c);
        return false;
    }
    // Read after the subscriptions are in place: a change from now on arrives as a record, so none
    // falls between reading and waiting.
    c.registration = dmGetUint32D(cKeyWinsHostRegistration, 1, 0) == 1;
    c.refresh = false;
    c.secondary = false;
    c.retries = 0;
    // Lets the first request out even when it equals the last one of the previous run.
    c.lastValid = false;
    c.inFlight = false;
    if (c.registration) sendRequest(c);
    while (!c.stop) {
        zkHandleClearAllResources(c.handle);
        zkHandleAddResourceMode(c.handle, c.socket, ZK_MODE_READ);
        zkHandleAddResourceMode(c.handle, c.events, ZK_MODE_READ);
        for (auto* t : c.timers) zkHandleAddResourceMode(c.handle, *t, ZK_MODE_READ);
        if (zkBlock(c.handle, nullptr) != ZK_ST_OK) {
            // Gives up a tick so that a wait that keeps failing does not spin at this priority.
            taskDelay(1);
            continue;
        }
        // Change records come before datagrams and timers, so that both are handled with the
        // current settings.
        if (zkHandleQueryResource(c.handle, c.events, ZK_MODE_READ)) {
            zkEventRecord_t e{};
            while (!c.stop && zkEventRead(c.events, &e) == ZK_ST_OK) handleNotification(c, e);
            // Skips the datagram and the timers of this round, since the network may be gone.
            if (c.stop) break;
        }
        if (zkHandleQueryResource(c.handle, c.socket, ZK_MODE_READ)) processPkt(c);
        handleTimers(c);
    }
    closeResources(c);
    return true;
}

// Waits on the change records of keys until done() holds; IPv4 state changes are
// acknowledged while registered.
template <typename Done>
void waitFor(Client& c, std::initializer_list<uint32_t> keys, bool registered, Done done) {
    brantle_resource_t* events = nullptr;
    // Returns after about a second without done() holding. The caller's loop checks its conditions
    // again and must not rely on them here.
    if (zkEventOpen(&events) != ZK_ST_OK) {
        taskDelay(sysClkRateGet());
        return;
    }
    for (uint32_t k : keys) zkEventRegister(events, k);
    if (registered) discovery::registerForState(kStateId);
    // Tested after subscribing, so a change just before the wait is either seen here or wakes the
    // task.
    while (!done()) {
        zkHandleClearAllResources(c.handle);
        zkHandleAddResourceMode(c.handle, events, ZK_MODE_READ);
        if (zkBlock(c.handle, nullptr) != ZK_ST_OK) {
            taskDelay(1);
            continue;
        }
        zkEventRecord_t e{};
        // The records serve to wake the task and, for the IPv4 state, to be acknowledged; done()
        // reads the keys themselves.
        while (zkEventRead(events, &e) == ZK_ST_OK)
            if (registered && e.key == pellKeyTcpConfigTCPIPState) discovery::acknowledgeState(kStateId, e.value);
    }
    if (registered) discovery::leaveState(kStateId);
    for (uint32_t k : keys) zkEventUnregister(events, k);
    zkEventClose(events);
}

void winsMain(void* argument) {
    Client& c = *static_cast<Client*>(argument);
    std::srand(unsigned(tickGet()));
    if (dmCreateUint32(cKeyWinsPortState, dmGetDefault, dmSetDefault, validate_wins_keys, 1, &g_portState, 1) < 0 ||
        dmCreateUint32(cKeyWinsHostRegistration, dmGetDefault, dmSetDefault, validate_wins_keys, 1,
                       &g_hostRegistration, 1) < 0)
        kkprintf("WINS: the client's keys could not be created\n");
    while (zkHandleCreate(&c.handle) != ZK_ST_OK) taskDelay(sysClkRateGet());
    for (;;) {
        // After a failed setup IPv4 is still up and waitFor returns at once, so this delay is what
        // spaces the attempts.
        if (ipv4Up() && enabled() && !monitorHandle(c)) taskDelay(sysClkRateGet());
        // Asked again because a finished run may have ended through either the switch or the loss
        // of IPv4.
        if (enabled()) {
            // Until IPv4 comes up, or the client is switched off meanwhile.
            waitFor(c, {pellKeyTcpConfigTCPIPState, cKeyWinsPortState}, true,
                    [] { return ipv4Up() || !enabled(); });
        } else {
            // Switched off, the client does not use the network and so takes no part in the state
            // protocol.
            waitFor(c, {cKeyWinsPortState}, false, [] { return enabled(); });
        }
    }
}

}  // namespace

}  // namespace wins

extern "C" {

int winsInit(void) {
    using namespace wins;
    zkLogModuleRegister(&g_logModule, "WINS ASSET", discovery::noModuleTest);
    // Registers the two server addresses with the configuration manager. They are created in
    // brantle_winsinit, which therefore calls this last.
    for (uint32_t key : {pellKeyWINSNameServerIdPri, pellKeyWINSNameServerIdSec}) {
        tmObjectRegistration_t reg{key, ZK_TYPE_STRUCT, validatePriSecAddrSet, nullptr};
        uint32_t status = 0;
        tmRegisterObject(kConfigManager, &reg, &status);
    }
    pmService_t rec;
    pmSetSimpleService(&rec, "WINS", 1, kPort, kPort, 17, 4, 1);
    pmRegisterService(&rec);
    pmSetSimpleService(&rec, "WINS", 0, kPort, kPort, 17, 4, 1);
    pmRegisterService(&rec);
    return 0;
}

// A key that cannot be created is reported on the console and startup goes on, so the result is
// always 0.
int brantle_winsinit(void) {
    using namespace wins;
    if (dmCreateIpAddr(pellKeyWINSNameServerIdPri, dmGetDefault, dmSetDefault, validateAny, 0, &g_primary, 1) < 0)
        kkprintf("Failed to Create pellKeyWINSNameServerIdPri\n");
    if (dmCreateIpAddr(pellKeyWINSNameServerIdSec, dmGetDefault, dmSetDefault, validateAny, 0, &g_secondary, 1) < 0)
        kkprintf("Failed to Create pellKeyWINSNameServerIdSec\n");
    return winsInit();
}

// Repeated calls return 0 without a second task, so there is one Client and one user of the port.
int brantle_winsactv(void) {
    return discovery::startTaskOnce<wins::Client>("pellWINS", wins::kPriority, wins::kStack, wins::winsMain);
}

}  // extern "C"
