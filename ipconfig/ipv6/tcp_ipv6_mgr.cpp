// Task "pellIPv6MGR": the IPv6 configuration of the LAN port. It keeps the address table,
// follows the stack's DAD and address events from its local connection, programs the manual
// address, starts router solicitation and DHCPv6 by its policy and runs the IPv6 state
// protocol with the system manager and the applications.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <algorithm>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/keys/attr_keys.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipv6_keys.h"
#include "config/keys/pellbox_keys.h"
#include "config/keys/sysmgr_keys.h"
#include "config/lm/lm.h"
#include "config/syslog/syslog.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/ipv6/tcp_ipv6.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/sysmgr/sysmgr.h"
#include "services/zk/zk.h"
#include "stack/sockets/sockets.h"

extern "C" void ipv6HooksInstall(void);

using namespace ipv6mgr;

namespace {

constexpr int kLogModule = 0x5b;   // "IPv6 Config Mgr"
constexpr uint32_t kManagerKind = 5;
constexpr int kTaskPriority = 70, kTaskStack = 8192;
constexpr uint32_t kInterfaceUp = 3;
constexpr uint32_t kAckSeconds = 3;
constexpr int kMsgError = 56, kMsgWarning = 57;
// The three groups lie three apart: 5, 8, 11 for success and 6, 9, 12 for a duplicate. handleDad
// relies on this when it adds 3 to turn a stateless result into one for a leased address, as 8
// into 11.
constexpr uint8_t kDadLlOk = 5, kDadLlDup = 6, kDadSlOk = 8, kDadSlDup = 9, kDadOk = 11, kDadDup = 12;
constexpr uint8_t kEventAdded = 13, kEventPurged = 14;
// An answer is the command plus 1, as 11 for kStop, so a new command must not take one of those
// values.
enum : uint32_t { kStop = 10, kApply = 20, kRestart = 30 };

// The handlers change this state without a lock, so they must all run on the manager's task. A
// non-zero command means that the system manager is still owed an answer, and linkPending holds
// back an interface event until that answer is out.
struct Manager {
    brantle_resource_t* events = nullptr;
    uint32_t responseKey = SYSMGR_KEY_RESPONSE;
    Table table;
    int task = 0;
    uint32_t registered = 0, acksAwaited = 0;
    // May be true with no acknowledgement awaited: kRestart waits that way for the link-local
    // address, and then only the start-up sequence or the deadline ends the wait.
    bool waiting = false;
    uint32_t deadline = 0;
    uint32_t command = 0, session = 0;
    bool linkPending = false;
};
std::atomic<Manager*> g_mgr{nullptr};

// Three seconds in ticks, shortened by the time scale; a scale of 0 counts as 1. At 60 ticks a
// second a scale of 1 gives 180 ticks and a scale of 10 gives 18. The result is at least 1, so a
// large scale cannot make the wait vanish.
uint32_t ackTicks() {
    const uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
    const uint32_t t = kAckSeconds * uint32_t(sysClkRateGet()) / scale;
    return t ? t : 1;
}

void logLine(const char* text) {
    lmcLog(LM_ERROR, lmLogCode(kLogModule, 1, 0), __FILE__, __LINE__, kLogModule, 0, 0, "%s", text);
}

std::string addressText(const uint8_t* a) {
    char t[vx::INET6_ADDRSTRLEN] = {};
    vx::inet_ntop(vx::AF_INET6, a, t, sizeof t);
    return t;
}

void syslogDad(const char* what, const uint8_t* address) {
    tcpSyslogFormatC(0, kMsgError, what, "Address:", addressText(address).c_str(), nullptr);
}

uint32_t u32(uint32_t key, uint32_t fallback = 0) { return dmGetUint32D(key, fallback, 0); }
uint32_t state() { return u32(pellKeyTcpConfigTCPIPv6State); }
bool ipv6Enabled() { return u32(cKeyBrIPv6State, 0) == 1; }
bool interfaceUp() { return u32(pellKeyInterfaceState) == kInterfaceUp; }

// Must follow each change to the table, since readers such as ipv6GetIPv6Info see only the keys.
// Free slots are written too, as otherwise a removed entry would live on under its key.
void publish(Manager& m) {
    for (uint32_t i = 0; i < kTableSlots; ++i)
        dmSetStruct(cKeyTcpIpv6Addresses, &m.table.slots[i], kEntryBytes, i);
}

// The response holds the code in bytes 0 to 3 and the command's key in bytes 4 to 7. The zero
// record goes first so that the value changes even when the same answer is given twice in a row.
void answer(Manager& m, uint32_t code) {
    uint8_t r[8] = {};
    const uint32_t key = cKeyIpv6MgrCommand;
    dmSetStruct(m.responseKey, r, sizeof r, 0);
    std::memcpy(r, &code, 4);
    std::memcpy(r + 4, &key, 4);
    dmSetStruct(m.responseKey, r, sizeof r, 0);
}

void handleLinkEvent(Manager& m);

// The end of a wait for acknowledgements: the current command's answer.
void finishWait(Manager& m) {
    m.waiting = false;
    m.acksAwaited = 0;
    // A wait can also follow a plain interface event, when startupSequence announces the state to
    // registered applications. No command is set then and nobody is owed an answer.
    if (m.command) answer(m, m.command + 1);
    m.command = m.session = 0;
    // The command has to be cleared before this, because handleLinkEvent puts the event off again
    // while one is set.
    if (m.linkPending) {
        m.linkPending = false;
        handleLinkEvent(m);
    }
}

// With three applications registered, the third acknowledgement or the deadline ends the wait,
// whichever comes first. With none registered, finishWait sends the answer within this call.
void awaitAcks(Manager& m) {
    m.acksAwaited = m.registered;
    if (m.acksAwaited == 0) return finishWait(m);
    m.waiting = true;
    m.deadline = tickGet() + ackTicks();
}

void setState(Manager& m, uint32_t s, bool wait) {
    dmSetUint32(pellKeyTcpConfigTCPIPv6State, s, 0);
    if (wait) awaitAcks(m);
}

// Acts only while the interface is up, IPv6 is enabled and the state is still 0, so repeated
// interface events do no harm once IPv6 has started.
void handleLinkEvent(Manager& m) {
    if (!interfaceUp() || !ipv6Enabled() || state() != 0) return;
    if (m.command) {
        m.linkPending = true;
        return;
    }
    // The state stays 0 here. The rest of the start-up follows when the stack reports kDadLlOk and
    // handleDad calls startupSequence.
    ifConfigSetIPv6Proto(1);
}

// With a request, replaces the manual address; with null, programs the address already in the
// table, as startupSequence does on each start.
void setManualAddress(Manager& m, const Entry* request) {
    if (!ipv6Enabled()) return;
    Entry current{}, want{};
    int slot = -1;
    m.table.matchByType(kTypeManual, &current, &slot);
    // Without a request the state is forced to 1, because the stored entry may hold 0 from an
    // unfinished or failed DAD and would otherwise not be programmed below.
    if (request) want = *request;
    else want = current, want.state = 1;
    // An unchanged address is left alone, which spares it a purge and a new DAD run. While DAD is
    // pending the table holds state 0, so a repeated request with state 1 does not count as
    // unchanged.
    if (request && slot >= 0 && sameAddress(current.address, want.address) &&
        current.prefix == want.prefix && current.state == want.state)
        return;
    int other = -1;
    Entry used{};
    // This test comes before the purge, so a refused request leaves the present manual address
    // working.
    if (!zeroAddress(want.address) && m.table.matchByAddress(want.address, &used, &other) >= 0 &&
        used.type != kTypeManual)
        return logLine("ipv6Mgr: manual address in use by another entry");
    // The old address leaves the stack even if the new one is empty or has state 0. Such a request
    // therefore just removes the manual address.
    if (slot >= 0 && !zeroAddress(current.address) && request) {
        ipv6_stack_purge_address(&current);
        m.table.slots[slot] = Entry{};
    }
    if (!zeroAddress(want.address) && want.state == 1) {
        want.type = kTypeManual;
        if (ipv6_stack_program_address(&want) != 0) logLine("ipv6Mgr: manual address not programmed");
        // The entry starts with state 0; handleDad sets it to 1 when the stack reports success for
        // this address.
        m.table.set(want.address, want.prefix, kTypeManual, 0);
    }
    publish(m);
}

// The codes are sent in their order in the decision, so a stop reaches the client before the start
// that follows it. A zero is an unused place.
void applyDhcp(const Decision& d) {
    for (int code : d.codes)
        if (code) tcpDHCPv6SetStatus(code);
}

// Runs each time the link-local address passes DAD. If the state is already 1, the address, router
// and DHCPv6 steps are repeated but the state is not announced again.
void startupSequence(Manager& m) {
    setManualAddress(m, nullptr);
    const bool slaac = u32(cKeyIpv6Slaac, 1) == 1;
    if (slaac) {
        // Acceptance goes on before solicitation, so that the first advertisement sent in reply is
        // not ignored.
        ipv6_accept_rtadv(1);
        brantle_start_rtsol();
    } else {
        ipv6_accept_rtadv(0);
    }
    // This wait is what answers a pending kRestart. With a command but no registered application,
    // awaitAcks answers at once.
    if (state() == 0) setState(m, 1, m.registered != 0 || m.command != 0);
    const uint32_t policy = u32(cKeyIpv6DhcpPolicy, 1);
    // Policy 0 starts stateful DHCPv6 here in any case. Policy 1 does so only without SLAAC, since
    // advertisements are then not accepted and could not start it; with SLAAC on, the choice is
    // left to the stack's events and moDecision.
    if (policy == 0 || (policy == 1 && !slaac)) {
        const int s = tcpDHCPv6GetState();
        if (s == 1 || s == 2) tcpDHCPv6SetStatus(kDhcpStop);
        tcpDHCPv6SetStatus(kDhcpStateful);
    } else {
        int slot = -1;
        m.table.matchByType(kTypeDhcp, nullptr, &slot);
        // DHCPv6 is not started here, so an entry from an earlier lease is marked not valid but
        // keeps its slot and address.
        if (slot >= 0) m.table.slots[slot].state = 0, publish(m);
    }
}

bool isDhcpAddress(const uint8_t* address, int prefix) {
    Entry e{};
    std::memcpy(e.address, address, 16);
    e.prefix = uint16_t(prefix);
    return tcpDHCPv6GetAddressIndex(e) >= 0;
}

// Finds out whose address the result concerns before it acts: a lease by asking the DHCPv6 client,
// a manual address by comparing it with the table. Codes 11 and 12 serve both kinds, and the lease
// is tested first.
void handleDad(Manager& m, const Message& msg0) {
    Message msg = msg0;
    const uint8_t* a = msg.address;
    // A leased address has lifetimes, so the stack counts it among the autoconfigured ones.
    if (msg.subtype >= 7 && msg.subtype <= 9 && isDhcpAddress(a, msg.prefix)) msg.subtype += 3;
    Entry current{};
    // The address is compared as well as the type, so a late result for a manual address that has
    // since been replaced does not touch the new entry.
    const bool manual = m.table.matchByType(kTypeManual, &current, nullptr) >= 0 &&
                        sameAddress(current.address, a);
    switch (msg.subtype) {
    case kDadLlOk:
        m.table.set(a, msg.prefix, kTypeLinkLocal, 1);
        publish(m);
        // IPv6 switched off meanwhile: no configuration follows.
        if (ipv6Enabled()) startupSequence(m);
        statusClear(cKeyStatusWarningsIPv6, kWarnDadLinkLocal, 0);
        break;
    case kDadLlDup:
        syslogDad("Duplicate Address Detection Failed (LL). Restart the system.", a);
        statusWarn(cKeyStatusWarningsIPv6, kWarnDadLinkLocal, 0);
        // The entry goes and startupSequence is not called, so a duplicate link-local address
        // starts neither router solicitation nor DHCPv6.
        m.table.remove(a, kTypeLinkLocal);
        publish(m);
        break;
    case kDadSlOk:
        m.table.set(a, msg.prefix, kTypeStateless, 1);
        publish(m);
        statusClear(cKeyStatusWarningsIPv6, kWarnDadStateless, 0);
        break;
    case kDadSlDup: {
        Entry e{};
        std::memcpy(e.address, a, 16);
        e.prefix = msg.prefix;
        ipv6_stack_purge_address(&e);
        m.table.remove(a, kTypeStateless);
        publish(m);
        syslogDad("Duplicate Address Detection Failed (Stateless).", a);
        statusWarn(cKeyStatusWarningsIPv6, kWarnDadStateless, 0);
        break;
    }
    case kDadOk:
        if (isDhcpAddress(a, msg.prefix)) {
            // The client gets the result as a status code and the table is not touched here. A
            // leased address enters the table through handleManualRequest.
            tcpDHCPv6SetStatus(kDhcpDadOk);
        } else if (manual) {
            m.table.set(a, msg.prefix, kTypeManual, 1);
            publish(m);
            statusClear(cKeyStatusWarningsIPv6, kWarnDadManual, 0);
        } else {
            statusClear(cKeyStatusWarningsIPv6, kWarnDadDhcp, 0);
        }
        break;
    case kDadDup:
        if (isDhcpAddress(a, msg.prefix)) {
            tcpDHCPv6SetStatus(kDhcpDadFailed);
            syslogDad("Duplicate Address Detection Failed (DHCPv6).", a);
            statusWarn(cKeyStatusWarningsIPv6, kWarnDadDhcp, 0);
        } else if (manual) {
            ipv6_stack_purge_address(&current);
            // The last argument keeps the entry with its address and state 0. The next
            // startupSequence therefore finds it and tries the same address again.
            m.table.remove(a, kTypeManual, true);
            publish(m);
            syslogDad("Duplicate Address Detection Failed (Manual).", a);
            statusWarn(cKeyStatusWarningsIPv6, kWarnDadManual, 0);
        }
        break;
    default:
        break;
    }
}

void handleStackEvent(Manager& m) {
    brantle_resource_t* r = static_cast<brantle_resource_t*>(get_ipv6_mgr_s_socket());
    if (!r) return;
    // At most 64 messages are taken in one go, so a long burst from the stack cannot keep commands
    // and acknowledgements waiting.
    for (int n = 0; n < 64; ++n) {
        uint8_t bytes[kMessageBytes];
        const int got = zkNetRecv(r, bytes, sizeof bytes, vx::MSG_WAITALL);
        // decodeMessage reads a whole record, so anything other than a full one, an error
        // included, ends this round.
        if (got != int(sizeof bytes)) return;
        const Message msg = decodeMessage(bytes);
        // moDecision gives no codes for subtype 0, so it is handled here: under policy 1 it starts
        // stateful DHCPv6 without a stop before it.
        if (msg.type == 0 && msg.subtype == 0) {
            if (u32(cKeyIpv6DhcpPolicy, 1) == 1) tcpDHCPv6SetStatus(kDhcpStateful);
        } else if (msg.type == 0) {
            applyDhcp(moDecision(msg.subtype, u32(cKeyIpv6DhcpPolicy, 1), tcpDHCPv6GetState()));
        } else if (msg.type == 1) {
            handleDad(m, msg);
        } else if (msg.type == 2) {
            dmIncrement(cKeyIpv6AddressChanges, 1, 0);
            if (msg.subtype == kEventPurged || msg.subtype == 15) {
                // Passing kTypeFree matches an entry of any type but manual, so a purge event
                // leaves the manual entry as it is. A leased entry keeps its slot with state 0,
                // and others are cleared.
                const int slot = m.table.remove(msg.address, kTypeFree, true);
                if (slot >= 0) publish(m);
            } else if (msg.subtype == kEventAdded && msg.lifetime < 0) {
                // A negative lifetime on an added address marks an overflow; it is only logged,
                // and the table stays as it is.
                tcpSyslogFormatC(0, kMsgWarning, "Address Cache Overflow.", "Address:",
                                 addressText(msg.address).c_str(), nullptr);
            }
        }
    }
}

// Leaves the state key alone; setting it to 0 and waiting for the applications is the work of
// kStop.
void stopIpv6(void) {
    tcpDHCPv6SetStatus(kDhcpStop);
    brantle_stop_rtsol();
    ipv6_accept_rtadv(0);
    ifConfigSetIPv6Proto(0);
}

// kStop announces state 0, kApply takes IPv6 down and kRestart brings it back. A branch that
// returns early leaves the answer to finishWait; the others fall through to the end and are
// answered at once.
void handleCommand(Manager& m) {
    uint32_t r[4] = {};
    if (dmGetStruct(cKeyIpv6MgrCommand, r, sizeof r, 0) < 0) return;
    // The system manager's record: command, parameter, session, flags.
    const uint32_t command = r[0], parameter = r[1], flags = r[3];
    m.command = command;
    m.session = r[2];
    const bool bit0 = flags & 1, bit1 = flags & 2;
    if (command == kStop) {
        // Parameter 2 with flags 2 proceeds only if IPv6 has been switched off. If it is still
        // enabled, the state stays 1 and the answer 11 goes out at once.
        const bool proceed = parameter == 0 || parameter == 1 || parameter == 3 || parameter == 5 ||
                             (parameter == 4 && bit0) || (parameter == 2 && bit1 && !ipv6Enabled());
        // If the state is already 0 there is no change for the applications to acknowledge, so no
        // wait is needed.
        if (proceed && state() == 1) return setState(m, 0, true);
    } else if (command == kApply) {
        if (parameter == 1 || (parameter == 2 && bit1 && !ipv6Enabled())) stopIpv6();
    } else if (command == kRestart) {
        const bool ready = interfaceUp() && ipv6Enabled() && state() == 0;
        if (parameter == 1 && ready) {
            ifConfigSetIPv6Proto(1);
            // The start-up sequence answers once the link-local address is valid; the wait
            // bounds it when the address never becomes valid.
            m.waiting = true;
            m.deadline = tickGet() + ackTicks();
            return;
        }
        // Here the state goes to 1 without waiting for the link-local address. When that address
        // passes DAD later, startupSequence finds state 1 and does not announce it again.
        if (parameter == 2 && bit1 && ready) {
            ifConfigSetIPv6Proto(1);
            return setState(m, 1, true);
        }
        // kApply does not take IPv6 down for these parameters, so only the state has to be
        // restored.
        if ((parameter == 3 || parameter == 5 || parameter == 4) && bit0) {
            if (ipv6Enabled() && state() == 0) return setState(m, 1, true);
        }
    }
    answer(m, command + 1);
    m.command = m.session = 0;
    if (m.linkPending) {
        m.linkPending = false;
        handleLinkEvent(m);
    }
}

// A manual record goes through setManualAddress and is programmed into the stack. A DHCPv6 record
// is only entered in the table, as valid.
void handleManualRequest(Manager& m) {
    Entry r{};
    if (dmGetStruct(cKeyIpv6ManualRequest, &r, sizeof r, 0) < 0 || r.type == kTypeFree) return;
    if (r.type == kTypeManual) {
        setManualAddress(m, &r);
    } else if (r.type == kTypeDhcp) {
        m.table.set(r.address, r.prefix, kTypeDhcp, 1);
        publish(m);
    }
    // The record is marked free so that it is not taken twice. If this write raises the key's
    // event again, the type test at the top ends that call.
    r.type = kTypeFree;
    dmSetStruct(cKeyIpv6ManualRequest, &r, sizeof r, 0);
}

void handleEvent(Manager& m, const zkEventRecord_t& e) {
    switch (e.key) {
    case cKeyIpv6MgrCommand: handleCommand(m); break;
    case cKeyTcpIpv6AppRegistration:
        // Only the low byte counts: 1 adds an application and 0 takes one away. The count stops at
        // 0, so a surplus removal cannot wrap it round.
        if ((e.value & 0xff) == 1) ++m.registered;
        else if ((e.value & 0xff) == 0 && m.registered) --m.registered;
        break;
    case cKeyTcpIpv6AppAck:
        // An acknowledgement is ignored outside a wait, and also while kRestart waits for the
        // address alone.
        if (m.waiting && m.acksAwaited && --m.acksAwaited == 0) finishWait(m);
        break;
    case pellKeyInterfaceState: handleLinkEvent(m); break;
    case cKeyIpv6ManualRequest: handleManualRequest(m); break;
    case cKeyIpv6DhcpPolicy:
        // While IPv6 is off the change needs no action, since startupSequence reads the policy
        // from its key when it runs.
        if (ipv6Enabled()) applyDhcp(policyDecision(e.value, tcpDHCPv6GetState()));
        break;
    default: break;   // the host name: nothing to do here
    }
}

void ipv6WaitForNotif(Manager& m) {
    zkHandle_t* handle = nullptr;
    if (zkHandleCreate(&handle) != ZK_ST_OK) return logLine("ipv6Mgr: no wait handle");
    for (;;) {
        // The set is rebuilt in each round, so that a local connection that has appeared, changed
        // or gone is taken into account.
        zkHandleClearAllResources(handle);
        zkHandleAddResourceMode(handle, m.events, ZK_MODE_READ);
        auto* conn = static_cast<brantle_resource_t*>(get_ipv6_mgr_s_socket());
        if (conn) zkHandleAddResourceMode(handle, conn, ZK_MODE_READ);
        zkTimeout_t timeout{};
        const int rate = sysClkRateGet();
        if (m.waiting) {
            // The signed difference stays right when the tick counter wraps: a deadline of 5 at
            // tick 0xFFFFFFFB leaves 10 ticks. A passed deadline gives 0 rather than a negative
            // time.
            const int32_t left = std::max<int32_t>(0, int32_t(m.deadline - tickGet()));
            timeout.seconds = uint32_t(left / rate);
            // At 60 ticks a second, 90 ticks left give 1 second and 500000 microseconds.
            timeout.microseconds = uint32_t((left % rate) * 1000000 / rate);
        }
        const zkStatus_t st = zkBlock(handle, m.waiting ? &timeout : nullptr);
        if (st == ZK_ST_OK && zkHandleQueryResource(handle, m.events, ZK_MODE_READ)) {
            zkEventRecord_t e{};
            if (zkEventRead(m.events, &e) == ZK_ST_OK) handleEvent(m, e);
        }
        if (st == ZK_ST_OK && conn && zkHandleQueryResource(handle, conn, ZK_MODE_READ))
            handleStackEvent(m);
        // The pause of one tick keeps a lasting failure from turning this loop into a busy one.
        if (st == ZK_ST_FAILURE) taskDelay(1);
        // Tested in each round and not only after a timeout, because a steady flow of events could
        // otherwise put the end of the wait off for ever.
        if (m.waiting && int32_t(m.deadline - tickGet()) <= 0) finishWait(m);
    }
}

void ipv6MgrTask(void* argument) {
    Manager& m = *static_cast<Manager*>(argument);
    ipv6TransMgrReg();
    if (sysMgrRegisterConfigManager(cKeyIpv6MgrCommand, kManagerKind, 0, &m.responseKey) != 0)
        logLine("ipv6Mgr: not registered with the system manager");
    // The application keys are not in this list because ipv6MgrInit has already subscribed to
    // them.
    const uint32_t keys[] = {pellKeyInterfaceState, pellKeyTcpConfigSysName, cKeyIpv6ManualRequest,
                             cKeyIpv6DhcpPolicy, cKeyIpv6MgrCommand};
    for (uint32_t k : keys)
        if (zkEventRegister(m.events, k) != ZK_ST_OK) logLine("ipv6Mgr: a subscription failed");
    if (open_ipv6_mgr_connection() != 0) logLine("ipv6Mgr: no local connection");
    ipv6HooksInstall();
    // The stored entries form the starting table. This is how a manual address comes back: it
    // stays in its slot until startupSequence programs it.
    for (uint32_t i = 0; i < kTableSlots; ++i)
        dmGetStruct(cKeyTcpIpv6Addresses, &m.table.slots[i], kEntryBytes, i);
    // Stateless and link-local entries come back from the stack; leased ones wait for DHCPv6.
    for (Entry& e : m.table.slots) {
        if (e.type == kTypeStateless || e.type == kTypeLinkLocal) e = Entry{};
        if (e.type == kTypeDhcp) e.state = 0;
    }
    publish(m);
    // The stack's own autoconfiguration waits until the manager switches it on.
    ipv6_accept_rtadv(0);
    // The interface may have come up before the subscription, and then no event would follow.
    // Subscribing first and checking afterwards covers both cases.
    handleLinkEvent(m);
    ipv6WaitForNotif(m);
}

void ipv6MgrModuleTest() {
    Manager* m = g_mgr.load();
    if (!m) return;
    for (const Entry& e : m->table.slots)
        if (e.type != kTypeFree)
            kkprintf("ipv6: %s/%u type %d state %d\n", addressText(e.address).c_str(),
                     unsigned(e.prefix), int(e.type), int(e.state));
}

}  // namespace

