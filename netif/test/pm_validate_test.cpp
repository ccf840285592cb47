// The validators of the policy keys, and that the keys use them for every write.
#include <cerrno>
#include <cstring>

#include "netif/test/pm_fixture.h"
#include "config/keys/pm_keys.h"

namespace pmtest {
namespace {

// Feeds the validators of the policy keys with good and spoiled records and compares the resulting
// error masks. Most tests start from a record that passes and change one thing per row, so the
// mask can be tied to that change. The last test then writes such records through the
// configuration store, inside a session and without one, to show that the keys refuse them and
// that the mask reaches the caller through errno.
class PmValidate : public PolicyTest {};

// Joins the two ways a validator answers, a return value for pass or fail and errno for the
// reason, into one number in which 0 means accepted. Clearing errno first keeps the mask of an
// earlier row out of this result.
int mask(int (*validator)(uint32_t, const void*), uint32_t key, const void* value) {
    errno = 0;
    return validator(key, value) == 0 ? 0 : errno;
}

TEST_F(PmValidate, AddressIdentifiers) {
    const struct {
        uint32_t kind;
        const char* start;
        const char* end;
        int errors;
    } cases[] = {
        {0, "192.168.1.10", "0", 0},
        {0, "192.168.1.300", "0", PM_E_ADDRESS},
        {0, "host.example", "0", PM_E_ADDRESS},
        {1, "10.0.0.1", "10.0.0.9", 0},
        {1, "10.0.0.9", "10.0.0.1", PM_E_ADDRESS_RANGE},
        {1, "10.0.0.1", "FE80::1", PM_E_FAMILY},
        {2, "192.168.1.0", "24", 0},
        {2, "192.168.1.0", "32", PM_E_PREFIX},
        {2, "192.168.1.0", "x", PM_E_PREFIX},
        {3, "", "", 0},
        {4, "fe80::1", "0", 0},
        {4, "192.168.1.1", "0", PM_E_ADDRESS},
        {5, "FE80::", "FE80:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", 0},
        {5, "FF00::", "FE80::", PM_E_ADDRESS_RANGE},
        {6, "2001:db8::", "127", 0},
        {6, "2001:db8::", "128", PM_E_PREFIX},
        {7, "::", "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", 0},
        {8, "0", "0", 0},
        {9, "0", "0", PM_E_INVALID},
    };
    for (const auto& c : cases) {
        pmIpId_t id{};
        id.kind = c.kind;
        std::snprintf(id.start, sizeof id.start, "%s", c.start);
        std::snprintf(id.end, sizeof id.end, "%s", c.end);
        // Unlike the key validators, this one returns its mask directly, so the mask() helper is
        // not needed.
        EXPECT_EQ(validatePmIpId(&id), c.errors) << c.kind << " " << c.start << " " << c.end;
    }
    pmIpId_t unterminated{};
    // Fills the whole field and leaves no terminator. The validator has to stop at the field size
    // and report a bad address instead of reading on into the next member.
    std::memset(unterminated.start, '1', sizeof unterminated.start);
    EXPECT_EQ(validatePmIpId(&unterminated), PM_E_ADDRESS);
}

TEST_F(PmValidate, AddressTemplates) {
    const pmIdTemplate_t good = idTemplate("office", 0, "10.0.0.1", "10.0.0.2");
    EXPECT_EQ(mask(validatePmIdPolicy, kKeyUserAddressTemplates, &good), 0);
    // A free record has to pass as well, because the key holds unused slots in the same form as
    // used ones.
    const pmIdTemplate_t freeOne = freeIdTemplate();
    EXPECT_EQ(mask(validatePmIdPolicy, kKeyUserAddressTemplates, &freeOne), 0);

    // The spoil functions capture nothing, so they convert to plain function pointers and can sit
    // in a constant table.
    struct Case {
        const char* what;
        void (*spoil)(pmIdTemplate_t&);
        int errors;
    };
    const Case cases[] = {
        {"same single address", [](pmIdTemplate_t& t) { std::strcpy(t.remote.start, "10.0.0.1"); },
         PM_E_SAME_ADDRESS},
        {"same IPv6 address in two spellings",
         [](pmIdTemplate_t& t) {
             // Both sides become IPv6 singles whose texts differ while the addresses are equal, so
             // the comparison must work on parsed addresses and not on strings.
             t.local.kind = t.remote.kind = 4;
             std::strcpy(t.local.start, "fe80::1");
             std::strcpy(t.remote.start, "FE80:0::1");
         },
         PM_E_SAME_ADDRESS},
        {"empty name", [](pmIdTemplate_t& t) { t.name[0] = '\0'; }, PM_E_MISSING},
        {"control character", [](pmIdTemplate_t& t) { t.name[1] = '\n'; }, PM_E_BAD_NAME},
        {"kind word 32", [](pmIdTemplate_t& t) { t.kind = 32; }, PM_E_INVALID},
        {"kind word 200", [](pmIdTemplate_t& t) { t.kind = 200; }, PM_E_INVALID},
        {"bad local and a range fault",
         [](pmIdTemplate_t& t) {
             // Puts one fault on each side. The expected mask has both bits, so the validator must
             // go on to the remote side after the local one has failed.
             std::strcpy(t.local.start, "x");
             t.remote.kind = 1;
             std::strcpy(t.remote.start, "10.0.0.9");
             std::strcpy(t.remote.end, "10.0.0.1");
         },
         PM_E_ADDRESS | PM_E_ADDRESS_RANGE},
    };
    for (const Case& c : cases) {
        // Works on a new copy for each row so that faults do not add up.
        pmIdTemplate_t t = good;
        c.spoil(t);
        EXPECT_EQ(mask(validatePmIdPolicy, kKeyUserAddressTemplates, &t), c.errors) << c.what;
    }
    // Every predefined template passes its own validator.
    for (uint32_t k = pmGetNextPreDefinedTemplate(PM_CAT_ADDRESS, 0); k;
         k = pmGetNextPreDefinedTemplate(PM_CAT_ADDRESS, k)) {
        // The walk starts at key 0 and passes each key back in to get the next, until 0 ends it.
        pmIdTemplate_t t{};
        ASSERT_NE(pmGetDefaultTemplate(&t, k, PM_CAT_ADDRESS, 0), nullptr);
        EXPECT_EQ(mask(validatePmIdPolicy, kKeyUserAddressTemplates, &t), 0) << k;
    }
}

TEST_F(PmValidate, ServiceTemplates) {
    pmServiceTemplate_t good = serviceTemplate("printing");
    // Index 3 in the first position is what the "index twice" row collides with when it stores 3
    // in position 2. Index 63 is the highest allowed, since 64 is refused.
    good.services[0] = 3;
    good.services[5] = 63;
    EXPECT_EQ(mask(validatePmServicePolicy, kKeyUserServiceTemplates, &good), 0);
    struct Case {
        const char* what;
        void (*spoil)(pmServiceTemplate_t&);
        int errors;
    };
    // The type must be a single bit: 0x6 is 0x2 and 0x4 together and is refused. A bad list entry
    // gives PM_E_SERVICE_LIST whether it is too high, negative or repeated.
    const Case cases[] = {
        {"index past the table", [](pmServiceTemplate_t& t) { t.services[1] = 64; },
         PM_E_SERVICE_LIST},
        {"index twice", [](pmServiceTemplate_t& t) { t.services[2] = 3; }, PM_E_SERVICE_LIST},
        {"negative index", [](pmServiceTemplate_t& t) { t.services[2] = -1; }, PM_E_SERVICE_LIST},
        {"two type bits", [](pmServiceTemplate_t& t) { t.type = 0x6; }, PM_E_INVALID},
        {"owner", [](pmServiceTemplate_t& t) { t.owner = 0; }, PM_E_INVALID},
        {"no name", [](pmServiceTemplate_t& t) { t.name[0] = '\0'; }, PM_E_MISSING},
        {"unterminated name",
         [](pmServiceTemplate_t& t) { std::memset(t.name, 'n', sizeof t.name); }, PM_E_BAD_NAME},
    };
    for (const Case& c : cases) {
        pmServiceTemplate_t t = good;
        c.spoil(t);
        EXPECT_EQ(mask(validatePmServicePolicy, kKeyUserServiceTemplates, &t), c.errors) << c.what;
    }
    // A predefined service template must meet the same conditions as one made by a user.
    pmServiceTemplate_t predefined{};
    ASSERT_NE(pmGetDefaultTemplate(&predefined, 0x800, PM_CAT_SERVICE, 0), nullptr);
    EXPECT_EQ(mask(validatePmServicePolicy, kKeyUserServiceTemplates, &predefined), 0);
}

TEST_F(PmValidate, Rules) {
    struct Case {
        uint32_t key;
        pmRule_t rule;
        int errors;
    };
    // The priority range depends on the key. The user key takes 12 but neither 0 nor 13, whereas
    // the high-level key takes 90000001 and 90000013 and refuses 12.
    pmRule_t hi = userRule(0, 2, 9);
    hi.priority = 90000013;
    pmRule_t hiLow = hi;
    hiLow.priority = 12;
    // Template indexes count from zero, so with 8 address templates 7 is the last valid one, and
    // with 10 service templates it is 9. kEmptyIndex is accepted in both places although it names
    // no template. The high-level key has its own bound, where address index 12 is still valid.
    const Case cases[] = {
        {kKeyUserRules, userRule(12, 7, 9), 0},
        {kKeyUserRules, userRule(13, 0, 0), PM_E_INVALID},
        {kKeyUserRules, userRule(0, 0, 0), PM_E_INVALID},
        {kKeyUserRules, userRule(5, 8, 0), PM_E_INVALID},       // 8 address templates
        {kKeyUserRules, userRule(5, 0, 10), PM_E_INVALID},      // 10 service templates
        {kKeyUserRules, userRule(5, 0, 0, 1), PM_E_INVALID},    // action 1 does not exist
        {kKeyUserRules, userRule(5, kEmptyIndex, kEmptyIndex, 3), 0},
        {kKeyUserRules, defaultRule(2, 2), 0},
        {kKeyUserRules, freeRule(), 0},
        {kKeyHiRules, hi, 0},
        {kKeyHiRules, hiLow, PM_E_INVALID},
        {kKeyHiRules, userRule(90000001, 12, 0), 0},            // 13 high-level address templates
    };
    int n = 0;
    for (const Case& c : cases) EXPECT_EQ(mask(validatePmRule, c.key, &c.rule), c.errors) << n++;
}

TEST_F(PmValidate, SwitchesAndNames) {
    const uint32_t values[] = {0, 1, 2};
    for (uint32_t v : values) {
        // Both switches take 0 and 1 only. The log code below accepts the same 2 that they refuse,
        // so it must not share their validator.
        const int want = v <= 1 ? 0 : PM_E_INVALID;
        EXPECT_EQ(mask(validatePmBool, kKeyFailSafe, &v), want) << v;
        EXPECT_EQ(mask(validatePmIpsecState, kKeyPolicyState, &v), want) << v;
    }
    EXPECT_EQ(mask(validatePmLogCode, kKeyLogCode, &values[2]), 0);
    char name[PM_SERVICE_NAME] = "ok";
    EXPECT_EQ(mask(validatePmName, 0, name), 0);
    name[0] = '\0';
    EXPECT_EQ(mask(validatePmName, 0, name), PM_E_MISSING);
}

TEST_F(PmValidate, ServiceRecords) {
    struct Case {
        const char* what;
        pmService_t rec;
        int errors;
    };
    // Takes the local side first, whereas pmSetService wants the remote side first; the swap
    // happens in the call. Mixing up the two orders would test the wrong side without any compile
    // error.
    auto rec = [](int protocol, int lt, int ll, int lh, int rt, int rl, int rh) {
        pmService_t s{};
        pmSetService(&s, 0, "svc", protocol, rt, rl, rh, lt, ll, lh, 2, 4, 1);
        return s;
    };
    // A single port needs a non-zero low port and a high port of 0. A range must ascend and end by
    // 65535. For type 1 the bounds may be 0 and 0 or 1 and 65535, as the remote sides show, but
    // not 2 and 80. With protocol 1 both types are 0 and the 8 sits in the local low field.
    const Case cases[] = {
        {"single port", rec(6, 2, 9100, 0, 1, 0, 0), 0},
        {"single port with a high port", rec(6, 2, 9100, 9101, 1, 0, 0), PM_E_SINGLE_PORT},
        {"port 0", rec(6, 2, 0, 0, 1, 0, 0), PM_E_SINGLE_PORT},
        {"range", rec(17, 3, 9100, 9102, 1, 1, 65535), 0},
        {"reversed range", rec(17, 3, 9102, 9100, 1, 0, 0), PM_E_PORT_RANGE},
        {"range past 65535", rec(17, 3, 1, 65536, 1, 0, 0), PM_E_PORT_RANGE},
        {"any as 2/80", rec(6, 1, 2, 80, 1, 0, 0), PM_E_INVALID},
        {"ICMP type", rec(1, 0, 8, 0, 0, 0, 0), 0},
        {"protocol 50", rec(50, 0, 0, 0, 0, 0, 0), PM_E_INVALID},
        {"port type 4", rec(6, 4, 0, 0, 1, 0, 0), PM_E_INVALID},
    };
    for (const Case& c : cases) {
        // This validator reads the encoded bytes and not the struct, so each record is encoded
        // first.
        uint8_t raw[kServiceBytes];
        encodeService(c.rec, raw);
        EXPECT_EQ(mask(validatePmService, kKeyPolicyServices, raw), c.errors) << c.what;
    }
}

TEST_F(PmValidate, KeysRefuseInvalidElementsInSessionsAndDirectly) {
    // Priority 20 is above the user limit of 12; the rest of the rule is acceptable.
    pmRule_t bad = userRule(20, 0, 0);
    EXPECT_NE(setRecord(session.get(), kKeyUserRules, 3, bad), 0);
    // A null session writes straight to the key, a separate path that must run the validator too.
    EXPECT_NE(setRecord(nullptr, kKeyUserRules, 3, bad), 0);
    const pmIdTemplate_t same = idTemplate("same", 0, "10.0.0.1", "10.0.0.1");
    errno = 0;
    EXPECT_NE(setRecord(nullptr, kKeyUserAddressTemplates, 0, same), 0);
    EXPECT_EQ(errno, PM_E_SAME_ADDRESS) << "the validator's mask reaches the caller";
    errno = 0;
    EXPECT_NE(setRecord(session.get(), kKeyUserAddressTemplates, 0, same), 0);
    EXPECT_EQ(errno, PM_E_SAME_ADDRESS) << "also through a session";
    errno = 0;
    EXPECT_EQ(pmAddIdTemplate(session.get(), &same, 0, pm::kKeyUserAddressTemplates, nullptr), -1);
    // pmAddIdTemplate may leave a combined mask in errno, so it is reduced to a single code before
    // the comparison.
    EXPECT_EQ(pmGetOneErrorCode(errno), PM_E_SAME_ADDRESS);
    const uint32_t two = 2;
    // The typed and the raw setter of the store refuse the 2 as well, so the check belongs to the
    // key and not to the policy functions above it.
    EXPECT_LT(dmSetUint32(kKeyFailSafe, two, 0), 0);
    EXPECT_LT(dmSetStruct(kKeyBypass, &two, 4, 3), 0);
}

}  // namespace
}  // namespace pmtest
