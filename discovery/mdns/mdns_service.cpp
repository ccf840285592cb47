// The service layer: one DNS-SD service per enabled protocol (a negative record while it is
// off), its TXT record and priority, renaming on conflicts, withdrawal.
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/ftp_keys.h"
#include "config/keys/ipp_keys.h"
#include "config/keys/lpd_keys.h"
#include "config/keys/mdns_keys.h"
#include "config/keys/p9100_keys.h"
#include "config/keys/pellbox_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/telnet_keys.h"
#include "config/keys/web_keys.h"
#include "discovery/mdns/mdns_private.h"
#include "stack/mdns/mdns_core.h"

namespace mdns {

namespace {

// Announces the printer's protocols as DNS-SD services and keeps the announcements in step with
// the configuration. The records live in g_mdns.services, in the order of kRows, and share
// g_highest, the service number that has priority at the moment. A change or a conflict only frees
// a record's group; discoverAndRegisterServices then finds a record that is not in state 2 and
// registers it with fresh data, so it has to run after a withdrawal or a rename. The TXT contents
// come from formulateTxt, and name collisions come back from the core through onGroup.
constexpr uint32_t kPrinterClassOff = 5;
constexpr uint32_t kNumberLpd = 3;
constexpr int kQueueBytes = 104, kQueueTypeAt = 100;

struct ServiceRow {
    const char* type;
    uint16_t port;
    uint32_t number;
    uint32_t enableKey;
};

// The row order is also the index into g_mdns.services. A queue change withdraws index 0, so the
// LPD row has to stay first.
const ServiceRow kRows[kServices] = {
    {"_printer._tcp", 515, kNumberLpd, pellKeyLPDCtrl},
    {"_pdl-datastream._tcp", 9100, 1, p9100::pellKeyp9100Ctrl},
    {"_ipp._tcp", 631, 2, cKeyTcpAppIPPCtrl},
    {"_http._tcp", 80, 13, pellKeyEmWebCtrl},
    {"_ftp._tcp", 21, 14, pellKeyFTPCtrl},
    {"_telnet._tcp", 23, 15, pellKeyTelnetCtrl},
};

uint32_t g_highest = 1;     // the service that has priority now

uint32_t word(uint32_t key) { return dmGetUint32D(key, 0, 0); }

std::string text(uint32_t key, size_t size) {
    // The extra zeroed byte keeps the text terminated even when all size bytes are filled.
    std::vector<char> b(size + 1, 0);
    if (dmGetString(key, b.data(), uint32_t(size), 0) < 0) return {};
    return b.data();
}

// A failed read and an empty name both give a queue that does not exist. The name ends at the
// first zero byte within 33 bytes; the type is the word at offset 100, copied because the byte
// buffer has no alignment guarantee.
Queue readQueue(int i) {
    Queue q;
    uint8_t e[kQueueBytes] = {};
    if (dmGetStruct(pellKeyLPDQueueEntries, e, sizeof e, uint32_t(i)) < 0) return q;
    q.name.assign(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 33));
    std::memcpy(&q.type, e + kQueueTypeAt, 4);
    q.exists = !q.name.empty();
    return q;
}

int queueCount() {
    int n = 0;
    for (int i = 0; i < kQueues; ++i) n += readQueue(i).exists;
    return n;
}

// qtotal is 1 for raw 9100 and IPP, the number of existing queues for the LPD numbers 3 to 12, and
// 0 above, where formulateTxt does not use it. Just the pointer to the queue is kept, so the
// caller's Queue must outlive the formulateTxt call.
TxtInput txtInput(uint32_t number, const Queue* queue) {
    TxtInput in;
    in.number = number;
    in.qtotal = number <= 2 ? 1 : number <= 12 ? queueCount() : 0;
    in.queue = queue;
    in.languages = word(UDR_KEY_PERIPH_SUPPORTED_LANG);
    in.features = word(UDR_KEY_PERIPH_CAPABILITIES);
    in.model = text(UDR_KEY_PERIPH_MODEL, 41);
    in.manufacturer = text(UDR_KEY_PERIPH_MANUFACTURER, 41);
    in.priority = servicePriority(number, g_highest);
    in.fqdn = g_mdns.fqdn;
    in.location = g_mdns.location;
    in.contact = g_mdns.contact;
    return in;
}

void onGroup(int group, mdnscore::GroupState state, void* context);

// The record changes only after a successful commit, so a failure leaves nssDone false and the
// next registration pass tries again.
void registerNoSuchService(ServiceRecord& s) {
    const int g = mdnscore::groupNew(onGroup, &s);
    if (!g) return;
    if (mdnscore::groupAddNoSuchService(g, s.name, s.type) < 0 || mdnscore::groupCommit(g) < 0) {
        mdnscore::groupFree(g);
        return;
    }
    s.group = g;
    s.state = -1;
    s.nssDone = true;
}

// Queue i is described under service number 3 + i, so queue 3 is number 6 and can hold the
// priority while the other queues keep theirs. Group and state are stored after the commit; on
// failure the group is freed and the record stays open for the next pass.
int registerService(ServiceRecord& s) {
    Queue first;
    if (s.number == kNumberLpd) first = readQueue(0);
    bool valid = false;
    std::vector<std::vector<std::string>> txts;
    std::vector<std::string> own = formulateTxt(txtInput(s.number, &first), &valid);
    // Services 13-15 and a service without TXT get the core's one empty string.
    if (valid && !(own.size() == 1 && own[0].empty())) txts.push_back(own);
    if (s.number == kNumberLpd) {
        // One more TXT record for each further queue that exists.
        for (int i = 1; i < kQueues; ++i) {
            const Queue q = readQueue(i);
            if (!q.exists) continue;
            bool ok = false;
            std::vector<std::string> extra = formulateTxt(txtInput(kNumberLpd + uint32_t(i), &q), &ok);
            if (ok) txts.push_back(extra);
        }
    }
    const int g = mdnscore::groupNew(onGroup, &s);
    if (!g) return -1;
    int rc = mdnscore::groupAddService(g, s.name, s.type, s.port, txts);
    if (rc >= 0) rc = mdnscore::groupCommit(g);
    if (rc < 0) {
        logLine("error registring serv. (0x%08x) %s %s", unsigned(rc), s.type, mdnscore::errorText(rc));
        mdnscore::groupFree(g);
        return rc;
    }
    s.group = g;
    s.state = 2;
    return 0;
}

// The context is the service's own record. A report from a group the record no longer holds is
// ignored, as acting on it would tear down the newer registration.
void onGroup(int group, mdnscore::GroupState state, void* context) {
    auto* s = static_cast<ServiceRecord*>(context);
    if (s->group != group || state != mdnscore::GroupState::Collision) return;
    // The name is taken on the link: the MAC suffix first, then the core's numbering.
    const bool negative = s->state == -1;
    s->name = negative ? mdnscore::alternativeServiceName(s->name) : renamedService(s->name, macTail(true));
    dmSetString(pellKeyMDNSServiceNameCurrent, s->name.c_str(), 0);
    logLine("mDNS: name conflict, %s renamed to \"%s\"", s->type, s->name.c_str());
    mdnscore::groupFree(group);
    s->group = 0;
    s->state = 0;
    // The next pass registers a negative record only while nssDone is false, so without this the
    // new name would not be used.
    if (negative) s->nssDone = false;
}

}  // namespace

