// Debug-console command "pm": loads a policy from a small text file through a configuration
// session (so it meets the commit check and the system manager's reconfiguration like any
// other configurator's change), switches it off, reloads it, and shows the rule slots in force
// with their counters and the statistic keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/dm/dm.h"
#include "config/keys/firewall_keys.h"
#include "netif/policy/firewall.h"
#include "netif/policy/pm_commit.h"
#include "netif/policy/pm_private.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"

using namespace pm;

namespace {

// pmCommand prints this text for a word it does not handle, for no word, and for load without a
// path. statement() holds the real grammar, so a change there has to be repeated here.
constexpr char kHelp[] =
    "pm load FILE | pm off | pm clear | pm reload | pm list | pm stats: the firewall policy.\n"
    "  FILE holds one statement a line ('#' starts a comment):\n"
    "    state on|off                   the policy filters (on) or not\n"
    "    default allow|drop             the action of the default rules\n"
    "    failsafe on|off                HTTPS to the card stays open whatever the rules say\n"
    "    bypass INDEX on|off            broadcast/multicast service 0-9 bypasses the rules\n"
    "    service NAME PROTO server|client LOCAL REMOTE\n"
    "                                   PROTO tcp|udp|icmp|icmpv6|igmp|NUMBER; ports any|N|N-M\n"
    "    registered NAME SERVICE TEXT   NAME stands for the service an application registered\n"
    "    addresses NAME LOCAL REMOTE    any|any4|any6|ADDRESS|ADDRESS-ADDRESS|ADDRESS/PREFIX\n"
    "    rule PRIORITY allow|drop|protect ADDRESSES SERVICE[,SERVICE...]|all\n"
    "                                   PRIORITY 3-12, higher first; names given above;\n"
    "                                   protect (IPsec) passes like allow: the card has no IPsec";

constexpr uint32_t kConfigurator = TM_CFG_INTERNAL | TM_MODE_READ_WRITE;

// State of one load. The four numbers are the next index to write in each table, which only works
// because load() empties the tables first. Rules start at 2 because slots 0 and 1 hold the two
// default rules.
struct Loader {
    tmSession_t s = nullptr;
    int services = 0, addresses = 0, templates = 0, rules = 2;
    std::string error;
    std::vector<std::pair<std::string, std::string>> registered;   // name in the file, service's own

    // The pointer belongs to a string in the vector, so it must be used before the next
    // "registered" statement adds an entry. When a name was given twice, the first entry wins.
    const char* registeredName(const char* name) const {
        for (const auto& r : registered)
            if (r.first == name) return r.second.c_str();
        return nullptr;
    }
    // The registered row is copied into the policy's first free slot: the file's own services go
    // after every slot in use.
    void countServices() {
        // The scan runs from the top down, so the first used slot it meets is the last one in the
        // table. With services at 2 and a copied row in slot 2, services becomes 3; with nothing
        // used from slot 2 on, it stays 2.
        for (int i = kPolicyServices - 1; i >= services; --i) {
            pmService_t svc;
            if (getService(s, kKeyPolicyServices, i, &svc) == 0 && svc.status != kFree) {
                services = i + 1;
                return;
            }
        }
    }

