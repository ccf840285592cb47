// Editing the policy in a session: templates, services and rules added and deleted with
// what only they used, free elements counted as the session sees them, unique names.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "netif/test/pm_fixture.h"
#include "config/keys/pm_keys.h"

namespace pmtest {
namespace {

// Exercises edits of the policy tables through one open session. Tests add or delete templates,
// services and rules with session.get(), read them back through the same session, and use a null
// session, or calls that take none, to see what is really stored; the two views meet only after
// session.commit. PmEdit starts from the tables its base fixture has just reset, while PmDelete
// first builds two rules with shared parts so that a deletion can be followed from rule to
// template to service. Where a test checks errno it sets it to 0 first, so a value left by an
// earlier call cannot satisfy the check.
class PmEdit : public PolicyTest {};

// Fills the user address table to its last slot and then asks the same question with and without
// the session. Each pass uses a new name and a new local address, because a repeated name would be
// refused before the table was full.
TEST_F(PmEdit, AddressTemplatesFillTheTableAsTheSessionSeesIt) {
    tmSession_t s = session.get();
    ASSERT_TRUE(s);
    EXPECT_EQ(pmIsFull(s, pm::kKeyUserAddressTemplates), 0);
    int index = -1;
    for (int i = 0; i < kUserAddressTemplates; ++i) {
        // Sixteen bytes hold the longest dotted IPv4 text, 15 characters, and its terminator.
        char local[16];
        std::snprintf(local, sizeof local, "10.0.0.%d", i + 1);
        const pmIdTemplate_t t =
            idTemplate(("net" + std::to_string(i)).c_str(), 0, local, "10.1.0.1");
        ASSERT_EQ(pmAddIdTemplate(s, &t, 0, pm::kKeyUserAddressTemplates, &index), 0) << i;
        // The table was empty at the start, so the slots are handed out in order from 0.
        EXPECT_EQ(index, i);
    }
    EXPECT_EQ(pmIsFull(s, pm::kKeyUserAddressTemplates), PM_E_FULL) << "the session's own changes count";
    EXPECT_EQ(pmIsFull(nullptr, pm::kKeyUserAddressTemplates), 0) << "nothing is stored before commit";
    const pmIdTemplate_t more = idTemplate("more", 0, "10.9.0.1", "10.9.0.2");
    errno = 0;
    // A full table gives -1 with the reason in errno, whereas pmIsFull returns PM_E_FULL itself.
    EXPECT_EQ(pmAddIdTemplate(s, &more, 0, pm::kKeyUserAddressTemplates, nullptr), -1);
    EXPECT_EQ(errno, PM_E_FULL);
    // The high-level table is separate and larger.
    EXPECT_EQ(pmAddIdTemplate(s, nullptr, 1, pm::kKeyHiAddressTemplates, &index), 0);
    // index still held the last user slot from the loop, so 0 shows that the other table numbers
    // its own slots.
    EXPECT_EQ(index, 0);
    errno = 0;
    // A key that names no policy table gives -1 and errno, which keeps it apart from the answer
    // PM_E_FULL.
    EXPECT_EQ(pmIsFull(s, 0x904F0006u), -1);
    EXPECT_EQ(errno, PM_E_INVALID);
}

// A name has to be unique within its table, and it also has to differ from the predefined names
// and, for services, from those in the registry.
TEST_F(PmEdit, NamesMustBeUnique) {
    tmSession_t s = session.get();
    const pmIdTemplate_t office = idTemplate("office", 0, "10.0.0.1", "10.0.0.2");
    ASSERT_EQ(pmAddIdTemplate(s, &office, 0, pm::kKeyUserAddressTemplates, nullptr), 0);
    // except is the index of an element to leave out of the comparison, -1 for none, so that an
    // element can keep its own name when it is edited. want is 0 for a name that may be used and
    // -1 for one that is taken.
    struct Case {
        uint32_t key;
        const char* name;
        int except;
        int want;
    };
    // This service goes into the registry only and not into the policy table, so its case below
    // passes only if the name test looks at the registry too.
    pmService_t p9100 = server("P9100", 9100);
    ASSERT_EQ(pmRegisterService(&p9100), 0);
    const Case cases[] = {
        {pm::kKeyUserAddressTemplates, "office", -1, -1},
        {pm::kKeyUserAddressTemplates, "office", 0, 0},              // its own element
        {pm::kKeyUserAddressTemplates, "lab", -1, 0},
        {pm::kKeyUserAddressTemplates, "All IPv4 Addresses", -1, -1},   // a predefined name
        {pm::kKeyUserServiceTemplates, "All Print Services", -1, -1},
        {pm::kKeyUserServiceTemplates, "office", -1, 0},       // other table
        {pm::kKeyPolicyServices, "P9100", -1, -1},                // one of the card's services
        {pm::kKeyPolicyServices, "my service", -1, 0},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(pmUniqueNameTest(s, c.key, 99, c.name, c.except), c.want) << c.name;
        // errno is compared only for refused names; after a 0 its value means nothing here.
        if (c.want) {
            EXPECT_EQ(errno, PM_E_REGISTERED) << c.name;
        }
    }
    errno = 0;
    // Adding an identical user template again is an error, not a reuse; the predefined template
    // below behaves the other way.
    EXPECT_EQ(pmAddIdTemplate(s, &office, 0, pm::kKeyUserAddressTemplates, nullptr), -1);
    EXPECT_EQ(errno, PM_E_REGISTERED);
    // A predefined template is kept once and found again.
    int a = -1, b = -1;
    // With a null record the kind, here 4, selects a predefined template and the call supplies its
    // contents.
    ASSERT_EQ(pmAddIdTemplate(s, nullptr, 4, pm::kKeyUserAddressTemplates, &a), 0);
    ASSERT_EQ(pmAddIdTemplate(s, nullptr, 4, pm::kKeyUserAddressTemplates, &b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::string(read<pmIdTemplate_t>(kKeyUserAddressTemplates, a).name),
              "All IPv6 Addresses");
}

// The type of a predefined service template is a bit that is matched against the flags of the
// registered services. For type 0x2, LPD and P9100 match because 0x12 & 0x2 is 0x2, and SNMP stays
// out because 0x24 & 0x2 is 0.
TEST_F(PmEdit, PredefinedServiceTemplateTakesTheRegisteredServicesOfItsBit) {
    pmService_t lpd = server("LPD", 515, 0x12), p9100 = server("P9100", 9100, 0x12),
                snmp = server("SNMP", 161, 0x24, 17);
    // The registry has to be filled first, since the template takes its services from there at the
    // moment it is added.
    for (pmService_t* r : {&lpd, &p9100, &snmp}) ASSERT_EQ(pmRegisterService(r), 0);
    tmSession_t s = session.get();
    int index = -1;
    // Success is 1 here, while pmAddIdTemplate reports it with 0.
    ASSERT_EQ(pmAddServiceTemplate(s, nullptr, 0x2, pm::kKeyUserServiceTemplates, &index), 1);
    const auto t = read<pmServiceTemplate_t>(kKeyUserServiceTemplates, index);
    EXPECT_EQ(t.owner, -9);
    EXPECT_EQ(t.type, 0x2u);
    EXPECT_EQ(std::string(t.name), "All Print Services");
    ASSERT_EQ(count(t), 2);
    // The entries of a template are indices into the policy service table, so each one is resolved
    // there. Either order of the two names is accepted.
    for (int k = 0; k < 2; ++k) {
        const pmService_t p = readService(kKeyPolicyServices, t.services[k]);
        EXPECT_TRUE(std::string(p.name) == "LPD" || std::string(p.name) == "P9100") << p.name;
        EXPECT_NE(p.status, kFree);
    }
    // Adding the same service again reuses its policy entry.
    pmServiceTemplate_t mine = serviceTemplate("mine");
    // mine is still a local record: the call puts P9100 into its list by policy index, but the
    // template gets no slot of its own until pmAddServiceTemplate below.
    ASSERT_EQ(pmAddServiceToTemplate(s, &mine, "P9100"), 0);
    EXPECT_TRUE(lists(t, mine.services[0]));
    // Of the three registered services only SNMP has bit 0x4, so the count rises from 1 to 2.
    ASSERT_EQ(pmAddServiceToTemplateByType(s, &mine, 0x4), 0);
    EXPECT_EQ(count(mine), 2);
    errno = 0;
    EXPECT_EQ(pmAddServiceToTemplate(s, &mine, "nothing of that name"), -1);
    EXPECT_EQ(errno, PM_E_INVALID);
    ASSERT_EQ(pmAddServiceTemplate(s, &mine, 0, pm::kKeyUserServiceTemplates, &index), 1);
    EXPECT_EQ(pmGetNumServicesByTemplate(s, &mine), 2);
    pmServiceTemplate_t unfilled{};
    pmGetDefaultTemplate(&unfilled, 0x4, PM_CAT_SERVICE, 0);
    // This template lists no services yet, so the count comes from its type: 0x4 matches SNMP
    // alone.
    EXPECT_EQ(pmGetNumServicesByTemplate(s, &unfilled), 1) << "what it would take from the registry";
}

// One template can list as many services as the policy table holds, and the table is what runs out
// first. Every service has its own name and port, so none is merged with an earlier one and each
// takes a new slot.
TEST_F(PmEdit, TemplateListsAndTheServiceTableAreBounded) {
    tmSession_t s = session.get();
    pmServiceTemplate_t t = serviceTemplate("big");
    for (int i = 0; i < kPolicyServices; ++i) {
        const pmService_t svc = server(("s" + std::to_string(i)).c_str(), 2000 + i);
        ASSERT_EQ(pmAddOneServiceToTemplate(s, &t, &svc, pm::kKeyPolicyServices), 0) << i;
    }
    EXPECT_EQ(pmIsFull(s, pm::kKeyPolicyServices), PM_E_FULL);
    const pmService_t extra = server("extra", 3000);
    // This call returns PM_E_FULL directly, unlike pmAddIdTemplate, which returns -1 and leaves
    // the code in errno.
    EXPECT_EQ(pmAddOneServiceToTemplate(s, &t, &extra, pm::kKeyPolicyServices), PM_E_FULL);
    pmServiceTemplate_t other = serviceTemplate("other");
    // The name and port must be those of pass 5 of the loop, 2000 + 5 = 2005; with any other value
    // it would be a new service and fail on the full table.
    const pmService_t again = server("s5", 2005);
    EXPECT_EQ(pmAddOneServiceToTemplate(s, &other, &again, pm::kKeyPolicyServices), 0)
        << "an equal service is reused, not added";
    EXPECT_EQ(other.services[0], t.services[5]);
}

// A custom service is written to the policy and to the registry in one call, both inside the
// session. A name is bound to its first configuration: the same values again succeed, other values
// are refused.
TEST_F(PmEdit, CustomServices) {
    tmSession_t s = session.get();
    pmService_t p9100 = server("P9100", 9100);
    ASSERT_EQ(pmRegisterService(&p9100), 0);
    pmService_t rec{};
    std::strcpy(rec.name, "backup");
    ASSERT_EQ(pmAddCustomService(s, &rec, 0, 2, 7000, 0, 1, 0, 0, 6, 1), 0);
    const int p = pmGetServiceIndexByNameAndCfg(s, pm::kKeyPolicyServices, &rec);
    ASSERT_GE(p, 0);
    // Class 1 marks the custom service; the lookups that follow find the same record in the
    // registry through the session but not without it.
    EXPECT_EQ(readService(kKeyPolicyServices, p).serviceClass, 1);
    EXPECT_GE(pmGetServiceIndexByNameAndCfg(s, pm::kKeyRegistered, &rec), 0) << "registered too";
    EXPECT_LT(pmGetServiceIndexByNameAndCfg(nullptr, pm::kKeyRegistered, &rec), 0)
        << "only in the session";
    struct Case {
        const char* name;
        int localLow;
        int protocol;
        int want;
    };
    const Case cases[] = {
        {"backup", 7000, 6, 0},                  // the same custom service again
        {"backup", 7001, 6, PM_E_REGISTERED},    // the name with other ports
        {"P9100", 9100, 6, PM_E_REGISTERED},     // the card's own service
        {"bad", 0, 6, -1},                       // invalid single port
    };
    // Each case starts from a zeroed record that has only a name, so nothing carries over from the
    // case before. The refusals differ: a name clash returns PM_E_REGISTERED itself, a bad port
    // returns -1.
    for (const Case& c : cases) {
        pmService_t r{};
        std::strcpy(r.name, c.name);
        EXPECT_EQ(pmAddCustomService(s, &r, 0, 2, c.localLow, 0, 1, 0, 0, c.protocol, 1), c.want)
            << c.name << " " << c.localLow;
    }
    // ICMP: registered first, then taken into the policy with every row of its name. A
    // custom row whose name is registered already merges into that registration.
    pmService_t echo{}, reply{}, card{};
    // The two custom rows share the name and differ only in the ICMP type, 8 for the echo request
    // and 0 for the reply.
    pmSetService(&echo, 0, "ping", 1, 2, 8, 0, 0, 0, 0, 0, 1, 1);
    pmSetService(&reply, 0, "ping", 1, 2, 0, 0, 0, 0, 0, 0, 1, 1);
    ASSERT_EQ(pmRegisterServiceTM(s, &echo), 0);
    EXPECT_EQ(pmRegisterServiceTM(s, &reply), PM_E_REGISTERED);
    // This row equals reply except for the argument before the last, 4 instead of 1. That
    // difference alone keeps it from being merged with the custom registration.
    pmSetService(&card, 0, "ping", 1, 2, 0, 0, 0, 0, 0, 0, 4, 1);
    ASSERT_EQ(pmRegisterServiceTM(s, &card), 0) << "the card's own row is kept apart";
    // Only echo is passed in, yet card must be found in the policy afterwards, which shows that
    // rows are collected by name.
    ASSERT_GE(pmAddIpsecService(s, &echo, 1), 0);
    EXPECT_GE(pmGetServiceIndexByNameAndCfg(s, pm::kKeyPolicyServices, &echo), 0);
    EXPECT_GE(pmGetServiceIndexByNameAndCfg(s, pm::kKeyPolicyServices, &card), 0);
}

// Adds predefined rules at chosen slots. The session then shows the new action at once, while
// pmGetDefaultRuleAction, which takes no session, changes only after the commit.
TEST_F(PmEdit, RuleTemplates) {
    tmSession_t s = session.get();
    // Success is 1. Indices 12 and -1 are refused with the same kind and action as the accepted
    // first row, so the index is the cause; the last row has an accepted kind of index but kind 7,
    // so the kind is checked as well.
    const struct {
        int index;
        uint32_t kind;
        int action;
        int want;
    } cases[] = {{0, 1, 2, 1}, {1, 2, 2, 1}, {5, PM_KIND_ALL, 2, 1},
                 {12, 1, 2, -1}, {-1, 1, 2, -1}, {3, 7, 2, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(pmAddRuleTemplate(s, c.index, c.kind, c.action), c.want) << c.index;
    const auto r = read<pmRule_t>(kKeyUserRules, 1);
    EXPECT_EQ(r.action, 2);
    EXPECT_EQ(r.kind, 2u);
    // The priority follows from the slot, index 1 giving 2, as it does for the default rules
    // written by the fixture.
    EXPECT_EQ(r.priority, 2u);
    // A predefined rule carries its address kind in the rule itself, so it refers to no address
    // template.
    EXPECT_EQ(r.idTemplate, kEmptyIndex);
    EXPECT_EQ(read<pmRule_t>(kKeyUserRules, 5).kind, PM_KIND_ALL);
    // 4 is the action that the fixture gave the stored default rules; the 2 set above is visible
    // only inside the session.
    EXPECT_EQ(pmGetDefaultRuleAction(), 4) << "the stored rules decide";
    uint32_t status = 0;
    ASSERT_EQ(session.commit(&status), TM_OK);
    EXPECT_EQ(pmGetDefaultRuleAction(), 2);
}

// Two rules over one address template; each rule has its own service template.
class PmDelete : public PmEdit {
protected:
    // Builds the records from the bottom up, because each level refers to the one below by index:
    // services into the local templates, templates into their table, and then the rules with the
    // template indices. Both templates list LPD, while P9100 and SNMP belong to one each.
    void SetUp() override {
        // Must run first: it resets every table and would wipe anything written before it.
        PmEdit::SetUp();
        tmSession_t s = session.get();
        const pmIdTemplate_t net = idTemplate("net", 1, "10.0.0.1", "10.0.0.1", "10.0.0.9");
        ASSERT_EQ(pmAddIdTemplate(s, &net, 0, pm::kKeyUserAddressTemplates, &id), 0);
        pmServiceTemplate_t print = serviceTemplate("print"), mgmt = serviceTemplate("mgmt");
        const pmService_t p9100 = server("P9100", 9100), lpd = server("LPD", 515),
                          snmp = server("SNMP", 161, 0, 17);
        ASSERT_EQ(pmAddOneServiceToTemplate(s, &print, &p9100, pm::kKeyPolicyServices), 0);
        ASSERT_EQ(pmAddOneServiceToTemplate(s, &print, &lpd, pm::kKeyPolicyServices), 0);
        ASSERT_EQ(pmAddOneServiceToTemplate(s, &mgmt, &snmp, pm::kKeyPolicyServices), 0);
        ASSERT_EQ(pmAddOneServiceToTemplate(s, &mgmt, &lpd, pm::kKeyPolicyServices), 0);
        // LPD was the second service put into print, so its policy index is in entry 1. mgmt gets
        // the same index, since an equal service is reused.
        lpdIndex = print.services[1];
        ASSERT_EQ(pmAddServiceTemplate(s, &print, 0, pm::kKeyUserServiceTemplates, &printT), 1);
        ASSERT_EQ(pmAddServiceTemplate(s, &mgmt, 0, pm::kKeyUserServiceTemplates, &mgmtT), 1);
        // Slots 0 and 1 hold the default rules, so the user rules start at 2. Their priorities, 12
        // and 11, differ so that a rule can be recognised after it has moved.
        ASSERT_EQ(setRecord(s, kKeyUserRules, 2, userRule(12, id, printT)), 0);
        ASSERT_EQ(setRecord(s, kKeyUserRules, 3, userRule(11, id, mgmtT)), 0);
    }
    // -1 until SetUp has stored the element.
    int id = -1, printT = -1, mgmtT = -1, lpdIndex = -1;
};

// Deletes the two rules one after the other and checks what goes with each. A template in use
// cannot be deleted directly, by name or by index; it goes when the last rule that uses it goes,
// and a service goes when no template lists it any more.
TEST_F(PmDelete, TemplatesUsedByARuleAreKept) {
    tmSession_t s = session.get();
    EXPECT_EQ(pmDeleteTemplate(s, "net", PM_CAT_ADDRESS), PM_E_IN_POLICY);
    EXPECT_EQ(pmDeleteTemplateByIndex(s, printT, PM_CAT_SERVICE), PM_E_IN_POLICY);
    errno = 0;
    EXPECT_EQ(pmDeleteTemplate(s, "no such", PM_CAT_SERVICE), -1);
    EXPECT_EQ(errno, PM_E_INVALID);

    ASSERT_EQ(pmDeleteRule(s, 2), 0);
    // The second rule moved down and keeps the shared address template.
    const auto moved = read<pmRule_t>(kKeyUserRules, 2);
    EXPECT_EQ(moved.serviceTemplate, mgmtT);
    // The priority travels with the record and is not renumbered for its new slot.
    EXPECT_EQ(moved.priority, 11u);
    EXPECT_EQ(read<pmRule_t>(kKeyUserRules, 3).kind, PM_KIND_ALL);
    EXPECT_EQ(std::string(read<pmIdTemplate_t>(kKeyUserAddressTemplates, id).name), "net");
    // The print template went with its rule; P9100 was only in it, LPD is also in mgmt.
    EXPECT_EQ(read<pmServiceTemplate_t>(kKeyUserServiceTemplates, printT).type, PM_KIND_ALL);
    const pmService_t p9100 = server("P9100", 9100), lpd = server("LPD", 515);
    EXPECT_LT(pmGetServiceIndexByNameAndCfg(s, pm::kKeyPolicyServices, &p9100), 0);
    // LPD keeps its slot. Rules close up after a deletion, but templates refer to services by
    // index, so a service that moved would leave mgmt pointing at the wrong entry.
    EXPECT_EQ(pmGetServiceIndexByNameAndCfg(s, pm::kKeyPolicyServices, &lpd), lpdIndex);

    // The index is 2 again because the remaining user rule has moved there.
    ASSERT_EQ(pmDeleteRule(s, 2), 0);
    EXPECT_EQ(read<pmIdTemplate_t>(kKeyUserAddressTemplates, id).name[0], '\0');
    EXPECT_EQ(pmIsFull(s, pm::kKeyPolicyServices), 0) << "every service went with the last template";
    // The two default rules still occupy slots 0 and 1.
    EXPECT_EQ(pmIsFull(s, pm::kKeyUserRules), 2);
    errno = 0;
    EXPECT_EQ(pmDeleteRule(s, 2), -1) << "a free rule";
    EXPECT_EQ(pmDeleteRule(s, 1), -1) << "the default rules stay";
}

// Deleting a service by name has to clear its index from every template that lists it; otherwise a
// service stored later in that slot would silently join those templates.
TEST_F(PmDelete, ADeletedServiceLeavesEveryTemplate) {
    tmSession_t s = session.get();
    ASSERT_EQ(pmDeleteService(s, "LPD", 4), 0);
    for (int t : {printT, mgmtT}) {
        const auto st = read<pmServiceTemplate_t>(kKeyUserServiceTemplates, t);
        EXPECT_FALSE(lists(st, lpdIndex)) << t;
        // One service is left in each: P9100 in print and SNMP in mgmt.
        EXPECT_EQ(count(st), 1) << t;
    }
    EXPECT_EQ(readService(kKeyPolicyServices, lpdIndex).status, kFree);
    errno = 0;
    EXPECT_EQ(pmDeleteService(s, "LPD", 4), -1);
    EXPECT_EQ(errno, PM_E_INVALID);
}

// Covers the two broad deletions: services that no template lists, and then the entire user
// policy, which leaves just the default rules.
TEST_F(PmDelete, UnusedServicesAndTheWholePolicy) {
    tmSession_t s = session.get();
    const pmService_t orphan = server("orphan", 4444);
    pmService_t stored = orphan;
    // server() does not mark the record as stored, so a status other than kFree is set here; with
    // kFree the slot would count as empty and there would be nothing to delete.
    stored.status = kGiven;
    ASSERT_EQ(setService(s, kKeyPolicyServices, 20, stored), 0);
    // The result is the number removed. The three services from SetUp are each listed by a
    // template, so only the orphan counts.
    EXPECT_EQ(pmDeleteUnusedIpsecService(s), 1);
    EXPECT_EQ(readService(kKeyPolicyServices, 20).status, kFree);

    // Set to 0 beforehand, so that the 1 read after pmDeletePolicy shows that the deletion
    // restores it.
    ASSERT_EQ(pmSetXcastService(s, 2, 0), 0);
    ASSERT_EQ(pmDeletePolicy(s), 0);
    EXPECT_EQ(pmIsFull(s, pm::kKeyUserRules), 2);
    EXPECT_EQ(pmIsFull(s, pm::kKeyPolicyServices), 0);
    EXPECT_EQ(pmIsFull(s, pm::kKeyUserServiceTemplates), 0);
    EXPECT_EQ(pmIsFull(s, pm::kKeyUserAddressTemplates), 0);
    EXPECT_EQ(pmIsXcastServiceEnabled(s, 2), 1);
    EXPECT_EQ(pmIsXcastServiceEnabled(s, 9), 0);
    EXPECT_EQ(read<pmRule_t>(kKeyUserRules, 0).action, 4);
}

// pmAreAllServicesSecure takes no session, so the records are written directly with a null one. It
// needs an enabled rule with a secure template: with no user rule, or with a disabled one, the
// answer stays 0.
TEST_F(PmEdit, SecureServicesAndRuleActions) {
    EXPECT_EQ(pmAreAllServicesSecure(), 0);
    pmServiceTemplate_t secure = serviceTemplate("secure");
    // Replaces the PM_KIND_USER that the helper set; the rule below refers to this template by its
    // index, 0.
    secure.type = 1;
    ASSERT_EQ(setRecord(nullptr, kKeyUserServiceTemplates, 0, secure), 0);
    pmRule_t r = userRule(12, kEmptyIndex, 0);
    r.disabled = 1;
    ASSERT_EQ(setRecord(nullptr, kKeyUserRules, 2, r), 0);
    EXPECT_EQ(pmAreAllServicesSecure(), 0) << "a disabled rule";
    r.disabled = 0;
    ASSERT_EQ(setRecord(nullptr, kKeyUserRules, 2, r), 0);
    EXPECT_EQ(pmAreAllServicesSecure(), 1);
}

// Follows the status of registered services as rules start and stop using them: kInUse while an
// active rule lists the service, back to kRegistered when its action is 0, and out of the registry
// for an unused class-3 service once both versions are high enough.
TEST_F(PmEdit, StatusFollowsTheActiveRules) {
    // Static because the keys keep the addresses of these variables and stay in the data manager,
    // which the whole program shares, after this test has returned.
    static uint32_t periph = 0, device = 0x500;
    // The keys can be created only once, so an earlier creation is left as it is.
    if (dmNumObjects(kKeyXip2PeriphVersion) <= 0) {
        dmCreateUint32(kKeyXip2PeriphVersion, dmGetDefault, dmSetDefault, nullptr, 0, &periph, 1);
        dmCreateUint32(kKeyXip2DeviceVersion, dmGetDefault, dmSetDefault, nullptr, 0x500, &device,
                       1);
    }
    dmSetUint32(kKeyXip2PeriphVersion, 0, 0);
    pmService_t p9100 = server("P9100", 9100), ntp = client("NTP", 123, 0x8000, 17);
    ntp.serviceClass = 3;
    ASSERT_EQ(pmRegisterService(&p9100), 0);
    ASSERT_EQ(pmRegisterService(&ntp), 0);
    tmSession_t s = session.get();
    pmServiceTemplate_t t = serviceTemplate("print");
    // NTP is registered but put into no template, so no rule can ever mark it as used.
    ASSERT_EQ(pmAddServiceToTemplate(s, &t, "P9100"), 0);
    int index = -1;
    ASSERT_EQ(pmAddServiceTemplate(s, &t, 0, pm::kKeyUserServiceTemplates, &index), 1);
    pmRule_t rule = userRule(12, kEmptyIndex, index);
    ASSERT_EQ(setRecord(s, kKeyUserRules, 2, rule), 0);
    uint32_t status = 0;
    // pmUpdateServiceStatus has no session argument and works on stored rules, so the edits have
    // to be committed before it runs.
    ASSERT_EQ(session.commit(&status), TM_OK);

    // Looks the service up again on each call, because its entry may have been removed. If it is
    // not found, the zeroed record is returned with status kFree, which is what the fixture also
    // writes for an empty slot.
    auto registered = [](const pmService_t& svc) {
        const int i = pmGetServiceIndexByNameAndCfg(nullptr, pm::kKeyRegistered, &svc);
        pmService_t r{};
        if (i >= 0) getService(kKeyRegistered, i, &r);
        return r.status;
    };
    ASSERT_EQ(pmUpdateServiceStatus(), 0);
    EXPECT_EQ(registered(p9100), kInUse);
    EXPECT_EQ(registered(ntp), kRegistered);
    rule.action = 0;
    ASSERT_EQ(setRecord(nullptr, kKeyUserRules, 2, rule), 0);
    ASSERT_EQ(pmUpdateServiceStatus(), 0);
    EXPECT_EQ(registered(p9100), kRegistered) << "a rule without action uses nothing";
    // Printer and card on Xip2 0x400 or later: the unused class-3 service leaves the registry.
    dmSetUint32(kKeyXip2PeriphVersion, 0x400, 0);
    ASSERT_EQ(pmUpdateServiceStatus(), 0);
    EXPECT_EQ(registered(ntp), kFree);
    // P9100 is just as unused as NTP, but it is not class 3 and therefore stays.
    EXPECT_EQ(registered(p9100), kRegistered);
    // The key outlives this test, so the value is put back for the tests that follow.
    dmSetUint32(kKeyXip2PeriphVersion, 0, 0);
}

// The list is sorted by up to four fields in the order given, with 0 for a field not used, and
// rows that are equal in all of them keep their table order.
TEST_F(PmEdit, OrderedListIsAStableSortOverSeveralFields) {
    const struct {
        const char* name;
        int protocol, client, port;
    } rows[] = {{"b", 17, 1, 53}, {"a", 6, 0, 80}, {"c", 6, 1, 53},
                {"a", 6, 0, 443}, {"d", 17, 0, 161}, {"e", 6, 0, 80}};
    int i = 0;
    for (const auto& r : rows) {
        pmService_t s = r.client ? client(r.name, r.port, 0, r.protocol)
                                 : server(r.name, r.port, 0, r.protocol);
        s.status = kRegistered;
        // The rows go to slots 10, 13, 16, 19, 22 and 25, so the list also has to skip the free
        // slots between them.
        ASSERT_EQ(setService(nullptr, kKeyPolicyServices, 10 + 3 * i++, s), 0);
    }
    pmService_t out[kPolicyServices];
    ASSERT_EQ(pmGetServiceOrderedList(nullptr, pm::kKeyPolicyServices, out, kPolicyServices,
                                      PM_SORT_NAME, 0, 0, 0),
              6);
    std::string names;
    for (int k = 0; k < 6; ++k) names += out[k].name;
    EXPECT_EQ(names, "aabcde");
    // The two rows named a are in slots 13 (port 80) and 19 (port 443), so port 80 comes first.
    EXPECT_EQ(out[0].localLow, 80) << "equal names keep their table order";
    ASSERT_EQ(pmGetServiceOrderedList(nullptr, pm::kKeyPolicyServices, out, kPolicyServices,
                                      PM_SORT_DIRECTION, PM_SORT_PROTOCOL, PM_SORT_LOCAL_PORTS,
                                      PM_SORT_NAME),
              6);
    names.clear();
    for (int k = 0; k < 6; ++k) names += out[k].name;
    // Servers come before clients. Among servers, protocol 6 gives a:80, e:80 and a:443, with the
    // name settling the tie on port 80, and then d with protocol 17. The clients follow as c (6)
    // and b (17).
    EXPECT_EQ(names, "aeadcb");
    // Six rows match, but the result stops at the room in the output array.
    EXPECT_EQ(pmGetServiceOrderedList(nullptr, pm::kKeyPolicyServices, out, 2, PM_SORT_NAME, 0, 0, 0), 2);
    // A key that does not hold services is refused.
    EXPECT_EQ(pmGetServiceOrderedList(nullptr, pm::kKeyUserRules, out, 2, PM_SORT_NAME, 0, 0, 0), -1);
}

// pmRegisterServiceTM works inside a session, so a null session finds the service only after the
// commit; pmRegisterService stores it at once.
TEST_F(PmEdit, RegistrationInASessionIsStoredAtCommit) {
    pmService_t svc = server("XML", 8080);
    ASSERT_EQ(pmRegisterServiceTM(session.get(), &svc), 0);
    EXPECT_LT(pmGetServiceIndexByNameAndCfg(nullptr, pm::kKeyRegistered, &svc), 0);
    uint32_t status = 0;
    ASSERT_EQ(session.commit(&status), TM_OK);
    EXPECT_GE(pmGetServiceIndexByNameAndCfg(nullptr, pm::kKeyRegistered, &svc), 0);
}

// Four threads register 40 services each. Names c0 to c159 and ports 10000 to 10159 are all
// different, so no two can be merged and each needs a slot of its own.
TEST_F(PmEdit, ConcurrentRegistrationsNeverShareASlot) {
    constexpr int kThreads = 4, kEach = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kEach; ++i) {
                pmService_t s = server(("c" + std::to_string(t * kEach + i)).c_str(),
                                       10000 + t * kEach + i);
                // The threads share only this atomic counter; the main thread checks it once all
                // of them have been joined.
                if (pmRegisterService(&s) != 0) ++failures;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Return values alone would not show two threads writing the same slot. The later write would
    // replace the earlier one, and fewer than 160 slots would be in use.
    int used = 0;
    for (int i = 0; i < kRegisteredServices; ++i) {
        pmService_t s{};
        getService(kKeyRegistered, i, &s);
        used += s.status != kFree;
    }
    EXPECT_EQ(used, kThreads * kEach);
}

}  // namespace
}  // namespace pmtest