// Numbers 4 to 12 have no row of their own: they use the LPD row's enable key, and queue number -
// 3 must exist, so 6 asks for queue 3. The printer class switches off 1 to 12 but not 13 to 15. A
// number that matches no row, such as 0, is down.
bool serviceUp(uint32_t number) {
    if (number <= 12 && word(printerlink::key::kPrinterClass) == kPrinterClassOff) return false;
    for (const ServiceRow& r : kRows) {
        if (r.number == number || (number > kNumberLpd && number <= 12 && r.number == kNumberLpd)) {
            if (word(r.enableKey) == 0) return false;
            if (number < kNumberLpd || number > 12) return true;
            const Queue q = readQueue(int(number - kNumberLpd));
            if (!q.exists) return false;
            return q.type != kBinps || (word(UDR_KEY_PERIPH_SUPPORTED_LANG) & kLangPostScript);
        }
    }
    return false;
}

// Each record starts over under g_mdns.serviceName, so that name must be set before the call.
void clearServices() {
    for (int i = 0; i < kServices; ++i) {
        ServiceRecord& s = g_mdns.services[i];
        if (s.group) mdnscore::groupFree(s.group);
        s = ServiceRecord{};
        s.type = kRows[i].type;
        s.port = kRows[i].port;
        s.number = kRows[i].number;
        s.enableKey = kRows[i].enableKey;
        s.name = g_mdns.serviceName;
    }
}

void discoverAndRegisterServices() {
    // The services go to the core at once, not after the host name is established: the core
    // probes them together with the host name, one probing round in place of two.
    if (!g_mdns.started || g_mdns.hostConflict) return;
    bool any = false;
    for (ServiceRecord& s : g_mdns.services) {
        if (s.state == 2) continue;
        if (!serviceUp(s.number)) {
            if (s.state != -1 && !s.nssDone) registerNoSuchService(s);
            continue;
        }
        // The service has come up: its negative record has to go before the real one is registered
        // under the same name.
        if (s.state == -1) {
            mdnscore::groupFree(s.group);
            s.group = 0;
            s.state = 0;
        }
        if (registerService(s) == 0) any = true;
    }
    if (any) dmSetUint32(pellKeyMDNSHighestPriorityServiceCurrent, g_highest, 0);
}

