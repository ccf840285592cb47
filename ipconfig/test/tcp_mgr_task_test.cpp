// The configuration task with the real system manager: a manual reconfiguration runs the
// state protocol with the registered applications, and a silent one does not stall it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tcp_mgr_private.h"
#include "ipconfig/params/tcp_params.h"
#include "platform/io/io.h"
#include "services/sysmgr/sysmgr.h"
#include "stack/select/select.h"
#include "tests/support/test_host.h"
#include "config/keys/ipconfig_keys.h"
#include "tests/support/eventually.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kP9100 = 0x800, kSilent = 0x900;

uint32_t g_ifState = 3, g_ipv4 = 1, g_stackIpv4 = 1, g_unit = 0, g_toggle = 0;
char g_device[21] = "zkmac";
uint8_t g_warn4[WARN_RECORD_BYTES], g_warn6[WARN_RECORD_BYTES];

bool eventually(const std::function<bool()>& done, int limitMs) {
    return zjtest::eventually(done, std::chrono::milliseconds(limitMs), std::chrono::milliseconds(10));
}

uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return tcpmgr::networkOrder(uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d);
}

// An application of the state protocol in a thread of its own: it registers, records every
// state it sees and acknowledges it unless told to stay silent.
class App {
public:
    App(uint32_t id, bool acknowledges) : id_(id), acks_(acknowledges), thread_([this] { run(); }) {
        EXPECT_TRUE(eventually([this] { return ready_.load(); }, 5000));
        dmSetUint32(cKeyTcpAppRegistration, id_ | 1, 0);
    }
    ~App() {
        dmSetUint32(cKeyTcpAppRegistration, id_, 0);
        running_ = false;
        thread_.join();
    }
    std::vector<uint32_t> states() {
        std::lock_guard<std::mutex> lk(mutex_);
        return seen_;
    }

private:
    void run() {
        int fd = vx::open("/dev/nm", 0, 0);
        nmAddFilter(fd, pellKeyTcpConfigTCPIPState);
        ready_ = true;
        while (running_ && fd >= 0) {
            vx::fd_set r;
            vx::fdZero(&r);
            vx::fdSet(fd, &r);
            vx::timeval tv{0, 50000};
            if (vx::select(fd + 1, &r, nullptr, nullptr, &tv) != 1) continue;
            tNotification n;
            if (vx::read(fd, &n, sizeof n) != int(sizeof n)) continue;
            {
                std::lock_guard<std::mutex> lk(mutex_);
                seen_.push_back(n.value);
            }
            if (acks_) dmSetUint32(cKeyTcpAppAck, id_, 0);
        }
        if (fd >= 0) vx::close(fd);
    }
    uint32_t id_;
    bool acks_;
    std::atomic<bool> running_{true}, ready_{false};
    std::mutex mutex_;
    std::vector<uint32_t> seen_;
    std::thread thread_;
};

