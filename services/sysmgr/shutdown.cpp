// The two-stage shutdown handshake: a request key that subscribers see on "/dev/nm" and an
// acknowledgement count they raise, waited for with a time limit.
#include <cerrno>

#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "services/sysmgr/sys_mgr_private.h"
#include "services/sysmgr/sysmgr.h"
#include "stack/select/select.h"

void (*pBpShutdown)(int kind) = nullptr;

namespace {

constexpr uint32_t kLogAppsOpen = 0x2F010086;
constexpr uint32_t kLogAppsFilter = 0x2F01008A;
constexpr uint32_t kLogServicesOpen = 0x2F0100F0;
constexpr uint32_t kLogServicesFilter = 0x2F0100F4;

uint32_t g_shutdownApps = 0;
uint32_t g_shutdownAppsAck = 0;
uint32_t g_shutdownServices = 0;
uint32_t g_shutdownServicesAck = 0;
bool g_stagesReady = false;   // the stage keys exist

struct Stage {
    uint32_t requestKey;
    uint32_t ackKey;
    int seconds;
    uint32_t logOpen;
    uint32_t logFilter;
};

// Closes the notification descriptor at the end of a stage.
struct NmFd {
    int fd = vx::open("/dev/nm", 0, 0);
    ~NmFd() {
        if (fd >= 0) vx::close(fd);
    }
};

// Sets the request key and waits until as many acknowledgements came as subscribers were
// told, or the stage's time ran out.
int runStage(const Stage& s) {
    NmFd nm;
    if (nm.fd < 0) {
        sysmgr::log(s.logOpen, "cannot open /dev/nm");
        return -1;
    }
    if (vx::ioctl(nm.fd, NM_IOCTL_ADD_FILTER, s.ackKey) < 0) {
        sysmgr::log(s.logFilter, "cannot subscribe to the acknowledgements");
        return -1;
    }
    uint32_t rate = uint32_t(sysClkRateGet());
    uint32_t start = tickGet();
    uint32_t limit = uint32_t(s.seconds) * rate;
    int told = dmSetUint32(s.requestKey, 1, 0);
    int acknowledged = 0;
    while (acknowledged < told) {
        uint32_t waited = tickGet() - start;
        if (waited >= limit) break;
        uint32_t left = limit - waited;
        vx::fd_set r;
        vx::fdZero(&r);
        vx::fdSet(nm.fd, &r);
        vx::timeval tv{long(left / rate), long((left % rate) * (1000000 / rate))};
        int n = vx::select(nm.fd + 1, &r, nullptr, nullptr, &tv);
        if (n < 0) return -1;
        if (n == 0) break;
        tNotification record;
        if (vx::read(nm.fd, &record, sizeof record) != int(sizeof record)) return -1;
        if (record.key == s.ackKey) ++acknowledged;
    }
    return 0;
}

// The card's own part of every shutdown: the services stage, then the changes still waiting
// for the persistence task go to flash.
int shutdownCard() {
    int result = 0;
    if (__atomic_load_n(&g_stagesReady, __ATOMIC_ACQUIRE))
        result = runStage({SHUTDOWN_KEY_SERVICES, SHUTDOWN_KEY_SERVICES_ACK,
                           SHUTDOWN_SERVICES_SECONDS, kLogServicesOpen, kLogServicesFilter});
    dmFileOpsShutdown();
    return result;
}

// A stop or reset of the host runs the card's shutdown first, at any point of start-up.
[[maybe_unused]] const bool g_hostShutdownSet = (pHostShutdown = shutdownCard, true);

}  // namespace

extern "C" int shutdownInit(void) {
    struct Key {
        uint32_t key;
        uint32_t* storage;
    } keys[] = {{SHUTDOWN_KEY_APPS, &g_shutdownApps},
                {SHUTDOWN_KEY_APPS_ACK, &g_shutdownAppsAck},
                {SHUTDOWN_KEY_SERVICES, &g_shutdownServices},
                {SHUTDOWN_KEY_SERVICES_ACK, &g_shutdownServicesAck}};
    int result = 0;
    for (const Key& k : keys) {
        if (dmCreateUint32(k.key, dmGetDefault, dmSetDefault, nullptr, 0, k.storage, 1) < 0 &&
            errno != S_dm_KEY_EXISTS)
            result = -1;
    }
    __atomic_store_n(&g_stagesReady, true, __ATOMIC_RELEASE);
    return result;
}

extern "C" int shutdownApps(void) {
    wakeUpPrinter();
    return runStage({SHUTDOWN_KEY_APPS, SHUTDOWN_KEY_APPS_ACK, SHUTDOWN_APPS_SECONDS,
                     kLogAppsOpen, kLogAppsFilter});
}

extern "C" int shutdownServices(int reason) {
    int result = shutdownCard();
    kkprintf("sysBspShutdown() not present! shutdown needs it! shutdown\n");
    // The printer restarts a card whose link went down; without a link the host does.
    if (pBpShutdown) pBpShutdown(reason);
    ezjCardRestart();
    return result;
}

extern "C" int shutdownAll(void) {
    int apps = shutdownApps();
    int services = shutdownServices(SHUTDOWN_REASON_RESTART);
    return apps < 0 || services < 0 ? -1 : 0;
}