    // Reads through the session, so services staged by earlier lines of the file are found before
    // anything is committed. A result of -1 is not yet an error: the rule statement then tries the
    // names given by "registered".
    int serviceIndex(const char* name) {
        for (int i = 0; i < services; ++i) {
            pmService_t svc;
            if (getService(s, kKeyPolicyServices, i, &svc) == 0 && std::strcmp(svc.name, name) == 0) return i;
        }
        return -1;
    }
    // A rule can only name address templates from lines above it, because only the elements
    // written so far are searched.
    int addressIndex(const char* name) {
        for (int i = 0; i < addresses; ++i) {
            pmIdTemplate_t t;
            if (getRecord(s, kKeyUserAddressTemplates, i, &t) == 0 && std::strcmp(t.name, name) == 0) return i;
        }
        return -1;
    }
};

// Any other word leaves *v alone and returns false, which makes the statement fall through to the
// "unknown statement" end.
bool onOff(const char* w, uint32_t* v) {
    if (std::strcmp(w, "on") == 0) return *v = 1, true;
    if (std::strcmp(w, "off") == 0) return *v = 0, true;
    return false;
}

int protocolOf(const char* w) {
    static const struct { const char* name; int number; } kNames[] = {
        {"tcp", 6}, {"udp", 17}, {"icmp", 1}, {"icmpv6", 58}, {"igmp", 2}};
    for (const auto& n : kNames)
        if (std::strcmp(w, n.name) == 0) return n.number;
    char* end = nullptr;
    const long v = std::strtol(w, &end, 10);
    // The whole word has to be a number that fits the 8-bit protocol field: "47" gives 47, while
    // "6x", "300" and "-1" give -1.
    return end != w && *end == '\0' && v >= 0 && v <= 255 ? int(v) : -1;
}

// any | N | N-M into a port type and bounds.
bool portsOf(const char* w, int* type, int* low, int* high) {
    // Type 1 is any port, 2 a single port, 3 a range. "80" gives type 2 with low 80 and high 0;
    // "5000-5010" gives type 3 with both bounds.
    if (std::strcmp(w, "any") == 0) return *type = 1, *low = *high = 0, true;
    char* end = nullptr;
    const long a = std::strtol(w, &end, 10);
    if (end == w || a < 1 || a > 65535) return false;
    if (*end == '\0') return *type = 2, *low = int(a), *high = 0, true;
    if (*end != '-') return false;
    const char* rest = end + 1;
    const long b = std::strtol(rest, &end, 10);
    // The upper bound must be greater than the lower one, so "80-80" is refused and has to be
    // written as "80".
    if (end == rest || *end != '\0' || b <= a || b > 65535) return false;
    return *type = 3, *low = int(a), *high = int(b), true;
}

// Turns one word into a kind and two texts. The meaning of the end text depends on the kind: the
// last address of a range, the prefix length, or "0" for a single address. Whether the texts are
// valid addresses is not checked here; that falls to validatePmIdPolicy when the commit check
// meets the changed template.
bool identifierOf(const char* w, pmIpId_t* id) {
    *id = pmIpId_t{};
    // Refuses a text that would not fit the field together with its terminating zero, instead of
    // cutting it to a different address.
    auto put = [](char* field, const char* text, size_t n) {
        if (n >= PM_ADDRESS_TEXT) return false;
        std::memcpy(field, text, n);
        field[n] = '\0';
        return true;
    };
    if (std::strcmp(w, "any") == 0) return id->kind = 8, put(id->start, "0", 1) && put(id->end, "0", 1);
    if (std::strcmp(w, "any4") == 0) return id->kind = 3, put(id->start, "0.0.0.0", 7) && put(id->end, "255.255.255.255", 15);
    if (std::strcmp(w, "any6") == 0) return id->kind = 7, put(id->start, "::", 2) && put(id->end, kAllV6End, std::strlen(kAllV6End));
    // A colon occurs only in IPv6 text, so it selects the IPv6 kind of each form: 6 or 2 for a
    // prefix, 5 or 1 for a range, 4 or 0 for a single address.
    const bool six = std::strchr(w, ':') != nullptr;
    if (const char* slash = std::strchr(w, '/')) {
        id->kind = six ? 6 : 2;
        return put(id->start, w, size_t(slash - w)) && put(id->end, slash + 1, std::strlen(slash + 1));
    }
    if (const char* dash = std::strchr(w, '-')) {
        id->kind = six ? 5 : 1;
        return put(id->start, w, size_t(dash - w)) && put(id->end, dash + 1, std::strlen(dash + 1));
    }
    id->kind = six ? 4 : 0;
    return put(id->start, w, std::strlen(w)) && put(id->end, "0", 1);
}

// Stages the value in the session only; it takes effect with the commit.
bool setU32(tmSession_t s, uint32_t key, uint32_t v) { return tmSetValue(s, key, &v, 4, 0, 0) == TM_OK; }

// One statement; false with l.error set.
bool statement(Loader& l, char* line) {
    char* w[8] = {};
    int n = 0;
    // strtok cuts the caller's line in place, so the words point into that buffer and last only as
    // long as it does. Splitting stops after eight words.
    for (char* t = std::strtok(line, " \t\r\n"); t && n < 8; t = std::strtok(nullptr, " \t\r\n")) w[n++] = t;
    if (n == 0 || w[0][0] == '#') return true;
    uint32_t v = 0;
    const std::string what = w[0];
    // The word count and the on/off word are part of the condition, so a malformed statement
    // matches no branch and ends as unknown.
    if (what == "state" && n == 2 && onOff(w[1], &v)) return setU32(l.s, kKeyPolicyState, v);
    if (what == "failsafe" && n == 2 && onOff(w[1], &v)) return setU32(l.s, kKeyFailSafe, v);
    if (what == "bypass" && n == 3 && onOff(w[2], &v))
        return pmSetXcastService(l.s, std::atoi(w[1]), int(v)) == 0;
    if (what == "default" && n == 2) {
        const int action = std::strcmp(w[1], "allow") == 0 ? 2 : std::strcmp(w[1], "drop") == 0 ? 4 : 0;
        if (!action) return l.error = "allow or drop", false;
        // Default rule kinds 1 and 2 live in slots 0 and 1, hence kind - 1. pmAddRuleTemplate
        // reports success as 1, not 0.
        for (uint32_t kind : {1u, 2u})
            if (pmAddRuleTemplate(l.s, int(kind - 1), kind, action) != 1) return l.error = "default rules", false;
        return true;
    }
    if (what == "service" && n == 6) {
        pmService_t svc{};
        int protocol = protocolOf(w[2]), lt, ll, lh, rt, rl, rh;
        const bool client = std::strcmp(w[3], "client") == 0;
        if (protocol < 0 || (!client && std::strcmp(w[3], "server") != 0))
            return l.error = "protocol or direction", false;
        if (!portsOf(w[4], &lt, &ll, &lh) || !portsOf(w[5], &rt, &rl, &rh)) return l.error = "ports", false;
        // Protocols without ports get port type 0 whatever the two port words said, though the
        // words still had to parse.
        if (portless(protocol)) lt = rt = 0, ll = lh = rl = rh = 0;
        if (l.services >= kPolicyServices) return l.error = "too many services", false;
        // pmSetService takes the remote ports before the local ones, the reverse of their order in
        // the file.
        pmSetService(&svc, client ? 1 : 0, w[1], protocol, rt, rl, rh, lt, ll, lh, kGiven, 1, 1);
        return setService(l.s, kKeyPolicyServices, l.services++, svc) == 0;
    }
    // Stages nothing: it only notes the alias for later rule lines. The remaining words are joined
    // with single blanks, because a registered name may contain blanks that the splitting removed.
    if (what == "registered" && n >= 3) {
        std::string name = w[2];
        for (int i = 3; i < n; ++i) name += std::string(" ") + w[i];
        l.registered.emplace_back(w[1], name);
        return true;
    }
    if (what == "addresses" && n == 4) {
        pmIdTemplate_t t{};
        t.kind = PM_KIND_USER;
        std::snprintf(t.name, sizeof t.name, "%s", w[1]);
        if (!identifierOf(w[2], &t.local) || !identifierOf(w[3], &t.remote)) return l.error = "address", false;
        if (l.addresses >= kUserAddressTemplates) return l.error = "too many address templates", false;
        return setRecord(l.s, kKeyUserAddressTemplates, l.addresses++, t) == 0;
    }
    if (what == "rule" && n == 5) {
        // Starting from a free rule leaves serviceTemplate at its free value when the rule is for
        // "all" services.
        pmRule_t r = freeRule();
        // The number is not judged here. At commit ruleErrors refuses 1 and 2, which the default
        // rules hold, and a priority that another active rule already has.
        r.priority = uint32_t(std::strtoul(w[1], nullptr, 10));
        r.action = std::strcmp(w[2], "allow") == 0     ? 2
                   : std::strcmp(w[2], "drop") == 0    ? 4
                   : std::strcmp(w[2], "protect") == 0 ? 3
                                                       : 0;
        r.kind = PM_KIND_USER;
        r.idTemplate = l.addressIndex(w[3]);
        if (!r.action || r.idTemplate < 0) return l.error = "action or address template", false;
        if (std::strcmp(w[4], "all") != 0) {
            // Each rule with a service list gets a service template of its own. The rule's index
            // is part of the name, "rule 2 services" for the first, because the commit check
            // refuses a user template whose name is taken.
            pmServiceTemplate_t t = freeServiceTemplate();
            t.type = PM_KIND_USER;
            std::snprintf(t.name, sizeof t.name, "rule %d services", l.rules);
            int k = 0;
            // This strtok run replaces the state of the one that split the line, which is fine
            // because the words are all in w by now.
            for (char* name = std::strtok(w[4], ","); name; name = std::strtok(nullptr, ",")) {
                const int i = l.serviceIndex(name);
                if (i < 0) {
                    const char* own = l.registeredName(name);
                    // Copies the registered services of that name into the policy's service table
                    // and lists their indices in t, so one alias can fill several entries.
                    if (!own || pmAddServiceToTemplate(l.s, &t, own) != 0)
                        return l.error = std::string("service ") + name, false;
                    // The copies took slots the loader did not hand out. Without moving the
                    // counter past them, the next "service" line would overwrite them.
                    l.countServices();
                    // The call may have added several entries, so k is counted afresh. Entries are
                    // filled from the front, so the number in use is also the next free position.
                    k = 0;
                    for (int32_t index : t.services) k += index != kEmptyIndex;
                    continue;
                }
                if (k >= kTemplateServices) return l.error = std::string("service ") + name, false;
                t.services[k++] = i;
            }
            if (l.templates >= kUserServiceTemplates) return l.error = "too many rules", false;
            if (setRecord(l.s, kKeyUserServiceTemplates, l.templates, t) != 0) return false;
            r.serviceTemplate = l.templates++;
        }
        if (l.rules >= kUserRules) return l.error = "too many rules", false;
        return setRecord(l.s, kKeyUserRules, l.rules++, r) == 0;
    }
    // Also reached by a known statement with the wrong number of words or a word other than on or
    // off.
    l.error = "unknown statement";
    return false;
}

// Stages the change of fill in a new session and commits it as a policy modification.
template <typename Fill>
int commitPolicy(Fill fill) {
    // Leaving before commit() means that nothing staged here is put in force.
    TmSessionOwner s(kConfigurator);
    if (!s) return kkprintf("pm: no session\n"), -1;
    if (!fill(s.get())) return -1;
    // pmEventHandle reads this value from the session and asks for a reconfiguration only when it
    // is 1. Without it the policy would be stored but the firewall not reloaded.
    if (!setU32(s.get(), kKeyStartupApplying, 1)) return kkprintf("pm: not staged\n"), -1;
    uint32_t status = 0;
    const uint32_t rc = s.commit(&status);
    if (rc != TM_OK) {
        // When the validator refuses, pmPreCommitPolicy leaves the error mask in errno, so it is
        // shown beside the result.
        kkprintf("pm: refused (0x%08x, errno 0x%08x)\n", unsigned(rc), unsigned(errno));
        return -1;
    }
    kkprintf("pm: committed\n");
    return 0;
}

// The whole file goes into one session, so a single refused line keeps the lines before it from
// being committed too.
int load(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return kkprintf("pm: %s cannot be read\n", path), -1;
    const int rc = commitPolicy([&](tmSession_t s) {
        Loader l;
        l.s = s;
        // The file replaces the old policy instead of adding to it. The policy state is not part
        // of this reset, so a file without a "state" line keeps the current one.
        if (pmDeletePolicy(s) != 0) return kkprintf("pm: the policy was not reset\n"), false;
        char line[256];
        for (int number = 1; std::fgets(line, sizeof line, f); ++number) {
            if (statement(l, line)) continue;
            kkprintf("pm: line %d refused: %s (errno 0x%08x)\n", number,
                     l.error.empty() ? "invalid value" : l.error.c_str(), unsigned(errno));
            return false;
        }
        return true;
    });
    std::fclose(f);
    return rc;
}

void list() {
    fw::Tables t;
    const fw::Counters c = fw::counters();
    kkprintf("pm: state %u reloads %u\n", unsigned(c.state), unsigned(c.reloads));
    // Without a snapshot only the state line above is shown.
    if (!fw::snapshot(t)) return;
    for (int i = 0; i < fw::kSlots; ++i) {
        const fw::Slot& s = t.slots[i];
        if (!s.inUse) continue;
        kkprintf("slot %d %s %s addresses %d services %d passes %u drops %u\n", i,
                 i < fw::kHiSlots ? "high" : "user", s.action == fw::kPass ? "pass" : "drop",
                 s.address, s.service, unsigned(c.slotPasses[i]), unsigned(c.slotDrops[i]));
    }
}

void stats() {
    const fw::Counters c = fw::counters();
    kkprintf("pm: in4 pass %u drop %u out4 pass %u drop %u in6 pass %u drop %u out6 pass %u drop %u\n",
             unsigned(c.in4Pass), unsigned(c.in4Drop), unsigned(c.out4Pass), unsigned(c.out4Drop),
             unsigned(c.in6Pass), unsigned(c.in6Drop), unsigned(c.out6Pass), unsigned(c.out6Drop));
    // Reads the slot counters a second time by their data keys, to show what a reader of those
    // keys gets; an index that cannot be read is skipped.
    for (uint32_t key : {kKeyFirewallSlotDrops, kKeyFirewallSlotPasses}) {
        std::string line;
        for (int i = 0; i < fw::kSlots; ++i) {
            uint32_t v = 0;
            if (dmGetUint32(key, &v, uint32_t(i)) < 0) continue;
            line += " " + std::to_string(v);
        }
        kkprintf("pm: key 0x%08x%s\n", unsigned(key), line.c_str());
    }
}

int pmCommand(const char* args) {
    char word[16] = {}, path[200] = {};
    // The widths are one less than the buffers, leaving room for the terminating zero. A path ends
    // at the first blank.
    std::sscanf(args, "%15s %199s", word, path);
    const std::string w = word;
    if (w == "load" && path[0]) return load(path);
    // Only the state changes: the rules, templates and services stay stored, so the policy can be
    // switched on again.
    if (w == "off") return commitPolicy([](tmSession_t s) { return setU32(s, kKeyPolicyState, 0); });
    // pmDeletePolicy does not touch the policy state, so it is switched off separately in the same
    // session.
    if (w == "clear")
        return commitPolicy([](tmSession_t s) { return pmDeletePolicy(s) == 0 && setU32(s, kKeyPolicyState, 0); });
    if (w == "reload") {
        // Applies the policy already committed, without a session or a commit check; the first
        // argument 0 says that no commit failed.
        pmPostCommitPolicy(0, nullptr);
        kkprintf("pm: reloaded\n");
        return 0;
    }
    if (w == "list") return list(), 0;
    if (w == "stats") return stats(), 0;
    kkprintf("%s\n", kHelp);
    return 0;
}

}  // namespace

ZJ_CTOR(registerPolicyCommand) {
    dbgConsoleAddCommand("pm", "pm load FILE | off | clear | reload | list | stats: the firewall policy (pm help: the file format)", pmCommand);
}
