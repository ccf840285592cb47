// A wait on one data-manager key, watched through "/dev/nm".
#include <cerrno>

#include "config/dm/dm.h"
#include "config/lm/lm.h"
#include "config/nm/nm.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "stack/select/select.h"

namespace {
constexpr int kNmReadOnly = 0;
// How often the descriptor is looked at when select cannot wait on it.
constexpr int kIdleTicks = 5;
}  // namespace

void nmWaitWhile(uint32_t key, bool (*waiting)(uint32_t), uint32_t openCode, uint32_t selectCode) {
    int fd = vx::open("/dev/nm", kNmReadOnly, 0);
    if (fd < 0) {
        lmcLog(LM_ERROR, openCode, __FILE__, __LINE__, 0, 0, 0, "errno 0x%x", errno);
        return;
    }
    nmAddFilter(fd, key);
    uint32_t value = 0;
    if (dmGetUint32(key, &value, 0) < 0 || !waiting(value)) {
        vx::close(fd);
        return;
    }
    bool selectFailed = false;
    while (waiting(value)) {
        vx::fd_set readable;
        vx::fdZero(&readable);
        vx::fdSet(fd, &readable);
        if (vx::select(fd + 1, &readable, nullptr, nullptr, nullptr) < 0) {
            // Logged once; the wait goes on looking at the descriptor now and then.
            if (!selectFailed) lmcLog(LM_ERROR, selectCode, __FILE__, __LINE__, 0, 0, 0, "errno 0x%x", errno);
            selectFailed = true;
            taskDelay(kIdleTicks);
        }
        tNotification record;
        if (vx::read(fd, &record, sizeof record) == NM_RECORD_BYTES &&
            dmGetUint32(key, &value, 0) < 0)
            break;
    }
    vx::close(fd);
}
