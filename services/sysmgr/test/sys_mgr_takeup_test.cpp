// A reconfiguration session that a configuration manager hands off before the system
// manager's task listens (the managers start first) is still served, once.
#include <cstring>

#include "config/dm/dm.h"
#include "host/kernel/host_internal.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/sysmgr/sysmgr.h"
#include "services/sysmgr/test/sysmgr_fixture.h"
#include "config/keys/tm_keys.h"

namespace sysmgrtest {
namespace {

constexpr uint32_t kManagerKey = DM_TYPE_STRUCT | 0x007c0021;
constexpr uint32_t kStopStartKind = 2;   // takes every phase
constexpr uint32_t kEarlySession = 91;

std::mutex g_lock;
std::vector<std::string> g_seen;
uint8_t g_command[16];
uint32_t g_session = 0;

std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_seen;
}

TEST(SysMgrTakeUp, ASessionHandedOffBeforeTheTaskListensIsServedOnce) {
    boot();
    host::KernelOptions k;
    k.console_to_stdout = false;
    host::kernelInit(k);
    ASSERT_EQ(dmCreateStruct(kManagerKey, dmGetDefault, dmSetDefault, nullptr, g_command, 16,
                             g_command, 1), 0);
    ASSERT_EQ(dmCreateUint32(pellKeyTransMgrReConfigSession, dmGetDefault, dmSetDefault, nullptr,
                             0, &g_session, 1), 0);
    ASSERT_EQ(brantleSysMgrInit(), 0);
    uint32_t responseKey = 0;
    ASSERT_EQ(sysMgrRegisterConfigManager(kManagerKey, kStopStartKind, 0, &responseKey), 0);
    Subscriber manager({kManagerKey}, [](uint32_t, uint32_t) {
        uint32_t command[4] = {};
        if (dmGetStruct(kManagerKey, command, sizeof command, 0) < 0) return;
        {
            std::lock_guard<std::mutex> lk(g_lock);
            g_seen.push_back(std::to_string(command[0]) + "/" + std::to_string(command[2]));
        }
        uint32_t answer[2] = {command[0] + 1, kManagerKey};
        dmSetStruct(SYSMGR_KEY_RESPONSE, answer, sizeof answer, 0);
    });

    // The hand-off, as the transaction manager makes it, with nobody listening yet.
    ASSERT_GE(dmSetUint32(pellKeyTransMgrReConfigSession, kEarlySession, 0), 0);
    ASSERT_EQ(brantleSysMgrActv(), 0);
    ASSERT_TRUE(eventually([] { return seen().size() >= 3; }, 15000));
    // The session goes with the stop phases; it names no session of the transaction
    // manager here, so the start phase goes without it.
    EXPECT_EQ(seen(), (std::vector<std::string>{"10/91", "20/91", "30/0"}));
    taskDelay(sysClkRateGet() / 2);
    EXPECT_EQ(seen().size(), 3u);
}

}  // namespace
}  // namespace sysmgrtest
