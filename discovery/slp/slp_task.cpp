// Task "pellSLP": the SLPv1 responder on UDP port 427. While IPv4 is up, multicast and SLP are
// on and the printer's job stream is ready (or 60 s passed without it), it answers attribute
// requests for the card's service type and announces the card: three times after each start,
// after a host-name or address change, and at the keep-alive interval.
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/slp_keys.h"
#include "config/tm/tm.h"
#include "discovery/discovery.h"
#include "discovery/task_common.h"
#include "discovery/slp/slp_msg.h"
#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/pellbox/pellbox.h"
#include "services/zk/zk.h"
#include "stack/sockets/sockets.h"

namespace slp {

namespace {

// Runs the responder as one task that alternates between two phases. checkTcpStack blocks until
// the network and job-stream conditions hold; monitorHandle then opens the socket, subscriptions
// and timers and serves them until a notification sets kStopRequested. Requests, timers and
// notifications all work on one Responder and meet in sendReply, which builds the identity afresh
// for each message. The entry points at the end create the configuration keys, register the
// service and start the task.
constexpr int kPriority = 70, kStack = 8192;
constexpr uint32_t kStateId = 0x900;   // the task in the IPv4 state protocol
constexpr uint32_t kConfigManager = 1;
constexpr uint32_t kKeepAliveRefused = 0x90000008u;
constexpr uint32_t kMaxKeepAlive = 1440;
constexpr uint32_t kJobStreamReady = 4;
constexpr uint32_t kJobStreamWaitMs = 60000;
constexpr int kDeviceIdTries = 5;
constexpr uint32_t kHostNameBytes = 257, kDeviceIdBytes = 1026, kPartNumberBytes = 64;

enum RunState { kStopped = 1, kRunning = 2, kStopRequested = 4 };
enum Kind { kReply = 0, kAnnouncement = 1, kKeepAlive = 2 };

// The first three are the storage handed to dmCreateUint32 for the configuration keys; the task
// itself reads those settings through word().
uint32_t g_enable = 1, g_keepAlive = 0, g_clientMode = 0;
uint32_t g_logModule = 0;

struct Responder {
    int runState = kStopped;
    // Counts the start announcements up to three; monitorHandle zeroes it on leaving, so the next
    // start announces again.
    int announcements = 0;
    // Set while an accepted request waits for its reply; readRequest drops further requests until
    // it is cleared.
    bool pending = false;
    vx::sockaddr_in requester{};
    uint16_t xid = 0;
    // Host order. leave() drops the groups with this address, because the configured one may have
    // changed since join().
    uint32_t lastAddress = 0;
    bool joined = false;
    int ports = 1;
    bool keepAliveRestart = true;
    bool keepAliveRunning = false;
    // Set when the wait for the job stream has run out; it then stands in for a ready job stream
    // in conditionsHold.
    bool jobStreamExpired = false;
    brantle_resource_t* socket = nullptr;
    brantle_resource_t* events = nullptr;
    brantle_resource_t* announceTimer = nullptr;
    brantle_resource_t* hostTimer = nullptr;
    brantle_resource_t* replyTimer = nullptr;
    brantle_resource_t* keepAliveTimer = nullptr;
    zkHandle_t* handle = nullptr;
};

// ---- keys ----

uint32_t word(uint32_t key, uint32_t fallback) { return dmGetUint32D(key, fallback, 0); }
bool ipv4Up() { return word(pellKeyTcpConfigTCPIPState, 0) == 1; }
bool slpOn() { return word(pellKeySlpCtrl, 1) != 0; }
bool multicastOn() { return word(cKeyTcpIpv4Multicast, 1) != 0; }
// Read as signed because -1 is a setting of its own: networkUsable treats it as SLP being off.
int32_t ttl() { return int32_t(word(cKeyTcpTtlSlp, 4)); }
bool jobStreamReady() { return word(printerlink::key::kBpState, 0) == kJobStreamReady; }
// Returns host order. Zero means no address: sendReply then sends nothing and join does nothing.
uint32_t cardAddress() {
    uint32_t a = 0;
    dmGetIpAddr(pellKeyTcpConfigIP, &a, 0);
    return vx::ntohl(a);
}

bool networkUsable() { return ipv4Up() && multicastOn() && slpOn() && ttl() != -1; }

// The buffer is filled with zeros and the result cut at the first one, so a short value carries no
// padding. A failed read gives an empty string.
std::string text(uint32_t key, uint32_t size) {
    std::string s(size, '\0');
    if (dmGetString(key, &s[0], size, 0) < 0) return "";
    s.resize(std::strlen(s.c_str()));
    return s;
}

// On a failed read the output keeps its content, which for an Identity is zeros. The copy is
// capped at the six bytes the array holds.
void macOf(uint32_t key, uint8_t (&out)[6]) {
    UdrMacAddress a{};
    if (dmGetStruct(key, &a, sizeof a, 0) < 0) return;
    std::memcpy(out, a.bytes, a.length < 6 ? a.length : 6);
}

int validateClientMode(uint32_t, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    return v <= 1 ? 0 : -1;
}

// A missing value counts as 0 and passes. The limit of 1440 minutes is one day, and its 86,400,000
// ms still fit the 32-bit product in checkKeepAliveTimer.
uint32_t validateKeepAliveSet(tmSession_t, tmSessionObject_t* object) {
    uint32_t v = 0;
    if (object->value) std::memcpy(&v, object->value, sizeof v);
    return v <= kMaxKeepAlive ? 0 : kKeepAliveRefused;
}

// ---- timers: every wait runs at the card's time scale ----

using discovery::arm;
using discovery::expired;

void pause(uint32_t ms) {
    const zkTimeout_t t = discovery::scaledTimeout(ms);
    zkOSThreadDelay(&t);
}

// ---- sending ----

Identity identity(const Responder& r) {
    Identity id;
    id.partNumber = text(cKeyBrPartNum, kPartNumberBytes);
    macOf(UDR_KEY_INTERFACE_DEFAULT_MAC, id.guid);
    macOf(UDR_KEY_INTERFACE_MAC, id.mac);
    id.ports = r.ports;
    id.address = cardAddress();
    id.hostName = text(pellKeyTcpConfigSysName, kHostNameBytes);
    // The printer may not have told its device ID yet.
    for (int i = 0; i < kDeviceIdTries; ++i) {
        id.deviceId = text(printerlink::key::kDeviceId, kDeviceIdBytes);
        if (!id.deviceId.empty() || i == kDeviceIdTries - 1) break;
        pause(500);
    }
    return id;
}

void sendReply(Responder& r, Kind kind) {
    // Client mode 1 silences announcements only; replies and keep-alive messages still go out.
    if (!slpOn() || (kind == kAnnouncement && word(pellKeySlpClietMode, 0) == 1) || cardAddress() == 0) {
        r.pending = false;
        return;
    }
    const std::vector<uint8_t> m = attributeReply(identity(r), r.xid);
    // An empty message means that attributeReply refused the identity, for instance for more than
    // three ports; nothing is sent then.
    if (!m.empty() && r.socket) {
        vx::sockaddr_in to{};
        if (kind == kReply) {
            to = r.requester;
        } else {
            to.sin_len = sizeof to;
            to.sin_family = vx::AF_INET;
            to.sin_port = vx::htons(kPort);
            to.sin_addr.s_addr = vx::htonl(kind == kAnnouncement ? kDiscoveryGroup : kAllHostsGroup);
        }
        zkNetSendTo(r.socket, m.data(), int(m.size()), 0, reinterpret_cast<vx::sockaddr*>(&to), sizeof to);
    }
    r.pending = false;
}

// ---- the groups ----

bool membership(Responder& r, int option, uint32_t group, uint32_t address) {
    // The interface is chosen by its address, so a drop must name the address used for the join.
    vx::ip_mreq m{};
    m.imr_multiaddr.s_addr = vx::htonl(group);
    m.imr_interface.s_addr = vx::htonl(address);
    return vx::setsockopt(r.socket->fd, vx::IPPROTO_IP, option, &m, sizeof m) == 0;
}

void join(Responder& r) {
    const uint32_t address = cardAddress();
    // A second call while joined does nothing; after an address change leave() has to come first.
    if (address == 0 || r.joined || !r.socket) return;
    // The announcements leave through the LAN port, whatever the routes say of the groups.
    vx::in_addr out{};
    out.s_addr = vx::htonl(address);
    vx::setsockopt(r.socket->fd, vx::IPPROTO_IP, vx::IP_MULTICAST_IF, &out, sizeof out);
    membership(r, vx::IP_ADD_MEMBERSHIP, kDiscoveryGroup, address);
    membership(r, vx::IP_ADD_MEMBERSHIP, kAllHostsGroup, address);
    r.joined = true;
    r.lastAddress = address;
}

// Needs the socket still open and lastAddress still holding the joined address, so call it before
// either is replaced. Clearing joined makes a repeated call harmless.
void leave(Responder& r) {
    if (!r.joined || !r.socket) return;
    membership(r, vx::IP_DROP_MEMBERSHIP, kDiscoveryGroup, r.lastAddress);
    membership(r, vx::IP_DROP_MEMBERSHIP, kAllHostsGroup, r.lastAddress);
    r.joined = false;
}

// ---- the responder ----

void checkKeepAliveTimer(Responder& r) {
    const uint32_t minutes = word(pellKeySlpKeepAlive, 0);
    // The restart flag keeps a running period from being armed again. A new interval set meanwhile
    // is therefore read only when the current period ends.
    if (!networkUsable() || minutes == 0 || !r.keepAliveRestart) return;
    arm(r.keepAliveTimer, minutes * 60u * 1000u);
    r.keepAliveRunning = true;
    r.keepAliveRestart = false;
}

void readRequest(Responder& r) {
    uint8_t buffer[kReceiveBytes];
    alignas(8) uint8_t control[64];
    vx::sockaddr_in from{};
    vx::iovec iov{buffer, sizeof buffer};
    vx::msghdr m = discovery::datagramHeader(&from, &iov, control, sizeof control);
    const int n = zkNetRecvMsg(r.socket, &m, 0);
    // A datagram larger than the buffer arrives cut and is dropped whole.
    if (n <= 0 || (m.msg_flags & vx::MSG_TRUNC)) return;
    // Stays 0 when no destination address comes with the datagram; the request is then answered at
    // once, like a unicast one.
    uint32_t destination = 0;
    for (vx::cmsghdr* c = vx::cmsgFirst(&m); c; c = vx::cmsgNext(&m, c)) {
        if (c->cmsg_level == vx::IPPROTO_IP && c->cmsg_type == vx::IP_RECVDSTADDR) {
            vx::in_addr d;
            // Copied out because the control data need not be aligned for an in_addr.
            std::memcpy(&d, vx::cmsgData(c), sizeof d);
            destination = vx::ntohl(d.s_addr);
        }
    }
    uint16_t xid = 0;
    // The datagram has already been taken from the socket, so a request arriving while another is
    // pending is lost, not queued.
    if (r.pending || !acceptRequest(buffer, size_t(n), cardAddress(), &xid)) return;
    r.requester = from;
    r.xid = xid;
    r.pending = true;
    // Many responders hear a multicast request: each answers after a random delay.
    if (destination >> 28 == 0xE) arm(r.replyTimer, uint32_t(std::rand() % 2000));
    else sendReply(r, kReply);
}

void setMulticastTtl(Responder& r) {
    const int32_t t = ttl();
    // A value outside 0 to 255 leaves the socket's hop limit as it was.
    if (t >= 0 && t <= 255) zkNetIPSetMulticastHopLimit(r.socket, t);
}

// Announces after either 0 or 1 s, chosen at random, through hostTimer; handleTimers sends it
// without counting it among the three start announcements.
void hostChanged(Responder& r) { arm(r.hostTimer, uint32_t(std::rand() % 2) * 1000u); }

void handleNotification(Responder& r, const zkEventRecord_t& e) {
    switch (e.key) {
    case cKeyTcpTtlSlp:
        if (ttl() == -1) r.runState = kStopRequested;
        else setMulticastTtl(r);
        break;
    case pellKeyTcpConfigSysName: hostChanged(r); break;
    case pellKeyTcpConfigTCPIPState: {
        // Acknowledged for each state value, before the groups or the run state change.
        discovery::acknowledgeState(kStateId, e.value);
        const uint32_t address = cardAddress();
        if (e.value != 1) {
            // The responder waits for IPv4 again; its groups go with the address.
            leave(r);
            r.runState = kStopRequested;
        } else if (address != r.lastAddress) {
            // The groups are bound to the old address, so they are dropped before join() takes the
            // new one. A notification with state 1 and an unchanged address changes nothing.
            leave(r);
            r.runState = kRunning;
            join(r);
            hostChanged(r);
        }
        r.lastAddress = address;
        break;
    }
    case pellKeySlpCtrl:
    case cKeyTcpIpv4Multicast:
        // Only switching off matters here; switching on again is noticed by checkTcpStack.
        if (!slpOn() || !multicastOn()) r.runState = kStopRequested;
        break;
    case pellKeySlpKeepAlive: checkKeepAliveTimer(r); break;
    default: break;
    }
}

void handleTimers(Responder& r) {
    zkHandle_t* h = r.handle;
    if (expired(h, r.announceTimer)) {
        // The first expiry comes 3 s after the start, the next ones 120 to 179 s apart, all before
        // scaling. The fourth sends nothing, starts the keep-alive period and leaves this timer
        // unarmed.
        if (r.announcements < 3) {
            sendReply(r, kAnnouncement);
            ++r.announcements;
            arm(r.announceTimer, (120u + uint32_t(std::rand() % 60)) * 1000u);
        } else {
            checkKeepAliveTimer(r);
        }
    }
    if (expired(h, r.hostTimer)) sendReply(r, kAnnouncement);
    if (expired(h, r.replyTimer)) sendReply(r, kReply);
    if (expired(h, r.keepAliveTimer)) {
        r.keepAliveRunning = false;
        sendReply(r, kKeepAlive);
        // Must be set before the check, which otherwise returns without arming the next period.
        // With the interval now 0 the timer stays off and monitorHandle no longer watches it.
        r.keepAliveRestart = true;
        checkKeepAliveTimer(r);
    }
}

const uint32_t kResponderKeys[] = {pellKeyTcpConfigSysName, pellKeyTcpConfigTCPIPState, cKeyTcpTtlSlp,
                                   pellKeySlpCtrl, cKeyTcpIpv4Multicast, pellKeySlpKeepAlive};

// Also cleans up after a setup that stopped halfway, hence the null tests. The array holds the
// addresses of the members, so that clearing through it resets the Responder itself.
void closeResources(Responder& r) {
    brantle_resource_t** timers[] = {&r.announceTimer, &r.hostTimer, &r.replyTimer, &r.keepAliveTimer};
    for (auto* t : timers)
        if (*t) zkTimerCancel(*t);
    if (r.socket) zkNetClose(r.socket);
    r.socket = nullptr;
    if (r.events) {
        for (uint32_t k : kResponderKeys) zkEventUnregister(r.events, k);
        zkEventClose(r.events);
        r.events = nullptr;
    }
    discovery::leaveState(kStateId);
    for (auto* t : timers) {
        if (*t) zkTimerClose(*t);
        *t = nullptr;
    }
    r.keepAliveRunning = false;
}

// On failure it returns at once and leaves whatever is open to the caller, which runs leave and
// closeResources.
bool openResources(Responder& r) {
    if (zkEventOpen(&r.events) != ZK_ST_OK) return false;
    for (uint32_t k : kResponderKeys)
        if (zkEventRegister(r.events, k) != ZK_ST_OK) return false;
    discovery::registerForState(kStateId);
    if (zkNetSocket(vx::AF_INET, vx::SOCK_DGRAM, 0, &r.socket) != ZK_ST_OK) return false;
    // Without the destination address readRequest could not tell a multicast request from a
    // unicast one, and the random delay would be lost.
    if (zkNetIPSetRecvDstAddr(r.socket, 1) != ZK_ST_OK) return false;
    zkNetSetReUseAddr(r.socket, 1);
    if (!discovery::bindUdpPort(r.socket, kPort)) return false;
    zkNetSetNonBlocking(r.socket, 1);
    setMulticastTtl(r);
    join(r);
    brantle_resource_t** timers[] = {&r.announceTimer, &r.hostTimer, &r.replyTimer, &r.keepAliveTimer};
    for (auto* t : timers)
        if (zkTimerOpen(t, 0) != ZK_ST_OK) return false;
    return true;
}

void monitorHandle(Responder& r) {
    // Set before join(), so that a first address arriving later differs from it and makes
    // handleNotification join the groups.
    r.lastAddress = cardAddress();
    if (!openResources(r)) {
        kkprintf("SLP: the responder could not set up its socket, timers or subscriptions\n");
        leave(r);
        closeResources(r);
        return;
    }
    arm(r.announceTimer, 3000);
    r.runState = kRunning;
    while (r.runState != kStopRequested) {
        // The set is rebuilt on each pass because the keep-alive timer belongs to it only while it
        // runs.
        zkHandleClearAllResources(r.handle);
        zkHandleAddResourceMode(r.handle, r.socket, ZK_MODE_READ);
        zkHandleAddResourceMode(r.handle, r.events, ZK_MODE_READ);
        zkHandleAddResourceMode(r.handle, r.announceTimer, ZK_MODE_READ);
        zkHandleAddResourceMode(r.handle, r.hostTimer, ZK_MODE_READ);
        zkHandleAddResourceMode(r.handle, r.replyTimer, ZK_MODE_READ);
        if (r.keepAliveRunning) zkHandleAddResourceMode(r.handle, r.keepAliveTimer, ZK_MODE_READ);
        if (zkBlock(r.handle, nullptr) != ZK_ST_OK) {
            // Gives up the processor for a tick, so that a lasting failure does not become a busy
            // loop.
            taskDelay(1);
            continue;
        }
        if (zkHandleQueryResource(r.handle, r.events, ZK_MODE_READ)) {
            // Drains the queue but stops at a stop request; the loop then ends before the socket
            // or the timers are served again.
            zkEventRecord_t e{};
            while (r.runState != kStopRequested && zkEventRead(r.events, &e) == ZK_ST_OK) handleNotification(r, e);
            if (r.runState == kStopRequested) break;
        }
        if (zkHandleQueryResource(r.handle, r.socket, ZK_MODE_READ)) readRequest(r);
        handleTimers(r);
    }
    // Dropping the groups needs the socket, so this comes before closeResources.
    leave(r);
    closeResources(r);
    r.runState = kStopped;
    r.announcements = 0;
    r.pending = false;
}

// ---- waiting for the conditions ----

bool conditionsHold(const Responder& r) { return networkUsable() && (jobStreamReady() || r.jobStreamExpired); }

const uint32_t kWaitKeys[] = {pellKeyTcpConfigTCPIPState, printerlink::key::kBpState, pellKeySlpCtrl,
                              cKeyTcpIpv4Multicast, cKeyTcpTtlSlp};

void checkTcpStack(Responder& r) {
    brantle_resource_t* events = nullptr;
    brantle_resource_t* jobWait = nullptr;
    if (zkEventOpen(&events) != ZK_ST_OK) {
        taskDelay(sysClkRateGet());
        return;
    }
    discovery::registerForState(kStateId);
    // Subscribed before the conditions are first read, so a change between that reading and
    // zkBlock still wakes the task.
    for (uint32_t k : kWaitKeys) zkEventRegister(events, k);
    bool waitStarted = false;
    while (!conditionsHold(r)) {
        // The 60 s begin once the network is usable, so time spent without IPv4 does not count.
        // They are started once per call and run on if the network drops again.
        if (!waitStarted && networkUsable() && zkTimerOpen(&jobWait, 0) == ZK_ST_OK) {
            arm(jobWait, kJobStreamWaitMs);
            waitStarted = true;
        }
        zkHandleClearAllResources(r.handle);
        zkHandleAddResourceMode(r.handle, events, ZK_MODE_READ);
        if (jobWait) zkHandleAddResourceMode(r.handle, jobWait, ZK_MODE_READ);
        if (zkBlock(r.handle, nullptr) != ZK_ST_OK) {
            taskDelay(1);
            continue;
        }
        if (expired(r.handle, jobWait)) r.jobStreamExpired = true;
        zkEventRecord_t e{};
        // Other events need no handling: waking up is enough, because conditionsHold reads the
        // keys again.
        while (zkEventRead(events, &e) == ZK_ST_OK)
            if (e.key == pellKeyTcpConfigTCPIPState) discovery::acknowledgeState(kStateId, e.value);
    }
    if (jobWait) zkTimerClose(jobWait);
    discovery::leaveState(kStateId);
    for (uint32_t k : kWaitKeys) zkEventUnregister(events, k);
    zkEventClose(events);
}

void slpMain(void* argument) {
    Responder& r = *static_cast<Responder*>(argument);
    std::srand(unsigned(tickGet()));
    while (zkHandleCreate(&r.handle) != ZK_ST_OK) taskDelay(sysClkRateGet());
    for (;;) {
        if (conditionsHold(r)) {
            // Spent with this start; after a stop the job stream gets its full waiting time again.
            r.jobStreamExpired = false;
            monitorHandle(r);
        }
        checkTcpStack(r);
    }
}

}  // namespace

}  // namespace slp