class TcpMgrTask : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool booted = [] {
            testsupport::TestHost::get();
            vxwInit();
            if (nmInit() != 0 || dmInit(0, DM_IMAGE_MAIN) != 0) return false;
            dmCreateStruct(cKeyStatusWarningsIPv4, dmGetDefault, dmSetDefault, nullptr, g_warn4,
                           sizeof g_warn4, g_warn4, 1);
            dmCreateStruct(cKeyStatusWarningsIPv6, dmGetDefault, dmSetDefault, nullptr, g_warn6,
                           sizeof g_warn6, g_warn6, 1);
            dmCreateUint32(0x084b0006, dmGetDefault, dmSetDefault, nullptr, 3, &g_ifState, 1);
            dmCreateUint32(0x084b0007, dmGetDefault, dmSetDefault, nullptr, 0, &g_toggle, 1);
            dmCreateUint32(0x08090003, dmGetDefault, dmSetDefault, nullptr, 1, &g_ipv4, 1);
            dmCreateUint32(0x0809000b, dmGetDefault, dmSetDefault, nullptr, 1, &g_stackIpv4, 1);
            dmCreateString(0x180c0002, dmGetDefault, dmSetDefault, nullptr, "zkmac",
                           sizeof g_device, g_device, 1);
            dmCreateUint32(0x080c0003, dmGetDefault, dmSetDefault, nullptr, 0, &g_unit, 1);
            brantle_tmInit();
            brantle_dataobjattrlibinit();
            if (brantleSysMgrInit() != 0 || brantleSysMgrActv() != 0) return false;
            if (brantle_tcpMgrInit() != 0 || brantle_tcpMgrActv() != 0) return false;
            return true;
        }();
        ASSERT_TRUE(booted);
        // The manager's task registers with the transaction manager before it serves: a
        // session committed earlier is not the manager's to hand off.
        ASSERT_TRUE(eventually([] { return tcpMgrServing() != 0; }, 20000));
    }

    // A manual change of the address, as a telnet or web user makes it.
    static void setAddress(uint32_t address) {
        TmSessionOwner s(TM_CFG_TELNET | TM_MODE_READ_WRITE);
        ASSERT_TRUE(s);
        uint32_t a = address, m = ip(255, 255, 255, 0);
        ASSERT_EQ(tmSetValue(s.get(), pellKeyTcpConfigIP, &a, 4, 0, 0), TM_OK);
        ASSERT_EQ(tmSetValue(s.get(), cKeyTcpSubnetMask, &m, 4, 0, 0), TM_OK);
        uint32_t st = 0;
        ASSERT_EQ(s.commit(&st), TM_OK);
        EXPECT_EQ(st, TM_HANDED_OFF);
    }

    static uint32_t address() {
        uint32_t a = 0;
        dmGetIpAddr(pellKeyTcpConfigIP, &a, 0);
        return a;
    }
    static uint32_t state() { return dmGetUint32D(pellKeyTcpConfigTCPIPState, 9, 0); }
};

TEST_F(TcpMgrTask, ManualAddressRunsTheStateProtocol) {
    App app(kP9100, true);
    setAddress(ip(192, 0, 2, 50));
    ASSERT_TRUE(eventually([] { return address() == ip(192, 0, 2, 50) && state() == 1; }, 20000));
    EXPECT_EQ(dmGetUint32D(cKeyTcpConfiguredBy, 0, 0), TCP_METHOD_MANUAL);
    EXPECT_EQ(dmGetUint32D(cKeyTcpMethod, 0, 0), TCP_METHOD_MANUAL);
    EXPECT_EQ(dmGetUint32D(cKeyTcpFirstConfig, 9, 0), 0u);
    ASSERT_TRUE(eventually([&] { return !app.states().empty(); }, 5000));
    // A later change takes the state through 0 and back to 1.
    setAddress(ip(192, 0, 2, 51));
    ASSERT_TRUE(eventually([] { return address() == ip(192, 0, 2, 51) && state() == 1; }, 20000));
    ASSERT_TRUE(eventually(
        [&] {
            const std::vector<uint32_t> s = app.states();
            return s.size() >= 2 && s[s.size() - 2] == 0 && s.back() == 1;
        },
        5000));
}

TEST_F(TcpMgrTask, SilentApplicationDoesNotStallReconfiguration) {
    App talker(kP9100, true);
    App silent(kSilent, false);
    const auto start = Clock::now();
    setAddress(ip(192, 0, 2, 60));
    // Without a bound the system manager would give up on each phase after 30 s.
    ASSERT_TRUE(eventually([] { return address() == ip(192, 0, 2, 60) && state() == 1; }, 25000));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    // The card takes the next change as well.
    setAddress(ip(192, 0, 2, 61));
    ASSERT_TRUE(eventually([] { return address() == ip(192, 0, 2, 61) && state() == 1; }, 25000));
}

}  // namespace
