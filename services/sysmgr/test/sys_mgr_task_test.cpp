// The system manager's task end to end over the data manager and "/dev/nm": managers in
// threads of their own receive commands on their keys and answer on the response key, or
// never answer; a reconfiguration's session goes with the stop phases only.
#include <cstring>

#include "config/dm/dm.h"
#include "host/kernel/host_internal.h"
#include "services/sysmgr/sysmgr.h"
#include "services/sysmgr/test/sysmgr_fixture.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/shutdown_keys.h"
#include "config/keys/tm_keys.h"

namespace sysmgrtest {
namespace {

constexpr uint32_t kAnsweringKey = DM_TYPE_STRUCT | 0x007c0001;
constexpr uint32_t kSilentKey = DM_TYPE_STRUCT | 0x007c0002;
constexpr uint32_t kTimeScale = 30;   // the 30-s answer time-out becomes one second

std::mutex g_lock;
std::vector<std::string> g_seen;      // "key:command" in the order managers saw them

void note(std::string line) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_seen.push_back(std::move(line));
}

void clearSeen() {
    std::lock_guard<std::mutex> lk(g_lock);
    g_seen.clear();
}

std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lk(g_lock);
    return g_seen;
}

// A manager thread: records each command written to its key and, when it answers, writes
// the answer {command + 1, key} to the response key.
Subscriber manager(uint32_t key, const char* name, bool answers) {
    return Subscriber({key}, [key, name, answers](uint32_t, uint32_t) {
        uint32_t command[4] = {};
        if (dmGetStruct(key, command, sizeof command, 0) < 0) return;
        note(std::string(name) + ":" + std::to_string(command[0]) + "/" +
             std::to_string(command[1]) + "/" + std::to_string(command[2]));
        if (!answers) return;
        uint32_t answer[2] = {command[0] + 1, key};
        dmSetStruct(SYSMGR_KEY_RESPONSE, answer, sizeof answer, 0);
    });
}

constexpr uint32_t kIpv4State = cKeyBrTCPState;
uint8_t g_answering[16], g_silent[16];
uint32_t g_session = 0, g_ipv4 = 0;

class SysMgrTask : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        boot();
        host::KernelOptions k;
        k.console_to_stdout = false;
        k.time_scale = kTimeScale;
        host::kernelInit(k);
        ASSERT_EQ(dmCreateStruct(kAnsweringKey, dmGetDefault, dmSetDefault, nullptr, g_answering,
                                 16, g_answering, 1), 0);
        ASSERT_EQ(dmCreateStruct(kSilentKey, dmGetDefault, dmSetDefault, nullptr, g_silent, 16,
                                 g_silent, 1), 0);
        ASSERT_EQ(dmCreateUint32(kIpv4State, dmGetDefault, dmSetDefault, nullptr, 0, &g_ipv4, 1),
                  0);
        ASSERT_EQ(dmCreateUint32(pellKeyTransMgrReConfigSession, dmGetDefault, dmSetDefault,
                                 nullptr, 0, &g_session, 1), 0);
        ASSERT_EQ(brantleSysMgrInit(), 0);
        ASSERT_EQ(brantleSysMgrActv(), 0);
    }
    void SetUp() override { clearSeen(); }
};

uint32_t acks() {
    uint32_t v = 0;
    dmGetUint32(SHUTDOWN_KEY_APPS_ACK, &v, 0);
    return v;
}

TEST_F(SysMgrTask, CommandsInOrderPastASilentManager) {
    uint32_t responseKey = 0;
    ASSERT_EQ(sysMgrRegisterConfigManager(kAnsweringKey, 0, 0, &responseKey), 0);
    EXPECT_EQ(responseKey, uint32_t(SYSMGR_KEY_RESPONSE));
    ASSERT_EQ(sysMgrRegisterConfigManager(kSilentKey, 2, 0, &responseKey), 0);
    Subscriber answering = manager(kAnsweringKey, "A", true);
    Subscriber silent = manager(kSilentKey, "S", false);

    uint32_t before = acks();
    ASSERT_GE(dmSetUint32(SHUTDOWN_KEY_APPS, 1, 0), 1);
    ASSERT_TRUE(eventually([&] { return acks() == before + 1; }, 15000));
    // Kind 0 is only started; the silent kind-2 manager is passed after each time-out.
    EXPECT_EQ(seen(),
              (std::vector<std::string>{"S:10/0/0", "S:20/0/0", "A:30/0/0", "S:30/0/0"}));

    clearSeen();
    ASSERT_GE(dmSetUint32(kIpv4State, 1, 0), 1);
    ASSERT_TRUE(eventually([] { return seen().size() == 4; }, 15000));
    EXPECT_EQ(seen(),
              (std::vector<std::string>{"S:10/2/0", "S:20/2/0", "A:30/2/0", "S:30/2/0"}));

    clearSeen();
    ASSERT_GE(dmSetUint32(pellKeyTransMgrReConfigSession, 77, 0), 1);
    // 77 names no session of the transaction manager: it is handed on in the stop phases and
    // dropped before the start phase, as a saved one would be.
    ASSERT_TRUE(eventually([] { return seen().size() == 4; }, 15000));
    EXPECT_EQ(seen(),
              (std::vector<std::string>{"S:10/0/77", "S:20/0/77", "A:30/0/0", "S:30/0/0"}));
    dmSetUint32(SHUTDOWN_KEY_APPS, 0, 0);

    // Two of four places are taken.
    EXPECT_EQ(sysMgrRegisterConfigManager(DM_TYPE_STRUCT | 0x007c0010, 6, 0, &responseKey),
              SYSMGR_REFUSED);
    EXPECT_EQ(sysMgrRegisterConfigManager(DM_TYPE_STRUCT | 0x007c0011, 1, 0, &responseKey), 0);
    EXPECT_EQ(sysMgrRegisterConfigManager(DM_TYPE_STRUCT | 0x007c0012, 1, 0, &responseKey), 0);
    EXPECT_EQ(sysMgrRegisterConfigManager(DM_TYPE_STRUCT | 0x007c0013, 1, 0, &responseKey),
              SYSMGR_REFUSED);
}

}  // namespace
}  // namespace sysmgrtest
