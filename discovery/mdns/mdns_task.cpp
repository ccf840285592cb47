// The task "pellmdns": starts the responder once the card may announce itself, registers the
// services, follows the change records and restarts the responder when the card changes.
#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/ipv6_keys.h"
#include "config/keys/mdns_keys.h"
#include "config/keys/pellbox_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/snmp_keys.h"
#include "config/lm/lm.h"
#include "config/tm/tm.h"
#include "discovery/discovery.h"
#include "discovery/mdns/mdns_private.h"
#include "netif/netif.h"
#include "platform/ezj/ezj.h"
#include "services/zk/zk.h"
#include "stack/mdns/mdns_core.h"

namespace mdns {

namespace {

// Runs the responder in a task of its own and decides when it has to start over. brantle_mdnsinit
// creates the keys and their checks and has to come before brantle_mdnsactv, whose thread uses
// those keys. mdnsMain loops over platformInit, serve and platformClose; serve returns once
// g_mdns.restart is set and no notification is pending, while a failed start waits in
// waitAfterFailure. Change records either go to the service layer's handleNotification, ask for a
// restart, or do both.
constexpr int kPriority = 70;
constexpr int kStack = 0x2800;
constexpr int kLogModule = 0x47;
constexpr uint32_t kConfigManager = 1;
constexpr uint32_t kRefused = 0x90000008u;
constexpr uint32_t kAppRegister4 = 0x101;
constexpr size_t kNameMax = 63;

// The memory behind the keys of createKeys. Each text buffer is one byte larger than the limit
// given there, such as 64 for 63, to hold the terminating zero.
struct Storage {
    uint32_t ctrl = 1, priorityCurrent = 0, priorityConfigured = 0;
    char current[64] = "", domain[256] = "", configured[64] = "", previousModel[41] = "";
};
Storage g_keys;
bool g_initialised = false;

bool multicastOn() { return dmGetUint32D(pellKeyMDNSCtrl, 0, 0) == 1 && dmGetUint32D(cKeyTcpIpv4Multicast, 0, 0) == 1; }

// A null value reads as 0, which checkCtrl accepts and checkPriority refuses.
uint32_t valueWord(const tmSessionObject_t* o) {
    uint32_t v = 0;
    if (o->value) std::memcpy(&v, o->value, sizeof v);
    return v;
}

uint32_t checkCtrl(tmSession_t, tmSessionObject_t* o) { return valueWord(o) <= 1 ? 0 : kRefused; }

// The value need not be terminated, so its length bounds the scan. Outer blanks do not count: 63
// characters with a blank in front pass, a name of blanks alone is refused.
uint32_t checkName(tmSession_t, tmSessionObject_t* o) {
    if (!multicastOn() || !o->value) return kRefused;
    std::string name(static_cast<const char*>(o->value), strnlen(static_cast<const char*>(o->value), o->length));
    name = stripBlanks(name);
    return name.empty() || name.size() > kNameMax ? kRefused : 0;
}

// Only 1 to 12 can be given priority, because servicePriority gives 13 and above a fixed 100.
uint32_t checkPriority(tmSession_t, tmSessionObject_t* o) {
    const uint32_t v = valueWord(o);
    if (!multicastOn() || v < 1 || v > 12 || !serviceUp(v)) return kRefused;
    return 0;
}

// The service name in use is kept stripped and within 63 characters.
int setCurrentName(void* context, void* buffer, uint32_t, uint32_t length, uint32_t) {
    std::string name = stripBlanks(std::string(static_cast<const char*>(buffer),
                                               strnlen(static_cast<const char*>(buffer), length)));
    if (name.size() > kNameMax) name.resize(kNameMax);
    auto* out = static_cast<char*>(context);
    // The context is g_keys.current with its 64 bytes, so a name cut to 63 and its terminating
    // zero just fit.
    std::memcpy(out, name.c_str(), name.size() + 1);
    return 0;
}

// The same range as in checkCtrl, enforced at the key itself, with the reason left in errno.
int validateCtrl(uint32_t, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    if (v <= 1) return 0;
    errno = S_dm_BAD_VALUE;
    return -1;
}

void createKeys() {
    dmCreateUint32(pellKeyMDNSCtrl, dmGetDefault, dmSetDefault, validateCtrl, 1, &g_keys.ctrl, 1);
    dmCreateString(pellKeyMDNSServiceNameCurrent, dmGetDefault, setCurrentName, nullptr, "", 63, g_keys.current, 1);
    dmCreateString(pellKeyMDNSDomainName, dmGetDefault, dmSetDefault, nullptr, "", 255, g_keys.domain, 1);
    dmCreateString(pellKeyMDNSServiceNameConfigured, dmGetDefault, dmSetDefault, nullptr, "", 63, g_keys.configured, 1);
    dmCreateUint32(pellKeyMDNSHighestPriorityServiceCurrent, dmGetDefault, dmSetDefault, nullptr, 0,
                   &g_keys.priorityCurrent, 1);
    dmCreateUint32(pellKeyMDNSHighestPriorityServiceConfigured, dmGetDefault, dmSetDefault, nullptr, 0,
                   &g_keys.priorityConfigured, 1);
    dmCreateString(pellKeyMDNSPrevModelNamePrivate, dmGetDefault, dmSetDefault, nullptr, "", 40,
                   g_keys.previousModel, 1);
}

void selfTest() {
    logLine("mDNS: started %d, running %d, host %s, service \"%s\"", int(g_mdns.started), int(g_mdns.running),
            g_mdns.fqdn.c_str(), g_mdns.serviceName.c_str());
}

// The keys whose change asks for a restart of the responder.
bool restartKey(uint32_t key) {
    // The service name, the host name and the TCP/IP states lead to a restart as well, but need
    // other work first, so handleNotifications tests for them before it asks here.
    switch (key) {
    case pellKeyMDNSCtrl: case cKeyTcpIpv4Multicast: case cKeySnmpSysLocation: case cKeySnmpSysContact:
    case UDR_KEY_PERIPH_MODEL: case printerlink::key::kBpState: case pellKeyInterfaceState: case cKeyIpv6ManualRequest:
        return true;
    default: return false;
    }
}

void handleNotifications() {
    uint32_t key = 0, value = 0;
    while (readEvent(&key, &value)) {
        if (key == pellKeyTcpConfigTCPIPState || key == pellKeyTcpConfigTCPIPv6State) {
            // Whatever the new state, the running responder answers it as down and restarts.
            owe(key, 0);
            g_mdns.restart = true;
        } else if (key == pellKeyTcpConfigSysName) {
            // The default built from the MAC address stands in when the host name cannot be read
            // or is empty.
            std::string label = getDefaultHostName();
            char name[256] = "";
            if (dmGetString(pellKeyTcpConfigSysName, name, sizeof name - 1, 0) >= 0 && name[0]) label = name;
            label = mdnscore::rfc1034Label(label);
            if (!label.empty()) dmSetString(pellKeyMDNSDomainName, (escapeLabel(label) + ".local").c_str(), 0);
            g_mdns.restart = true;
        } else if (key == pellKeyMDNSServiceNameConfigured) {
            handleNotification(key, value);
            g_mdns.restart = true;
        } else if (restartKey(key)) {
            g_mdns.restart = true;
        } else {
            handleNotification(key, value);
        }
    }
}

// A failed start waits for a change of a key it depends on, then tries again.
void waitAfterFailure() {
    subscribeAfterFailure();
    bool notified = false;
    while (!notified) {
        sendOwedAcks(true);
        mdnscore::iterate(g_mdns.eventsFd, -1, &notified);
    }
    uint32_t key = 0, value = 0;
    // Takes in all pending records. A TCP/IP state is owed with the value it reported, unlike in
    // handleNotifications, where a running responder owes 0.
    while (readEvent(&key, &value))
        if (key == pellKeyTcpConfigTCPIPState || key == pellKeyTcpConfigTCPIPv6State) owe(key, value);
    unsubscribeAll();
}

void serve() {
    for (;;) {
        // This comes first because discoverAndRegisterServices returns at once while hostConflict
        // is set.
        if (g_mdns.hostConflict) onHostConflict();
        discoverAndRegisterServices();
        // The flag is sampled before the wait. A restart requested during this pass therefore
        // leads to another pass with timeout 0, and serve returns only when such a pass brings no
        // notification, so changes already queued are handled before the responder closes.
        const bool restarting = g_mdns.restart;
        bool notified = false;
        if (mdnscore::iterate(g_mdns.eventsFd, restarting ? 0 : -1, &notified) < 0) {
            logLine("mDNS: wait failed (%d)", errno);
            g_mdns.restart = true;
        }
        if (notified) handleNotifications();
        if (restarting && !notified) return;
    }
}

void mdnsMain(void*) {
    if (zkEventOpen(&g_mdns.events) != ZK_ST_OK) {
        logLine("mDNS: no notification resource");
        return;
    }
    g_mdns.eventsFd = g_mdns.events->fd;
    dmSetUint32(cKeyTcpAppRegistration, kAppRegister4, 0);
    dmSetUint32(cKeyTcpIpv6AppRegistration, 1, 0);
    for (;;) {
        g_mdns.restart = false;
        // Answers owed from the last round go out here, after platformClose has run.
        sendOwedAcks(false);
        const int rc = platformInit();
        if (rc != 0) {
            logLine("mDNS_Init error!! (%d)", rc);
            // platformClose also follows a failed platformInit, so it has to cope with a start
            // that got only part of the way.
            platformClose();
            waitAfterFailure();
            continue;
        }
        serve();
        platformClose();
    }
}

}  // namespace

}  // namespace mdns