extern "C" {

int slpInit(void) {
    using namespace slp;
    zkLogModuleRegister(&g_logModule, "SLP ASSET", discovery::noModuleTest);
    tmObjectRegistration_t reg{pellKeySlpKeepAlive, ZK_TYPE_UINT32, validateKeepAliveSet, nullptr};
    uint32_t status = 0;
    tmRegisterObject(kConfigManager, &reg, &status);
    pmService_t rec;
    pmSetService(&rec, 0, "SLP", 17, 1, 0, 0, 2, kPort, 0, 0, 4, 1);
    pmRegisterService(&rec);
    pmSetSimpleService(&rec, "SLP", 0, kPort, kPort, 17, 4, 1);
    pmRegisterService(&rec);
    return 0;
}

// A key that cannot be created is reported and the setup goes on. The defaults are SLP on,
// keep-alive interval 0, which means none, and client mode 0.
int brantle_slpinit(void) {
    using namespace slp;
    if (dmCreateUint32(pellKeySlpCtrl, dmGetDefault, dmSetDefault, nullptr, 1, &g_enable, 1) < 0)
        kkprintf("Failed to Create pellKeySlpCtrl\n");
    if (dmCreateUint32(pellKeySlpKeepAlive, dmGetDefault, dmSetDefault, nullptr, 0, &g_keepAlive, 1) < 0)
        kkprintf("Failed to Create pellKeySlpKeepAlive\n");
    if (dmCreateUint32(pellKeySlpClietMode, dmGetDefault, dmSetDefault, validateClientMode, 0, &g_clientMode,
                       1) < 0)
        kkprintf("Failed to Create pellKeySlpClietMode\n");
    return slpInit();
}

int brantle_slpactv(void) {
    // The type named here must be the one slpMain casts its argument to.
    return discovery::startTaskOnce<slp::Responder>("pellSLP", slp::kPriority, slp::kStack, slp::slpMain);
}

}  // extern "C"
