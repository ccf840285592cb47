// One writing session at a time, DHCP excepted, and the keys that publish it.
#include <vector>

#include "config/tm/test/tm_fixture.h"

namespace tmtest {
namespace {

class SingleWriter : public TmTest {};

struct Step {
    uint32_t configurator;
    bool opens;
    uint32_t status;
};

struct Row {
    const char* name;
    std::vector<Step> steps;   // opened in order, all ended at the end of the row
    uint32_t publishedStatus;  // after the last step
    uint32_t publishedWriter;
};

TEST_F(SingleWriter, OpeningFollowsTheWritersTable) {
    const Row rows[] = {
        {"a web session opens", {{0x402, true, 0}}, 1, 0x400},
        {"no mode bit means read-write", {{0x400, true, 0}}, 1, 0x400},
        {"telnet beside web is refused",
         {{0x402, true, 0}, {0x202, false, TM_E_WRITER_OPEN}}, 1, 0x400},
        {"read-only beside web opens", {{0x402, true, 0}, {0x204, true, 0}}, 1, 0x400},
        {"DHCP opens beside web", {{0x402, true, 0}, {0x12, true, 0}}, 1, 0x10},
        {"web beside DHCP is refused", {{0x12, true, 0}, {0x402, false, TM_E_WRITER_OPEN}}, 1,
         0x10},
        {"two DHCP sessions", {{0x12, true, 0}, {0x12, true, 0}}, 1, 0x10},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<tmSession_t> open;
        for (const Step& s : r.steps) {
            uint32_t status = 0xffff;
            tmSession_t session = tmOpenSession(s.configurator, &status);
            EXPECT_EQ(session != nullptr, s.opens);
            EXPECT_EQ(status, s.status);
            if (session) open.push_back(session);
        }
        EXPECT_EQ(u32(pellKeyTMSessionStatus), r.publishedStatus);
        EXPECT_EQ(u32(pellKeyTransMgrCurSessionConfigurator), r.publishedWriter);
        for (auto it = open.rbegin(); it != open.rend(); ++it) EXPECT_EQ(tmAbort(*it), TM_OK);
        EXPECT_EQ(u32(pellKeyTMSessionStatus), 0u);
        EXPECT_EQ(u32(pellKeyTransMgrCurSessionConfigurator), 0u);
    }
}

TEST_F(SingleWriter, ADhcpSessionEndingBesideAWriterLeavesTheWriterPublished) {
    tmSession_t web = tmOpenSession(0x402, nullptr);
    tmSession_t dhcp = tmOpenSession(0x12, nullptr);
    ASSERT_TRUE(web && dhcp);
    uint32_t status = 0;
    EXPECT_EQ(tmCommit(dhcp, &status), TM_OK);
    EXPECT_EQ(u32(pellKeyTMSessionStatus), 1u);
    EXPECT_EQ(u32(pellKeyTransMgrCurSessionConfigurator), 0x400u);
    EXPECT_EQ(tmOpenSession(0x202, &status), nullptr);
    EXPECT_EQ(tmAbort(web), TM_OK);
}

TEST_F(SingleWriter, EveryWayOfEndingReleasesTheLock) {
    struct End {
        const char* name;
        void (*end)(tmSession_t);
    };
    const End ends[] = {
        {"commit", [](tmSession_t s) { uint32_t st; tmCommit(s, &st); }},
        {"abort", [](tmSession_t s) { tmAbort(s); }},
        {"refused commit", [](tmSession_t s) {
             g_script.validateResult = -1;
             uint32_t st;
             tmCommit(s, &st);
             g_script.validateResult = 0;
         }},
        {"destroy", [](tmSession_t s) { uint32_t st; tmDestroySession(s, &st); }},
    };
    for (const End& e : ends) {
        SCOPED_TRACE(e.name);
        tmSession_t s = tmOpenSession(0x402, nullptr);
        ASSERT_NE(s, nullptr);
        e.end(s);
        uint32_t status = 0xffff;
        tmSession_t next = tmOpenSession(0x202, &status);
        EXPECT_NE(next, nullptr);
        EXPECT_EQ(status, TM_OK);
        tmAbort(next);
    }
    {
        TmSessionOwner owner(0x402);
        ASSERT_TRUE(owner);
    }
    TmSessionOwner again(0x202);
    EXPECT_TRUE(again);
}

TEST_F(SingleWriter, OpenAndCommitEventsReachTheManagers) {
    tmSession_t s = tmOpenSession(0x1002, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(g_script.opens, 1);
    uint32_t status = 0;
    tmCommit(s, &status);
    EXPECT_EQ(g_script.commits, 1);
    tmSession_t ro = tmOpenSession(0x1004, nullptr);
    EXPECT_EQ(g_script.opens, 2);   // read-only sessions are announced too
    tmAbort(ro);
}

TEST_F(SingleWriter, ConfiguratorAndModeOfAValue) {
    EXPECT_EQ(tmGetConfigurator(0x40000402u), 0x400u);
    EXPECT_EQ(tmGetConfiguratorMode(0x40000406u), 0x6u);
    EXPECT_EQ(tmGetConfigurator(0x12u), 0x10u);
}

}  // namespace
}  // namespace tmtest
