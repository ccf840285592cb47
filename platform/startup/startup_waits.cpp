// The start-up waits on data-manager keys, watched through "/dev/nm".
#include <cerrno>

#include "config/dm/dm.h"
#include "config/lm/lm.h"
#include "config/nm/nm.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "platform/startup/startup.h"

namespace {

constexpr uint32_t kLogBpOpen = 0x3B010414;
constexpr uint32_t kLogBpRead = 0x3B010426;
constexpr uint32_t kLogIpOpen = 0x3B0103DE;
constexpr uint32_t kLogIpRead = 0x3B0103F1;
constexpr int kNmReadOnly = 0;
// The descriptor is looked at this often while no change record is pending.
constexpr int kIdleTicks = 5;

// Waits while waiting(value of key) holds. A descriptor that cannot be opened is logged and
// the wait given up, so that the rest of the start-up still runs.
void waitOnKey(uint32_t key, bool (*waiting)(uint32_t), uint32_t openCode, uint32_t readCode) {
    int fd = vx::open("/dev/nm", kNmReadOnly, 0);
    if (fd < 0) {
        lmcLog(LM_ERROR, openCode, __FILE__, __LINE__, 0, 0, 0, nullptr, errno);
        return;
    }
    nmAddFilter(fd, key);
    uint32_t value = 0;
    if (dmGetUint32(key, &value, 0) < 0 || !waiting(value)) {
        vx::close(fd);
        return;
    }
    while (waiting(value)) {
        tNotification record;
        int n = vx::read(fd, &record, sizeof record);
        if (n == NM_RECORD_BYTES) {
            if (dmGetUint32(key, &value, 0) < 0) break;
            continue;
        }
        if (n < 0) lmcLog(LM_ERROR, readCode, __FILE__, __LINE__, 0, 0, 0, nullptr, errno);
        taskDelay(kIdleTicks);
    }
    vx::close(fd);
}

constexpr int kPrinterWaiting = 2;

}  // namespace

extern "C" {

void waitBPInit(void) {
    waitOnKey(cKeyBpState, [](uint32_t v) { return v == kPrinterWaiting; }, kLogBpOpen, kLogBpRead);
}

void waitIPConfig(void) {
    taskDelay(sysClkRateGet());
    waitOnKey(pellKeyTcpConfigTCPIPState, [](uint32_t v) { return v == 0; }, kLogIpOpen, kLogIpRead);
}

}  // extern "C"
