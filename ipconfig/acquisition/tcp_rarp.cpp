// RARP: requests through "/dev/rarp" at a growing interval (a timer task), and a reader task
// that commits the first reply in a RARP session.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/acquisition/tcp_acquisition.h"
#include "ipconfig/tcp_mgr_private.h"
#include "ipconfig/params/tcp_params.h"
#include "platform/io/io.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "services/zk/zk.h"
#include "stack/select/select.h"
#include "config/keys/ipconfig_keys.h"

namespace {

constexpr uint32_t kWarnAddressRefused = 0x42, kWarnServerRefused = 0x46, kWarnNoMethod = 0x41;
constexpr uint32_t kGrowLimit = 201, kCeiling = 300, kStepUnconfigured = 30;

struct Rarp {
    std::mutex startStop;
    std::atomic<bool> inProgress{false};
    char ifName[16] = {};
    int fd = -1;
    SEM_ID sem = nullptr;   // given to end the timer task's wait early
    uint32_t value = 1;
    uint32_t method = TCP_METHOD_NONE;
    uint32_t firstSeconds = 0;
};
Rarp g_r;

bool unconfigured(uint32_t method) { return method == TCP_METHOD_NONE || method == TCP_METHOD_DEFAULT; }

int waitTicks(uint32_t seconds, int extra) {
    const uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
    const uint64_t t = uint64_t(seconds) * uint32_t(sysClkRateGet()) / scale + uint32_t(extra);
    return int(t ? t : 1);
}

void timerTask(void*) {
    int wait = waitTicks(g_r.firstSeconds, 0);
    while (g_r.inProgress.load()) {
        semTake(g_r.sem, wait);
        if (!g_r.inProgress.load()) break;
        if (dmGetUint32D(cKeyTcpRarpEnable, 0, 0) == 0) {
            tcpRevarpStop();
            break;
        }
        vx::write(g_r.fd, g_r.ifName, std::strlen(g_r.ifName));
        g_r.value = tcpRevarpNextValue(g_r.value, g_r.method) + uint32_t(std::rand() & 1);
        wait = waitTicks(g_r.value, (std::rand() % 100) & 7);
    }
}

void commit(uint32_t address, uint32_t server) {
    TmSessionOwner s(TM_CFG_RARP | TM_MODE_READ_WRITE);
    if (!s) return;
    if (tmSetValue(s.get(), pellKeyTcpConfigIP, &address, 4, 0, 0) != TM_OK) {
        statusWarnX(cKeyStatusWarningsIPv4, kWarnAddressRefused, 0, tcpmgr::dottedText(address).c_str());
        return;
    }
    if (tmSetValue(s.get(), cKeyTcpConfigServer, &server, 4, 0, 0) != TM_OK) {
        statusWarnX(cKeyStatusWarningsIPv4, kWarnServerRefused, 0, tcpmgr::dottedText(server).c_str());
        return;
    }
    uint32_t status = 0;
    if (s.commit(&status) != TM_OK) tcpMgrLog("tcpMgr: the RARP address was not committed");
}

void readerTask(void*) {
    const int fd = g_r.fd;
    uint32_t reply[2] = {};
    bool got = false;
    while (g_r.inProgress.load() && !got) {
        vx::fd_set r{};
        vx::fdSet(fd, &r);
        vx::timeval t{1, 0};
        const int ready = vx::select(fd + 1, &r, nullptr, nullptr, &t);
        if (ready < 0) break;
        got = ready > 0 && vx::read(fd, reinterpret_cast<char*>(reply), sizeof reply) == int(sizeof reply);
    }
    const bool running = g_r.inProgress.load();
    tcpRevarpStop();
    vx::close(fd);
    if (got && running) commit(reply[0], reply[1]);
}

}  // namespace

uint32_t tcpRevarpNextValue(uint32_t value, uint32_t method) {
    if (value >= kGrowLimit) return kCeiling;
    return unconfigured(method) ? value + kStepUnconfigured : value * 2;
}

extern "C" {

int tcpRevarpStart(void) {
    std::lock_guard<std::mutex> lk(g_r.startStop);
    if (dmGetUint32D(cKeyTcpRarpEnable, 0, 0) == 0 || g_r.inProgress.load()) return -1;
    uint32_t method = 0;
    if (dmGetUint32(cKeyTcpMethod, &method, 0) < 0) {
        statusWarn(cKeyStatusWarningsIPv4, kWarnNoMethod, 0);
        return -1;
    }
    if (tcpGetFpDev(g_r.ifName) != 0) return -1;
    if (!g_r.sem) g_r.sem = semBCreate(0, 0);
    // A reader that is ending still holds the device for up to a second.
    int fd = vx::open("/dev/rarp", 2, 0);
    for (int i = 0; fd < 0 && i < 3; ++i) {
        tcpDelayMs(500, false);
        fd = vx::open("/dev/rarp", 2, 0);
    }
    if (fd < 0 || !g_r.sem) return -1;
    g_r.fd = fd;
    g_r.method = method;
    g_r.value = unconfigured(method) ? 30 : 1;
    g_r.firstSeconds = unconfigured(method) ? 30 : method == TCP_METHOD_RARP ? 2 : 600;
    g_r.inProgress = true;
    int id = 0;
    if (zkOSThreadCreate(&id, "tRarpCfg", 70, 8192, timerTask, nullptr) != ZK_ST_OK ||
        zkOSThreadCreate(&id, "tRarpRd", 70, 8192, readerTask, nullptr) != ZK_ST_OK) {
        g_r.inProgress = false;
        semGive(g_r.sem);
        return -1;
    }
    return 0;
}

int tcpRevarpStop(void) {
    g_r.inProgress = false;
    if (g_r.sem) semGive(g_r.sem);
    return 0;
}

int tcpRevarpInProgress(void) { return g_r.inProgress.load() ? 1 : 0; }

}  // extern "C"
