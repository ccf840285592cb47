// Start-up: stored policies of older releases, the migration step, the built-in services and
// the small policy facts read from other keys.
#include <cerrno>
#include <cstring>

#include "netif/test/pm_fixture.h"
#include "config/keys/pm_keys.h"

namespace pmtest {
namespace {

// Checks what start-up makes of policies already in the tables. The helpers copy raw records into
// the table memory, migrateStoredPolicy or pmCreateUpdatePolicy then works on them, and the
// results are read back with a null session, since no session is involved. The remaining tests
// cover the default contents, the predefined templates and the address helpers, which need only
// the tables as the base fixture resets them.
class PmMigrate : public PolicyTest {
protected:
    // Stored records as an older release left them, bypassing today's validators.
    static void store(uint32_t key, int index, const void* bytes, size_t length) {
        // The context of a table key is used as the start of its record array. length is also the
        // distance between records, so it has to be the exact stored size or the bytes land across
        // two slots.
        auto* base = static_cast<uint8_t*>(dmGetContext(key));
        ASSERT_TRUE(base);
        std::memcpy(base + size_t(index) * length, bytes, length);
    }
    // The service table holds encoded records, so the struct is encoded before it is copied. A
    // free status is raised to kRegistered, because the slot would otherwise count as empty and be
    // passed over.
    static void storeService(int index, pmService_t s) {
        if (s.status == kFree) s.status = kRegistered;
        uint8_t raw[kServiceBytes];
        encodeService(s, raw);
        store(kKeyPolicyServices, index, raw, sizeof raw);
    }
    // The entries not given stay at kEmptyIndex from freeServiceTemplate. The list must not be
    // longer than the services array, as the copy does not check it.
    static void storeTemplate(int index, uint32_t type, std::initializer_list<int> services) {
        pmServiceTemplate_t t = freeServiceTemplate();
        t.type = type;
        // The same owner value that a predefined service template carries when it is added through
        // a session.
        t.owner = -9;
        std::snprintf(t.name, sizeof t.name, "type %u", type);
        int k = 0;
        for (int s : services) t.services[k++] = s;
        store(kKeyUserServiceTemplates, index, &t, sizeof t);
    }
    static pmServiceTemplate_t storedTemplate(int index) {
        pmServiceTemplate_t t{};
        EXPECT_EQ(getRecord(nullptr, kKeyUserServiceTemplates, index, &t), 0);
        return t;
    }
    // Negative when the stored policy has no service with this name and configuration.
    static int find(const pmService_t& s) {
        return pmGetServiceIndexByNameAndCfg(nullptr, pm::kKeyPolicyServices, &s);
    }
};

// Stores three templates with old rows and expects three kinds of change: rows renamed or altered
// in place, missing rows added next to related ones, and an empty template filled.
TEST_F(PmMigrate, ServicesOfOlderReleases) {
    storeService(0, server("mDNS", 5353, 0x4, 17));
    storeService(1, client("WINS", 137, 0x1, 17));
    storeService(2, server("Web Services Print", 5357, 0x13));
    storeService(3, server("P9100", 9100, 0x13));
    // The numbers are the policy slots used above, so each service has to be stored in the slot
    // its template names.
    storeTemplate(0, 0x4, {0, 1});
    storeTemplate(1, 0x2, {2, 3});
    storeTemplate(2, 0x8, {});
    migrateStoredPolicy();

    pmService_t s{};
    ASSERT_EQ(getService(kKeyPolicyServices, 0, &s), 0);
    EXPECT_EQ(std::string(s.name), "Bonjour");
    ASSERT_EQ(getService(kKeyPolicyServices, 1, &s), 0);
    // The old flags 0x1 become 0x9, the value that the lookup for the added server row below uses
    // as well.
    EXPECT_EQ(s.flags & 0x8, 0x8) << "WINS joins the template bit 0x8";
    ASSERT_EQ(getService(kKeyPolicyServices, 2, &s), 0);
    EXPECT_EQ(s.localLow, 5226);

    // Missing rows are added to the template that holds their kin.
    const int winsServer = find(server("WINS", 137, 9, 17));
    ASSERT_GE(winsServer, 0);
    EXPECT_TRUE(lists(storedTemplate(0), winsServer));
    // Two rows were stored and only the WINS server row is new, which makes 3.
    EXPECT_EQ(count(storedTemplate(0)), 3) << "the stored client row was not added twice";
    const int wsClient = find(client("Web Services Print", 3910, 0x13));
    ASSERT_GE(wsClient, 0);
    EXPECT_TRUE(lists(storedTemplate(1), wsClient));
    const auto utilities = storedTemplate(2);
    // The template was stored empty, so all three rows, ports 8085, 8086 and 8090, come from the
    // migration.
    EXPECT_EQ(count(utilities), 3);
    EXPECT_TRUE(lists(utilities, find(server("Color and Paper Management", 8085, 9))));
    EXPECT_TRUE(lists(utilities, find(server("Color and Paper Management", 8086, 9))));
    EXPECT_TRUE(lists(utilities, find(server("Deskhelm Utility", 8090, 9))));
    // Their registered copies wait for the applications with status 1.
    const pmService_t winsRow = server("WINS", 137, 9, 17);
    const int reg = pmGetServiceIndexByNameAndCfg(nullptr, pm::kKeyRegistered, &winsRow);
    ASSERT_GE(reg, 0);
    ASSERT_EQ(getService(kKeyRegistered, reg, &s), 0);
    EXPECT_EQ(s.status, kGiven);

    // A second start changes nothing more.
    migrateStoredPolicy();
    EXPECT_EQ(count(storedTemplate(2)), 3);
    EXPECT_EQ(count(storedTemplate(0)), 3);
}

// The added rows depend on a template that already lists a related service. Here the same old
// services are stored without any template, so the migration has nowhere to attach new rows.
TEST_F(PmMigrate, WithoutTheirTemplatesNothingIsAdded) {
    storeService(0, client("WINS", 137, 0x1, 17));   // listed by no template
    storeService(1, server("Web Services Print", 5357, 0x13));
    migrateStoredPolicy();
    EXPECT_LT(find(server("WINS", 137, 9, 17)), 0);
    EXPECT_LT(find(client("Web Services Print", 3910, 0x13)), 0);
    // Only the two rows stored above, in slots 0 and 1, are there.
    EXPECT_EQ(pmIsFull(nullptr, pm::kKeyPolicyServices), 2);
}

// Old address texts are corrected in predefined templates only: an empty IPv6 range end becomes
// the highest address, and the start FE81:: becomes FEC0::.
TEST_F(PmMigrate, AddressTexts) {
    pmIdTemplate_t v6 = idTemplate("old v6", 7, "::", "::", "");
    // Overrides the PM_KIND_USER set by the helper, so that the record counts as predefined.
    v6.kind = 4;
    pmIdTemplate_t site = idTemplate("old site", 5, "FE81::", "FE81::", "FEFF::");
    site.kind = 16;
    // Holds the same old text but stays a user template, as a check that user input is left alone.
    pmIdTemplate_t user = idTemplate("user", 4, "FE81::", "0");
    store(kKeyUserAddressTemplates, 0, &v6, sizeof v6);
    store(kKeyUserAddressTemplates, 1, &site, sizeof site);
    store(kKeyUserAddressTemplates, 2, &user, sizeof user);
    migrateStoredPolicy();
    pmIdTemplate_t t{};
    ASSERT_EQ(getRecord(nullptr, kKeyUserAddressTemplates, 0, &t), 0);
    EXPECT_EQ(std::string(t.local.end), "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF");
    EXPECT_EQ(std::string(t.remote.end), "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF");
    ASSERT_EQ(getRecord(nullptr, kKeyUserAddressTemplates, 1, &t), 0);
    EXPECT_EQ(std::string(t.local.start), "FEC0::");
    ASSERT_EQ(getRecord(nullptr, kKeyUserAddressTemplates, 2, &t), 0);
    EXPECT_EQ(std::string(t.local.start), "FE81::") << "only kind 16 is rewritten";
}

// The arguments are the service, the index of the stored template that should list it, and the
// registry slot for its copy. Success writes all three places; bad arguments and a full policy
// table give -1.
TEST_F(PmMigrate, CreateUpdatePolicyStep) {
    storeTemplate(0, 0x2, {});
    pmServiceTemplate_t full = freeServiceTemplate();
    full.type = 0x4;
    full.owner = -9;
    std::strcpy(full.name, "full");
    // No entry is left at kEmptyIndex, which is what makes the list full. The services named need
    // not exist for that.
    for (int i = 0; i < PM_TEMPLATE_SERVICES; ++i) full.services[i] = i;
    store(kKeyUserServiceTemplates, 1, &full, sizeof full);
    const pmService_t rec = server("new", 6000, 0x3);
    EXPECT_EQ(pmCreateUpdatePolicy(nullptr, 0, 0), -1);
    EXPECT_EQ(pmCreateUpdatePolicy(&rec, -1, 0), -1);
    EXPECT_EQ(pmCreateUpdatePolicy(&rec, 0, -1), -1);
    // A full template is not an error, so the result is 0 even though nothing was stored.
    EXPECT_EQ(pmCreateUpdatePolicy(&rec, 1, 0), 0) << "a full list is left alone";
    EXPECT_LT(find(rec), 0);
    ASSERT_EQ(pmCreateUpdatePolicy(&rec, 0, 7), 0);
    const int p = find(rec);
    // Nothing has been stored in the policy table yet, so the first free slot is 0.
    ASSERT_EQ(p, 0);
    EXPECT_EQ(storedTemplate(0).services[0], 0);
    pmService_t reg{};
    ASSERT_EQ(getService(kKeyRegistered, 7, &reg), 0);
    EXPECT_EQ(reg.status, kGiven);
    EXPECT_EQ(std::string(reg.name), "new");
    // Slot 0 already holds rec, so filling from 1 leaves no slot free.
    for (int i = 1; i < kPolicyServices; ++i)
        storeService(i, server(("f" + std::to_string(i)).c_str(), 100 + i));
    // That rec is already in slot 0 does not help: the step still asks for a free slot.
    EXPECT_EQ(pmCreateUpdatePolicy(&rec, 0, 8), -1) << "no free slot";
}

// Checks the tables as a fresh start leaves them: two default rules, empty user tables and 29
// built-in high-level services.
TEST_F(PmMigrate, DefaultsAndBuiltInServices) {
    const struct {
        uint32_t key;
        int want;
    } free[] = {{pm::kKeyUserRules, 2}, {pm::kKeyUserServiceTemplates, 0}, {pm::kKeyUserAddressTemplates, 0},
                {pm::kKeyHiRules, 0}, {pm::kKeyHiServices, 29}};
    for (const auto& f : free) EXPECT_EQ(pmIsFull(nullptr, f.key), f.want) << std::hex << f.key;
    pmRule_t r{};
    ASSERT_EQ(getRecord(nullptr, kKeyUserRules, 1, &r), 0);
    EXPECT_EQ(r.action, 4);
    EXPECT_EQ(r.kind, 2u);
    EXPECT_EQ(r.priority, 2u);
    pmService_t s{};
    // A server row has its port in localLow, and a client row such as NTP or Kerberos has it in
    // remoteLow with localLow 0. For ICMPv6, protocol 58, localLow holds the message type, for
    // example 143.
    const struct {
        int row;
        const char* name;
        int protocol, localLow, remoteLow, cls, flags;
    } rows[] = {{0, "ICMPv6", 58, 1, 0, 4, 0x1001},   {11, "ICMPv6", 58, 143, 0, 4, 0x1001},
                {16, "NTP", 17, 0, 123, 3, 0xC001},  {22, "WS-Discovery", 17, 3702, 0, 4, 0x4001},
                {26, "IGMPv2", 2, 0, 0, 4, 0x4001}, {27, "Kerberos", 6, 0, 88, 4, 0x8001}};
    for (const auto& row : rows) {
        ASSERT_EQ(getService(kKeyHiServices, row.row, &s), 0);
        EXPECT_EQ(std::string(s.name), row.name) << row.row;
        EXPECT_EQ(s.protocol, row.protocol) << row.row;
        EXPECT_EQ(s.localLow, row.localLow) << row.row;
        EXPECT_EQ(s.remoteLow, row.remoteLow) << row.row;
        EXPECT_EQ(s.serviceClass, row.cls) << row.row;
        EXPECT_EQ(s.flags, row.flags) << row.row;
        EXPECT_EQ(s.status, kRegistered) << row.row;
    }
}

// Predefined templates are identified by their kind bit and contents, not by the stored name, and
// the enumeration calls walk those kinds.
TEST_F(PmMigrate, TemplateNamesAndEnumeration) {
    char name[PM_SERVICE_NAME];
    EXPECT_GT(pmGetTemplateName(0x2, PM_CAT_SERVICE, name, sizeof name, 0), 0);
    EXPECT_EQ(std::string(name), "All Print Services");
    // 0x40 is not a predefined service kind, so no name is written.
    EXPECT_EQ(pmGetTemplateName(0x40, PM_CAT_SERVICE, name, sizeof name, 0), -1);
    const pmIdTemplate_t user = idTemplate("mine", 0, "10.0.0.1", "10.0.0.2");
    ASSERT_GT(pmGetIdTemplateNameToDisplay(&user, name, sizeof name), 0);
    EXPECT_EQ(std::string(name), "mine");
    pmIdTemplate_t v4{};
    ASSERT_TRUE(pmGetDefaultTemplate(&v4, 1, PM_CAT_ADDRESS, 0));
    std::strcpy(v4.name, "renamed");
    ASSERT_GT(pmGetIdTemplateNameToDisplay(&v4, name, sizeof name), 0);
    EXPECT_EQ(std::string(name), "All IPv4 Addresses") << "a predefined template shows its own name";
    // The record is still recognised as kind 1 although its name was changed above; a user
    // template gives 0.
    EXPECT_EQ(pmGetPreDefinedTemplateByIpId(&v4), 1u);
    EXPECT_EQ(pmGetPreDefinedTemplateByIpId(&user), 0u);

    uint32_t kinds[32];
    const int n = pmGetPreDefinedTemplates(PM_CAT_ADDRESS, kinds, 32);
    EXPECT_EQ(n, pmGetNumPreDefinedTemplates(PM_CAT_ADDRESS));
    EXPECT_EQ(kinds[0], PM_KIND_ALL);
    // 0 ends the walk, so it can never be a kind itself.
    EXPECT_EQ(pmGetNextPreDefinedTemplate(PM_CAT_ADDRESS, kinds[n - 1]), 0u);
    // The fixture's default rules have one rule for this kind.
    EXPECT_EQ(pmGetNumRulesByTemplate(kinds[1], PM_CAT_ADDRESS), 1);
    EXPECT_EQ(pmGetNumRulesByTemplate(0x40, PM_CAT_ADDRESS), 0);

    // The registry is empty after the reset, so no service template would have any contents.
    EXPECT_EQ(pmGetNonEmptyPreDefinedTemplates(kinds, 32), 0);
    pmService_t k = server("Kerberos", 88, 0x8000);
    ASSERT_EQ(pmRegisterService(&k), 0);
    // Kerberos is the only registered service and has only the flag 0x8000, so that kind and the
    // one for all services are listed.
    ASSERT_EQ(pmGetNonEmptyPreDefinedTemplates(kinds, 32), 2);
    EXPECT_EQ(kinds[0], PM_KIND_ALL);
    EXPECT_EQ(kinds[1], 0x8000u);

    pmIdTemplate_t d{};
    ASSERT_EQ(pmGetDefaultIpId(&d), &d);
    EXPECT_EQ(d.local.kind, 8u);
    EXPECT_EQ(std::string(d.remote.start), "0");
    EXPECT_EQ(pmGetDefaultIpId(nullptr), nullptr);
    EXPECT_EQ(pmGetDefaultTemplate(&d, 0x40, PM_CAT_ADDRESS, 0), nullptr);
    pmRule_t rule{};
    // For a rule the last argument is the action, which is why the record ends up with 2. Kind 5
    // is not a predefined rule kind and gives null.
    ASSERT_TRUE(pmGetDefaultTemplate(&rule, 1, PM_CAT_RULE, 2));
    EXPECT_EQ(rule.action, 2);
    EXPECT_EQ(pmGetDefaultTemplate(&rule, 5, PM_CAT_RULE, 2), nullptr);
}

TEST_F(PmMigrate, IpVersionAndDirectedBroadcast) {
    EXPECT_EQ(pmGetIpVersion("192.168.1.1"), 4);
    EXPECT_EQ(pmGetIpVersion("fe80::1"), 6);
    // Static because the data manager keeps their addresses for longer than this test runs.
    static uint32_t address = 0, mask = 0;
    if (dmNumObjects(0xA0011001u) <= 0) {
        EXPECT_EQ(pmGetSubnetBcastAddr(), 0xFFFFFFFFu) << "the TCP/IP keys do not exist yet";
        dmCreateIpAddr(0xA0011001u, dmGetDefault, dmSetDefault, nullptr, 0, &address, 1);
        dmCreateIpAddr(0xA0011002u, dmGetDefault, dmSetDefault, nullptr, 0, &mask, 1);
    }
    const struct {
        const char* address;
        const char* mask;
        const char* broadcast;
    } cases[] = {{"192.168.1.20", "255.255.255.0", "192.168.1.255"},
                 {"10.1.2.3", "255.255.0.0", "10.1.255.255"},
                 {"10.1.2.3", "0.0.0.0", "10.255.255.255"},
                 {"172.16.5.4", "0.0.0.0", "172.16.255.255"},
                 {"192.0.2.10", "0.0.0.0", "192.0.2.255"}};
    for (const auto& c : cases) {
        ASSERT_GE(dmSetIpAddr(0xA0011001u, vx::inet_addr(c.address), 0), 0);
        ASSERT_GE(dmSetIpAddr(0xA0011002u, vx::inet_addr(c.mask), 0), 0);
        EXPECT_EQ(pmGetSubnetBcastAddr(), vx::inet_addr(c.broadcast)) << c.address << "/" << c.mask;
    }
}

}  // namespace
}  // namespace pmtest