extern "C" {

int brantle_mdnsinit(void) {
    using namespace mdns;
    // A second call reports success without creating the keys or registering anything again.
    if (g_initialised) return 0;
    g_initialised = true;
    createKeys();
    lmcRegister(kLogModule, "mDNS-SD", selfTest, 0);
    const tmObjectRegistration_t checks[] = {
        {pellKeyMDNSServiceNameConfigured, ZK_TYPE_STRING, checkName, nullptr},
        {pellKeyMDNSHighestPriorityServiceConfigured, ZK_TYPE_UINT32, checkPriority, nullptr},
        {pellKeyMDNSCtrl, ZK_TYPE_UINT32, checkCtrl, nullptr},
    };
    for (const auto& c : checks) {
        uint32_t status = 0;
        tmRegisterObject(kConfigManager, &c, &status);
    }
    pmService_t rec;
    pmSetSimpleService(&rec, "Bonjour", 1, 5353, 5353, 17, 4, 0);
    pmRegisterService(&rec);
    pmSetSimpleService(&rec, "Bonjour", 0, 5353, 5353, 17, 4, 0);
    pmRegisterService(&rec);
    return 0;
}

// The result covers only the creation of the thread; if mdnsMain finds no notification resource,
// it logs that and ends.
int brantle_mdnsactv(void) {
    int id = 0;
    return zkOSThreadCreate(&id, "pellmdns", mdns::kPriority, mdns::kStack, mdns::mdnsMain, nullptr) == ZK_ST_OK ? 0
                                                                                                           : -1;
}

}  // extern "C"
