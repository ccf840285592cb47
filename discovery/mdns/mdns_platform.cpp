// The platform layer under the service layer: the start-up conditions, the host label and the
// service name, the interface the core uses, the TCP/IP state acknowledgements and the change
// subscriptions. The responder core itself (stack/mdns) owns its sockets.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ftp_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipp_keys.h"
#include "config/keys/ipv6_keys.h"
#include "config/keys/lpd_keys.h"
#include "config/keys/mdns_keys.h"
#include "config/keys/p9100_keys.h"
#include "config/keys/pellbox_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/snmp_keys.h"
#include "config/keys/telnet_keys.h"
#include "config/keys/web_keys.h"
#include "config/lm/lm.h"
#include "discovery/mdns/mdns_private.h"
#include "platform/ezj/ezj.h"
#include "services/zk/zk.h"
#include "stack/netcfg/netcfg.h"
#include "stack/mdns/mdns_core.h"

namespace mdns {

// State shared by the whole layer: the start-up code fills in the names, onServer reports the
// responder's state through its flags, and acks holds the TCP/IP state changes still to be
// answered.
Support g_mdns;

namespace {

constexpr int kLogModule = 0x47;
// Values for the IPv4 acknowledgement key. The IPv6 key takes plain 1 and 0 instead.
constexpr uint32_t kAppUp4 = 0x101, kAppDown4 = 0x100;
constexpr uint32_t kInterfaceUp = 3, kJobStreamReady = 4;
// An address record is 24 bytes long and counts as usable when its byte 20 equals 1.
constexpr int kV6Entries = 7, kV6EntryBytes = 24, kV6UsableAt = 20;
constexpr uint32_t kModelDelayMs = 20000;

// The keys whose changes the layer follows, in the order they are subscribed.
const uint32_t kSubscribed[] = {
    pellKeyMDNSCtrl, pellKeyTcpConfigTCPIPState, pellKeyInterfaceState, pellKeyTcpConfigSysName,
    cKeyTcpIpv4Multicast, printerlink::key::kBpState, UDR_KEY_PERIPH_MODEL, cKeySnmpSysLocation, cKeySnmpSysContact,
    pellKeyEmWebCtrl, cKeyTcpAppIPPCtrl, pellKeyLPDCtrl, pellKeyLPDQueueEntries, p9100::pellKeyp9100Ctrl,
    pellKeyFTPCtrl, pellKeyTelnetCtrl, cKeyIpv6ManualRequest, pellKeyTcpConfigTCPIPv6State,
};

std::string readString(uint32_t key, size_t size, const char* failure) {
    // One byte more than the size given to dmGetString, so the terminator set below always fits. A
    // failed read returns an empty string, which callers cannot tell from an empty value; passing
    // a null failure text keeps it out of the log.
    std::vector<char> b(size + 1, 0);
    if (dmGetString(key, b.data(), uint32_t(size), 0) < 0) {
        if (failure) logLine("%s", failure);
        return {};
    }
    b[size] = 0;
    return b.data();
}

// A failed read is logged and gives the fallback. The start-up checks pass 0, which none of them
// accepts, so an unreadable key holds the start back.
uint32_t readWord(uint32_t key, uint32_t fallback) {
    uint32_t v = fallback;
    if (dmGetUint32(key, &v, 0) < 0) {
        logLine("Error getting key (0x%08x), errno(0x%04x)", unsigned(key), unsigned(errno & 0xffff));
        return fallback;
    }
    return v;
}

// Whether any (or the last readable) IPv6 address record is usable.
void v6Usable(bool* any, bool* last) {
    *any = *last = false;
    for (int i = 0; i < kV6Entries; ++i) {
        uint8_t e[kV6EntryBytes] = {};
        // An unreadable record is skipped and leaves last as it was. With record 0 usable, record
        // 1 readable but not usable and the rest unreadable, any is true and last is false.
        if (dmGetStruct(cKeyTcpIpv6Addresses, e, sizeof e, uint32_t(i)) < 0) continue;
        *last = e[kV6UsableAt] == 1;
        if (*last) *any = true;
    }
}

void delayMs(uint32_t ms) {
    // Splits the time into whole seconds and microseconds: 1500 ms becomes 1 and 500000.
    zkTimeout_t t{ms / 1000, (ms % 1000) * 1000};
    zkOSThreadDelay(&t);
}

bool interfaceCondition() {
    // All three start at zero, so a state that cannot be read counts as down.
    uint32_t ifState = 0, v4 = 0, v6 = 0;
    if (dmGetUint32(pellKeyInterfaceState, &ifState, 0) < 0)
        logLine("Could not get Interface state for interface with index %d", 0);
    if (dmGetUint32(pellKeyTcpConfigTCPIPState, &v4, 0) < 0)
        logLine("Could not get TCPIP state for interface with index %d", 0);
    if (dmGetUint32(pellKeyTcpConfigTCPIPv6State, &v6, 0) < 0)
        logLine("Could not get IPv6  state for interface with index %d", 0);
    // IPv4 counts as up only at exactly 1, IPv6 at any nonzero value; one of the two is enough.
    // platformInit applies the same tests when it fills the core's configuration.
    if (ifState != kInterfaceUp || !(v4 == 1 || v6 != 0)) return false;
    bool any = false, last = false;
    v6Usable(&any, &last);
    if (v6 == 0 || last) return true;
    // Waits for a usable IPv6 address: ten passes over the seven records, a second apart.
    for (int pass = 0; pass < 10 && !any; ++pass) {
        for (int i = 0; i < kV6Entries && !any; ++i) {
            // The pause comes before each check, so the wait lasts at most 70 s. It ends early
            // once any record is usable, and is skipped if one already was. When it runs out the
            // result is still true: the address is waited for, not required.
            delayMs(1000);
            bool a = false, l = false;
            v6Usable(&a, &l);
            any = a;
        }
    }
    return true;
}

// A printer whose model contains the delayed model text (any case) gets 20 s more before the
// responder starts. The text is a build setting (ZJ_MDNS_DELAY_MODEL), replaced by the host's
// setting "mdns.delay_model"; empty: no printer is delayed.
#ifndef ZJ_MDNS_DELAY_MODEL
#define ZJ_MDNS_DELAY_MODEL ""
#endif
bool modelDelayed(const std::string& model) {
    const char* setting = ezjSetting("mdns.delay_model");
    std::string text = setting ? setting : ZJ_MDNS_DELAY_MODEL;
    // Must come before the search, because find with an empty text matches at position 0 and would
    // delay every model. A host setting that is present but empty therefore also turns the delay
    // off.
    if (text.empty()) return false;
    auto lower = [](std::string s) {
        // Goes through unsigned char because tolower is undefined for negative values other than
        // EOF, which bytes above 127 can become where char is signed.
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    return lower(model).find(lower(text)) != std::string::npos;
}

// The plain key reads come first and interfaceCondition last, since that one can sleep for over a
// minute. A failure of any earlier condition returns at once.
bool startupConditions() {
    if (readString(UDR_KEY_PERIPH_MODEL, 41, nullptr).empty()) return false;
    if (readWord(pellKeyMDNSCtrl, 0) != 1 || readWord(cKeyTcpIpv4Multicast, 0) != 1) return false;
    if (readWord(printerlink::key::kBpState, 0) != kJobStreamReady) return false;
    return interfaceCondition();
}

// The host label: the domain name key's first label, else the host name, else the default.
bool chooseHostLabel(std::string* label) {
    const std::string domain = readString(pellKeyMDNSDomainName, 255, nullptr);
    std::string text;
    if (!domain.empty()) {
        // The first label ends at the first dot that no backslash escapes.
        size_t i = 0;
        bool dot = false;
        for (; i < domain.size(); ++i) {
            // The escaped character is taken without its backslash, and a dot among them does not
            // end the label: "a\.b.local" gives "a.b". A lone backslash at the very end is kept as
            // it is.
            if (domain[i] == '\\' && i + 1 < domain.size()) { text.push_back(domain[++i]); continue; }
            if (domain[i] == '.') { dot = true; break; }
            text.push_back(domain[i]);
        }
        // A domain name without an unescaped dot is refused rather than replaced by the host name,
        // and platformInit then fails. "printer" is refused, "printer.local" gives "printer".
        if (!dot) {
            logLine("pellKeyMDNSDomainName not in proper format");
            return false;
        }
    } else {
        text = readString(pellKeyTcpConfigSysName, 255, nullptr);
        if (text.empty()) text = getDefaultHostName();
    }
    *label = mdnscore::rfc1034Label(text);
    if (label->empty()) {
        logLine("Could not generate hostlabel");
        return false;
    }
    return true;
}

// Ignores the domain name key, unlike chooseHostLabel; startupChange calls it only once it has
// found that key empty.
std::string hostNameLabel() {
    std::string text = readString(pellKeyTcpConfigSysName, 255, nullptr);
    if (text.empty()) text = getDefaultHostName();
    return mdnscore::rfc1034Label(text);
}

// The first interface that is up and broadcasts.
bool interfaceName(std::string* name) {
    alignas(8) uint8_t buffer[1000];
    int size = sizeof buffer, count = 0;
    zkInterfaceInfo_t* list = nullptr;
    const zkStatus_t rc = zkNetIPGetAllInterfaceInfo(buffer, &size, &count, &list);
    if (rc != ZK_ST_OK) {
        logLine("SetupInterfaces: zkNetIPGetAllInterfaceInfo failed (%d)", int(rc));
        return false;
    }
    for (zkInterfaceInfo_t* i = list; i; i = i->next) {
        // Compares with the full mask because both flags are needed; a nonzero test would accept
        // an interface that has just one of them.
        if ((i->flags & (ZK_IF_UP | ZK_IF_BROADCAST)) != (ZK_IF_UP | ZK_IF_BROADCAST)) continue;
        // The core works on the stack's own name of the LAN port.
        char lan[32] = "";
        // lan starts empty, so the name from the list is used when netcfgLanInterface fills in
        // nothing.
        netcfgLanInterface(lan, sizeof lan);
        *name = lan[0] ? lan : i->name;
        return true;
    }
    return false;
}

// Handed to mdnscore::start as its state callback. It only sets flags: a collision marks a host
// name conflict, a failure asks for a restart, and every state but Running clears running.
void onServer(mdnscore::ServerState state, void*) {
    switch (state) {
    case mdnscore::ServerState::Running: g_mdns.running = true; break;
    case mdnscore::ServerState::Collision:
        g_mdns.running = false;
        g_mdns.hostConflict = true;
        break;
    case mdnscore::ServerState::Failure:
        g_mdns.running = false;
        g_mdns.restart = true;
        break;
    default: g_mdns.running = false; break;
    }
}

// A change record while the responder is not started: the state changes are owed an answer,
// a new host name is the host label unless the domain name key gives one.
void startupChange(uint32_t key, uint32_t value) {
    // Changes of other keys need no action here. Their record has already ended the wait, and the
    // caller checks all conditions again.
    if (key == pellKeyTcpConfigTCPIPState || key == pellKeyTcpConfigTCPIPv6State) owe(key, value);
    if (key == pellKeyTcpConfigSysName && readString(pellKeyMDNSDomainName, 255, nullptr).empty())
        g_mdns.hostLabel = hostNameLabel();
}

// Waits for one change record while the start-up conditions fail.
void waitForChange() {
    // Answers what earlier records left owing before blocking. The records drained below are not
    // answered here but on the next call, or by platformInit once the conditions hold.
    sendOwedAcks(true);
    bool notified = false;
    mdnscore::iterate(g_mdns.eventsFd, -1, &notified);
    uint32_t key = 0, value = 0;
    while (readEvent(&key, &value)) startupChange(key, value);
}

// The model's 20 s before the interfaces are set up. The TCP/IP state changes of that time are
// still answered as they come, so the state protocol never waits on this delay.
void modelDelay() {
    logLine("mDNS: the printer model delays the start by %u s", unsigned(kModelDelayMs / 1000));
    // A fixed end on the steady clock: records that arrive meanwhile do not restart the 20 s, and
    // setting the wall clock does not alter it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kModelDelayMs);
    for (;;) {
        // Runs before the time check, so changes read in the last pass are still answered before
        // the function returns. It passes false to send everything owed instead of one
        // acknowledgement per kind.
        sendOwedAcks(false);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        bool notified = false;
        mdnscore::iterate(g_mdns.eventsFd, int(left.count()), &notified);
        uint32_t key = 0, value = 0;
        while (readEvent(&key, &value)) startupChange(key, value);
    }
}

}  // namespace

// Formats into a fixed buffer, so text beyond LM_TEXT_MAX - 1 characters is cut. The result is
// printed through "%s", so percent signs in it are not read as a format again.
void logLine(const char* format, ...) {
    char text[LM_TEXT_MAX];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    kkprintf("pellmdns: %s\n", text);
}

// A failed registration is only logged; the caller goes on without notifications for that key.
void subscribe(uint32_t key) {
    if (zkEventRegister(g_mdns.events, key) != ZK_ST_OK)
        logLine("error registring for notifications (%x) key 0x%08x", unsigned(errno), unsigned(key));
}

bool readEvent(uint32_t* key, uint32_t* value) {
    vx::fd_set set;
    vx::fdZero(&set);
    vx::fdSet(g_mdns.eventsFd, &set);
    // A zero timeout makes select a poll, so the function returns false at once when nothing is
    // pending. Callers loop until then to drain the queue. A failed read also returns false and
    // ends such a loop, with key and value untouched.
    vx::timeval now{};
    if (vx::select(g_mdns.eventsFd + 1, &set, nullptr, nullptr, &now) <= 0) return false;
    zkEventRecord_t e{};
    if (zkEventRead(g_mdns.events, &e) != ZK_ST_OK) return false;
    *key = e.key;
    *value = e.value;
    return true;
}

void owe(uint32_t key, uint32_t value) {
    // These are flags, not a queue: several ups before the next sending are answered by one
    // acknowledgement. A value of 1 owes an up, anything else a down.
    if (key == pellKeyTcpConfigTCPIPState) (value == 1 ? g_mdns.acks.v4Up : g_mdns.acks.v4Down) = true;
    else if (key == pellKeyTcpConfigTCPIPv6State) (value == 1 ? g_mdns.acks.v6Up : g_mdns.acks.v6Down) = true;
}

void sendOwedAcks(bool onePerKind) {
    // With all four owed, onePerKind sends IPv4 up and IPv4 down and leaves both IPv6 ones for the
    // next call. Without it, the IPv6 pair follows in the same call. Each flag is cleared as its
    // answer is written, so none is sent twice.
    Acks& a = g_mdns.acks;
    // One up acknowledgement, IPv4 first, then one down acknowledgement, IPv4 first.
    if (a.v4Up) { dmSetUint32(cKeyTcpAppAck, kAppUp4, 0); a.v4Up = false; }
    else if (a.v6Up) { dmSetUint32(cKeyTcpIpv6AppAck, 1, 0); a.v6Up = false; }
    if (a.v4Down) { dmSetUint32(cKeyTcpAppAck, kAppDown4, 0); a.v4Down = false; }
    else if (a.v6Down) { dmSetUint32(cKeyTcpIpv6AppAck, 0, 0); a.v6Down = false; }
    if (!onePerKind) {
        if (a.v6Up) { dmSetUint32(cKeyTcpIpv6AppAck, 1, 0); a.v6Up = false; }
        if (a.v6Down) { dmSetUint32(cKeyTcpIpv6AppAck, 0, 0); a.v6Down = false; }
    }
}

// Blocks until the start-up conditions hold and an interface is found, then settles the names,
// starts the core and publishes the services. Returns 0, -1 for a failure in this layer, or the
// core's own error code.
int platformInit() {
    dmSetString(pellKeyMDNSServiceNameCurrent, "", 0);
    // Comes before the subscriptions and the wait, because a host name change during the wait may
    // replace this label through startupChange. A failure here leaves nothing subscribed.
    if (!chooseHostLabel(&g_mdns.hostLabel)) return -1;
    for (uint32_t key : kSubscribed) subscribe(key);

    std::string ifName;
    for (;;) {
        while (!startupConditions()) waitForChange();
        if (modelDelayed(readString(UDR_KEY_PERIPH_MODEL, 41, nullptr))) {
            modelDelay();
            // The state may have changed during the 20 s, so everything is checked again; if a
            // condition fails now, the loop goes back to waiting.
            if (!startupConditions()) continue;
        }
        if (interfaceName(&ifName)) {
            sendOwedAcks(true);
            break;
        }
        // No usable interface yet: what is owed is still answered, then the conditions are checked
        // afresh after a second.
        sendOwedAcks(true);
        delayMs(1000);
    }

    g_mdns.defaultHostName = getDefaultHostName();
    g_mdns.hostName = readString(pellKeyTcpConfigSysName, 255, "mDNSPlatformInit:zkDataGet for sysName failed");
    // An empty hostName therefore means that the printer has no name other than its default.
    if (g_mdns.hostName == g_mdns.defaultHostName) g_mdns.hostName.clear();
    g_mdns.location = readString(cKeySnmpSysLocation, 255, "mDNSPlatformInit:zkDataGet for sysLocation failed");
    g_mdns.contact = readString(cKeySnmpSysContact, 255, "mDNSPlatformInit:zkDataGet for sysContact failed");

    std::string name = stripBlanks(readString(pellKeyMDNSServiceNameConfigured, 63, nullptr));
    if (name.empty()) {
        name = stripBlanks(readString(UDR_KEY_PERIPH_MODEL, 41, nullptr)) + " [" + macTail(true) + "]";
        // 63 bytes is the DNS limit for a single label, and the instance name is one label. The
        // configured name is read with the same limit.
        if (name.size() > 63) name.resize(63);
    }
    g_mdns.serviceName = name;
    clearServices();
    const int rc = dmSetString(pellKeyMDNSServiceNameCurrent, name.c_str(), 0);
    if (rc < 0) {
        logLine("Error setting pellKeyMDNSServiceNameCurrent, (0x%08x)", unsigned(rc));
        return -1;
    }
    // Not in kSubscribed, so changes of this key do not wake the start-up wait; unsubscribeAll has
    // to name it separately.
    subscribe(pellKeyMDNSServiceNameConfigured);

    mdnscore::Config config;
    config.hostLabel = g_mdns.hostLabel;
    config.interfaceName = ifName;
    // Read again instead of being carried over from the wait, so the core gets the states as they
    // are now.
    config.ipv4 = readWord(pellKeyTcpConfigTCPIPState, 0) == 1;
    config.ipv6 = readWord(pellKeyTcpConfigTCPIPv6State, 0) != 0;
    // Cleared before the start, since the core receives onServer there; clearing them afterwards
    // could wipe out a state already reported.
    g_mdns.running = false;
    g_mdns.hostConflict = false;
    const int core = mdnscore::start(config, onServer, nullptr);
    logLine("responder on %s (IPv4 %d, IPv6 %d) as %s: %d", ifName.c_str(), int(config.ipv4), int(config.ipv6),
            g_mdns.hostLabel.c_str(), core);
    if (core != 0) {
        logLine("mDNSPlatformInit FAILED: %s", mdnscore::errorText(core));
        return core;
    }
    // The ".local" ending supplies the unescaped dot chooseHostLabel looks for, so the next start
    // can take its label from this key. Failing to store it is only logged.
    g_mdns.fqdn = escapeLabel(g_mdns.hostLabel) + ".local";
    if (dmSetString(pellKeyMDNSDomainName, g_mdns.fqdn.c_str(), 0) < 0)
        logLine("mDNSPlatformInit:zkDataSet for domain name failed");
    if (setHighestPriorityService() < 0) return -1;
    // Set last, so started stays unset if the core or the service set-up fails.
    g_mdns.started = true;
    return 0;
}

void platformClose() {
    // Services are withdrawn while the core is still open, and subscriptions are dropped last. The
    // hostConflict and restart flags are left as they stand.
    withdrawAll();
    mdnscore::close();
    g_mdns.started = false;
    g_mdns.running = false;
    unsubscribeAll();
}

void subscribeAfterFailure() {
    for (uint32_t key : kSubscribed) subscribe(key);
    subscribe(pellKeyMDNSServiceNameConfigured);
    // platformInit does not subscribe to this key itself. It is followed here because a malformed
    // domain name makes the start fail, and a change to it can remove the cause.
    subscribe(pellKeyMDNSDomainName);
}

void unsubscribeAll() {
    for (uint32_t key : kSubscribed) zkEventUnregister(g_mdns.events, key);
    zkEventUnregister(g_mdns.events, pellKeyMDNSServiceNameConfigured);
    // Covers a key that neither subscribing function here registers, so the list is wider than
    // theirs. The results are ignored, and keys are unregistered whether or not they were
    // subscribed.
    zkEventUnregister(g_mdns.events, pellKeyMDNSHighestPriorityServiceConfigured);
    zkEventUnregister(g_mdns.events, pellKeyMDNSDomainName);
}

}  // namespace mdns
