// The built-in high-level rules over the high-level services: the fail-safe rule that keeps
// HTTPS to the card open whatever the user policy says, and the bypass rule that lets the
// broadcast and multicast services whose bypass switch is on through.
//
// The high-level tables are not stored and belong to the system alone, so they are written
// straight to the data manager rather than through a session (a writing session could not be
// opened while the system manager holds the session that asked for the reload).
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "netif/policy/pm_private.h"

using namespace pm;

namespace {

constexpr uint32_t kFailSafeBit = 0x2000, kBypassBit = 0x4000;
constexpr uint32_t kAllV4 = 1, kAllV6 = 4;
constexpr uint32_t kFirstPriority = 90000001u;
constexpr char kFailSafeName[] = "HiLvl Service Template";

const char* const kBypassNames[] = {"NTP",    "DHCPv4/BOOTP", "DHCPv6", "SLP",         "Bonjour",
                                    "ICMPv4", "ICMPv6",       "IGMPv2", "WS-Discovery"};

int bypassIndex(const char* name) {
    for (int i = 0; i < int(sizeof kBypassNames / sizeof *kBypassNames); ++i)
        if (std::strncmp(name, kBypassNames[i], PM_SERVICE_NAME) == 0) return i;
    return -1;
}

// Element t of the high-level service templates: type bit, name (null: the language-store
// name), and every high-level service with that flag bit. False when none has it.
bool writeServiceTemplate(int t, uint32_t bit, const char* name) {
    pmServiceTemplate_t st;
    if (!pmGetDefaultTemplate(&st, bit, PM_CAT_SERVICE, 0)) return false;
    if (name) std::snprintf(st.name, sizeof st.name, "%s", name);
    int n = 0;
    for (int i = 0; i < kHiServices; ++i) {
        pmService_t s;
        if (getService(kKeyHiServices, i, &s) == 0 && s.name[0] && (uint32_t(s.flags) & bit))
            st.services[n++] = i;
    }
    return n > 0 && setRecord(nullptr, kKeyHiServiceTemplates, t, st) == 0;
}

bool writeAddressTemplate(int a, uint32_t predefined) {
    pmIdTemplate_t t;
    return pmGetDefaultTemplate(&t, predefined, PM_CAT_ADDRESS, 0) &&
           setRecord(nullptr, kKeyHiAddressTemplates, a, t) == 0;
}

void writeAllowRule(int& rule, int addressTemplate, int serviceTemplate) {
    pmRule_t r = freeRule();
    r.action = 2;
    r.kind = PM_KIND_USER;
    r.priority = kFirstPriority + uint32_t(rule);
    r.idTemplate = addressTemplate;
    r.serviceTemplate = serviceTemplate;
    if (setRecord(nullptr, kKeyHiRules, rule, r) == 0) ++rule;
}

}  // namespace

extern "C" int pmUpdateHiLvlRules(void) {
    for (int i = 0; i < kHiRules; ++i) setRecord(nullptr, kKeyHiRules, i, freeRule());
    for (int i = 0; i < kHiAddressTemplates; ++i)
        setRecord(nullptr, kKeyHiAddressTemplates, i, freeIdTemplate());
    for (int i = 0; i < kHiServiceTemplates; ++i)
        setRecord(nullptr, kKeyHiServiceTemplates, i, freeServiceTemplate());
    // The bypass flag of every high-level service follows its switch.
    for (int i = 0; i < kHiServices; ++i) {
        pmService_t s;
        if (getService(kKeyHiServices, i, &s) != 0 || !s.name[0]) continue;
        const int b = bypassIndex(s.name);
        if (b < 0) continue;
        uint32_t on = 0;
        dmGetStruct(kKeyBypass, &on, sizeof on, uint32_t(b));
        s.flags = int(on == 1 ? uint32_t(s.flags) | kBypassBit : uint32_t(s.flags) & ~kBypassBit);
        setService(kKeyHiServices, i, s);
    }
    int rule = 0;
    if (dmGetUint32D(kKeyFailSafe, 0, 0) == 1 && writeServiceTemplate(0, kFailSafeBit, kFailSafeName) &&
        writeAddressTemplate(0, kAllV4))
        writeAllowRule(rule, 0, 0);
    if (writeServiceTemplate(1, kBypassBit, nullptr) && writeAddressTemplate(1, kAllV4) &&
        writeAddressTemplate(2, kAllV6)) {
        writeAllowRule(rule, 1, 1);
        writeAllowRule(rule, 2, 1);
    }
    return 0;
}
