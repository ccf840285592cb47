// Notification filters (RFC 3413 section 6): which notifications the filter of a target's
// parameters lets through.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engines/snmp/snmp_v3_private.h"

namespace {

struct Family {
    const char* subtree;
    std::vector<uint8_t> mask;
    int type;
};

void installFilter(const char* profile, const Family& f) {
    SNMP_V3_NFILTER_T row{};
    row.profile_len = static_cast<int>(std::strlen(profile));
    std::memcpy(row.profile, profile, static_cast<size_t>(row.profile_len));
    ASSERT_EQ(string_to_oid(f.subtree, &row.subtree), 0);
    if (!f.mask.empty()) std::memcpy(row.mask, f.mask.data(), f.mask.size());
    row.mask_len = static_cast<int>(f.mask.size());
    row.type = f.type;
    row.storage = ST_VOLATILE;
    row.status = RS_ACTIVE;
    ASSERT_EQ(SNMP_Notify_Filter_Install(&row), 0);
}

// sysUpTime.0, snmpTrapOID.0 = trapOid, then one INTEGER object per name.
struct Notification {
    VBL_S vbl{};
    Notification(const char* trapOid, std::vector<const char*> objects) {
        VBList_Allocate(&vbl, 2 + static_cast<int>(objects.size()));
        OBJ_ID up, name, value;
        string_to_oid("1.3.6.1.2.1.1.3.0", &up);
        string_to_oid("1.3.6.1.6.3.1.1.4.1.0", &name);
        string_to_oid(trapOid, &value);
        VBL_Bind_Unsigned_Integer(&vbl, 0, &up, VT_TIMETICKS, 5);
        VBL_Bind_Object_ID(&vbl, 1, &name, &value);
        for (size_t i = 0; i < objects.size(); ++i) {
            OBJ_ID o;
            string_to_oid(objects[i], &o);
            VBL_Bind_Integer(&vbl, 2 + static_cast<int>(i), &o, 1);
        }
    }
    ~Notification() { VBList_Free(&vbl); }
};

TEST(NotifyFilter, TheProfileOfTheParametersDecides) {
    const auto* params = reinterpret_cast<const uint8_t*>("p1");
    const char* kAlert = "1.3.6.1.2.1.43.18.2.0.1";
    const char* kEvent = "1.3.6.1.4.1.9.2.4.3.0.3";
    const char* kAlertCode = "1.3.6.1.2.1.43.18.1.1.7.1.5";
    struct Case {
        const char* what;
        std::vector<Family> filter;  // none: the parameters have no profile
        bool profile;
        const char* trapOid;
        std::vector<const char*> objects;
        bool passes;
    } cases[] = {
        {"no profile", {}, false, kEvent, {}, true},
        {"a profile with an empty filter holds nothing", {}, true, kEvent, {}, false},
        {"included subtree", {{"1.3.6.1", {}, 1}}, true, kAlert, {kAlertCode}, true},
        {"the more specific excluded family wins", {{"1.3.6.1", {}, 1}, {"1.3.6.1.4.1.9.2.4.3.0.3", {}, 2}}, true,
         kEvent, {}, false},
        {"its sibling still passes", {{"1.3.6.1", {}, 1}, {"1.3.6.1.4.1.9.2.4.3.0.3", {}, 2}}, true,
         "1.3.6.1.4.1.9.2.4.3.0.2", {}, true},
        {"an object outside the filter stops it", {{"1.3.6.1.2.1.43.18.2", {}, 1}}, true, kAlert, {kAlertCode},
         false},
        {"sysUpTime.0 and snmpTrapOID.0 are not filtered", {{"1.3.6.1.2.1.43.18", {}, 1}}, true, kAlert,
         {kAlertCode}, true},
        // Mask FF DF: the eleventh arc (the column) is a wild card.
        {"a masked arc matches any value", {{"1.3.6.1.2.1.43.18.1.1.2.1", {0xFF, 0xDF}, 1},
                                            {"1.3.6.1.2.1.43.18.2", {}, 1}},
         true, kAlert, {kAlertCode}, true},
        {"unmasked arcs still must match", {{"1.3.6.1.2.1.43.18.1.1.2.2", {0xFF, 0xDF}, 1},
                                            {"1.3.6.1.2.1.43.18.2", {}, 1}},
         true, kAlert, {kAlertCode}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SNMP_V3_Tables_Clear();
        if (c.profile) {
            SNMP_V3_NPROFILE_T p{};
            std::memcpy(p.name, params, 2);
            p.name_len = 2;
            std::memcpy(p.profile, "f1", 2);
            p.profile_len = 2;
            p.storage = ST_VOLATILE;
            p.status = RS_ACTIVE;
            ASSERT_EQ(SNMP_Notify_Profile_Install(&p), 0);
        }
        for (const auto& f : c.filter) installFilter("f1", f);
        // Another profile's families never count.
        installFilter("f2", {"1.3.6.1", {}, 1});
        Notification n(c.trapOid, c.objects);
        EXPECT_EQ(SNMP_Notify_Filter_Passes(params, 2, &n.vbl), c.passes);
    }
    SNMP_V3_Tables_Clear();
}

}  // namespace
