// One data manager, transaction manager and policy for the whole test program, and a reset
// of every policy table to its start-up contents before each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "netif/netif.h"
#include "netif/policy/pm_private.h"
#include "tests/support/test_host.h"

namespace pmtest {

using namespace pm;

// Gives every policy test the same starting point. boot starts the shared managers once per
// program, in the order host, data manager, transaction manager, policy keys, and resetPolicy then
// rewrites the tables before each test, so it depends on those keys. PolicyTest runs both in SetUp
// and holds the session through which its read helpers see uncommitted edits. The static builders
// return plain records and store nothing.
inline void boot() {
    // The initialiser runs on the first call only, and its result is kept, so a failed start is
    // reported by every test and not retried.
    static bool done = [] {
        testsupport::TestHost::get();
        dmInit(0, DM_IMAGE_MAIN);
        brantle_tmInit();
        return pmCreateDmKeys() == 0;
    }();
    ASSERT_TRUE(done);
}

// Writes straight to the stored tables, without a session, so nothing has to be committed before a
// test begins.
inline void resetPolicy() {
    for (int i = 0; i < kRegisteredServices; ++i) setService(kKeyRegistered, i, pmService_t{});
    for (int i = 0; i < kPolicyServices; ++i) setService(kKeyPolicyServices, i, pmService_t{});
    for (int i = 0; i < kUserServiceTemplates; ++i)
        ASSERT_EQ(setRecord(nullptr, kKeyUserServiceTemplates, i, freeServiceTemplate()), 0);
    for (int i = 0; i < kUserAddressTemplates; ++i)
        ASSERT_EQ(setRecord(nullptr, kKeyUserAddressTemplates, i, freeIdTemplate()), 0);
    // Slots 0 and 1 get the default rules with priorities 1 and 2 and action 4, and the others
    // become free. Many expected values in the tests, such as 2 rules in use, rest on this.
    for (int i = 0; i < kUserRules; ++i)
        ASSERT_EQ(setRecord(nullptr, kKeyUserRules, i,
                            i < 2 ? defaultRule(uint32_t(i + 1), 4) : freeRule()),
                  0);
}

// A derived fixture that overrides SetUp has to call this one first, or it works on the tables as
// the previous test left them.
class PolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        boot();
        resetPolicy();
    }
    // A read-write session of the web configurator, aborted at the end of the test.
    TmSessionOwner session{TM_CFG_WEB | TM_MODE_READ_WRITE};

    // The third argument of pmSetSimpleService is the direction, 0 for a server and 1 for a
    // client. The port is passed twice because a range of one port has equal ends; protocol 6 is
    // TCP and 17 is UDP.
    static pmService_t server(const char* name, int port, int flags = 0, int protocol = 6) {
        pmService_t s{};
        pmSetSimpleService(&s, name, 0, port, port, protocol, 4, flags);
        return s;
    }
    static pmService_t client(const char* name, int port, int flags = 0, int protocol = 6) {
        pmService_t s{};
        pmSetSimpleService(&s, name, 1, port, port, protocol, 4, flags);
        return s;
    }
    // end: the range end or prefix of both identifiers.
    static pmIdTemplate_t idTemplate(const char* name, uint32_t kind, const char* local,
                                     const char* remote, const char* end = "0") {
        pmIdTemplate_t t{};
        t.kind = PM_KIND_USER;
        std::snprintf(t.name, sizeof t.name, "%s", name);
        t.local.kind = t.remote.kind = kind;
        std::snprintf(t.local.start, sizeof t.local.start, "%s", local);
        std::snprintf(t.remote.start, sizeof t.remote.start, "%s", remote);
        std::snprintf(t.local.end, sizeof t.local.end, "%s", end);
        std::snprintf(t.remote.end, sizeof t.remote.end, "%s", end);
        return t;
    }
    static pmServiceTemplate_t serviceTemplate(const char* name) {
        pmServiceTemplate_t t = freeServiceTemplate();
        t.type = PM_KIND_USER;
        std::snprintf(t.name, sizeof t.name, "%s", name);
        return t;
    }
    // The parameters idTemplate and serviceTemplate are table indices and hide the builder
    // functions of the same names inside this body.
    static pmRule_t userRule(int priority, int idTemplate, int serviceTemplate, int action = 2) {
        pmRule_t r = freeRule();
        r.kind = PM_KIND_USER;
        r.action = action;
        r.priority = uint32_t(priority);
        r.idTemplate = idTemplate;
        r.serviceTemplate = serviceTemplate;
        return r;
    }
    // T has to be the record type stored under key. If the read fails, the test is marked as
    // failed and a zeroed record is returned.
    template <typename T>
    T read(uint32_t key, int index) {
        T t{};
        EXPECT_EQ(getRecord(session.get(), key, index, &t), 0);
        return t;
    }
    // Services have their own encoded form in the tables, so they are read with getService and not
    // with getRecord.
    pmService_t readService(uint32_t key, int index) {
        pmService_t s{};
        EXPECT_EQ(getService(session.get(), key, index, &s), 0);
        return s;
    }
    // Counts used entries wherever they are, so gaps left by deleted services do not matter.
    static int count(const pmServiceTemplate_t& t) {
        int n = 0;
        for (int32_t i : t.services) n += i != kEmptyIndex;
        return n;
    }
    // Check that index is valid before the call: kEmptyIndex would match any unused entry.
    static bool lists(const pmServiceTemplate_t& t, int index) {
        for (int32_t i : t.services)
            if (i == index) return true;
        return false;
    }
};

}  // namespace pmtest