extern "C" {

int ipv6MgrInit(void) {
    // A repeated call succeeds and keeps the existing manager.
    if (g_mgr) return 0;
    Manager* m = new (std::nothrow) Manager;
    if (!m) return -1;
    lmcRegister(kLogModule, "IPv6 Config Mgr", ipv6MgrModuleTest, 0);
    if (zkEventOpen(&m->events) != ZK_ST_OK) return -1;
    // These two are subscribed before the task exists, so that applications that register early
    // are still counted once it runs.
    zkEventRegister(m->events, cKeyTcpIpv6AppRegistration);
    zkEventRegister(m->events, cKeyTcpIpv6AppAck);
    // Set last, so that ipv6MgrActv cannot start the task on a manager whose event queue is not
    // open.
    g_mgr = m;
    return 0;
}

int ipv6MgrActv(void) {
    Manager* m = g_mgr.load();
    if (!m) return -1;
    return zkOSThreadCreate(&m->task, "pellIPv6MGR", kTaskPriority, kTaskStack, ipv6MgrTask, m) == ZK_ST_OK
               ? 0
               : -1;
}

int brantle_ipv6MgrInit(void) {
    // The keys are made first, because ipv6MgrInit subscribes to two of them. A failure here is
    // only printed and does not stop the manager.
    if (create_ipv6_keys() != 0) kkprintf("ipv6Mgr: some keys were not made\n");
    return ipv6MgrInit();
}
int brantle_ipv6MgrActv(void) { return ipv6MgrActv(); }

}  // extern "C"