void withdrawService(int index) {
    ServiceRecord& s = g_mdns.services[index];
    if (s.group) mdnscore::groupFree(s.group);
    s.group = 0;
    // State 1 remembers that the service had been registered; discoverAndRegisterServices treats 0
    // and 1 alike.
    s.state = s.state == 2 ? 1 : 0;
    s.nssDone = false;
}

void withdrawAll() {
    for (int i = 0; i < kServices; ++i) withdrawService(i);
}

// A configured priority belongs to the model it was set for. If the stored model name is empty or
// differs, the setting goes back to 0 and the default applies; otherwise the configured number
// counts only while serviceUp accepts it.
int setHighestPriorityService() {
    const std::string model = text(UDR_KEY_PERIPH_MODEL, 41);
    const std::string previous = text(pellKeyMDNSPrevModelNamePrivate, 41);
    const bool changed = previous.empty() || previous != model;
    if (changed) {
        dmSetString(pellKeyMDNSPrevModelNamePrivate, model.c_str(), 0);
        dmSetUint32(pellKeyMDNSHighestPriorityServiceConfigured, 0, 0);
    }
    const uint32_t configured = word(pellKeyMDNSHighestPriorityServiceConfigured);
    const uint32_t fallback = defaultHighestPriority(word(UDR_KEY_PERIPH_SUPPORTED_LANG), word(UDR_KEY_PERIPH_CAPABILITIES));
    g_highest = configured == 0 || changed || !serviceUp(configured) ? fallback : configured;
    subscribe(pellKeyMDNSHighestPriorityServiceConfigured);
    return 0;
}

namespace {

// Numbers 4 to 12 share the LPD record, so 6 gives index 0.
int indexOfNumber(uint32_t number) {
    for (int i = 0; i < kServices; ++i)
        if (kRows[i].number == number || (number > kNumberLpd && number <= 12 && kRows[i].number == kNumberLpd))
            return i;
    return -1;
}

}  // namespace

void priorityChanged() {
    const uint32_t configured = word(pellKeyMDNSHighestPriorityServiceConfigured);
    const uint32_t fallback = defaultHighestPriority(word(UDR_KEY_PERIPH_SUPPORTED_LANG), word(UDR_KEY_PERIPH_CAPABILITIES));
    const uint32_t next = configured && serviceUp(configured) ? configured : fallback;
    // The old number is looked up before g_highest is overwritten. Both can map to one record, as
    // 3 and 6 do; the second withdrawal then finds no group and frees nothing.
    const int before = indexOfNumber(g_highest), after = indexOfNumber(next);
    g_highest = next;
    // Both are registered again with their new priorities.
    if (before >= 0) withdrawService(before);
    if (after >= 0) withdrawService(after);
}

void handleNotification(uint32_t key, uint32_t value) {
    for (int i = 0; i < kServices; ++i) {
        // Only switching off needs work here. A service that is switched on is picked up by the
        // next registration pass.
        if (key == kRows[i].enableKey && value == 0) {
            withdrawService(i);
            // Withdrawing the priority service falls back to the default.
            if (indexOfNumber(g_highest) == i) {
                g_highest = defaultHighestPriority(word(UDR_KEY_PERIPH_SUPPORTED_LANG), word(UDR_KEY_PERIPH_CAPABILITIES));
                // This service may be registered with its ordinary priority, so it is withdrawn to
                // come back with 30. If it shares record i, it has just been withdrawn.
                if (serviceUp(g_highest) && indexOfNumber(g_highest) != i) withdrawService(indexOfNumber(g_highest));
            }
            return;
        }
    }
    if (key == pellKeyLPDQueueEntries) {
        // A queue change can alter the name, type and qtotal in the LPD TXT records, so the whole
        // service is registered afresh.
        withdrawService(0);
        return;
    }
    if (key == pellKeyMDNSHighestPriorityServiceConfigured) {
        priorityChanged();
        return;
    }
    if (key == pellKeyMDNSServiceNameConfigured) withdrawAll();
}

void onHostConflict() {
    g_mdns.hostConflict = false;
    g_mdns.hostLabel = mdnscore::alternativeHostLabel(g_mdns.hostLabel);
    // The adminurl in the TXT records contains the host name, so the services must be registered
    // again once fqdn holds the new one.
    withdrawAll();
    if (mdnscore::setHostLabel(g_mdns.hostLabel) < 0) {
        g_mdns.restart = true;
        return;
    }
    g_mdns.fqdn = escapeLabel(g_mdns.hostLabel) + ".local";
    dmSetString(pellKeyMDNSDomainName, g_mdns.fqdn.c_str(), 0);
    logLine("mDNS: host name conflict, now %s", g_mdns.fqdn.c_str());
}

}  // namespace mdns
