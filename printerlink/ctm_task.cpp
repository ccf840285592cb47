// The task "tCTMD": waits for the printer link, writes the protocol table into the printer
// and rewrites its cells whenever a protocol's state key changes.
#include <cerrno>
#include <mutex>

#include "config/dm/dm.h"
#include "config/lm/lm.h"
#include "config/nm/nm.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "printerlink/ctm_reporter.h"
#include "printerlink/printerlink.h"
#include "config/keys/printerlink_keys.h"

namespace printerlink {

namespace {
constexpr int kPriority = 70;
constexpr int kStack = 8000;
constexpr int kLogType = 16;
constexpr uint32_t kLogSpawn = 0x3a0100fe;
constexpr uint32_t kLogNmOpen = 0x3a010131;
constexpr uint32_t kLogBpWait = 0x3a0100e4;

std::mutex g_setter_mutex;
CtmSetter g_setter;

int pmlSet(const CtmObject& o) {
    CtmSetter s;
    {
        std::lock_guard<std::mutex> lk(g_setter_mutex);
        s = g_setter;
    }
    if (!s) {
        // The link never started, so the PML transport was never plugged in.
        kkprintf("tCTMD: no PML transport for the protocol table\n");
        return -1;
    }
    return s(o);
}

bool nextRecord(int fd, tNotification* record) {
    vx::fd_set set;
    vx::fdZero(&set);
    vx::fdSet(fd, &set);
    if (vx::select(fd + 1, &set, nullptr, nullptr, nullptr) <= 0) return false;
    return vx::read(fd, record, sizeof *record) == int(sizeof *record);
}

// Waits on "/dev/nm" until the link has registered its channels.
void checkBpState(int fd) {
    nmAddFilter(fd, key::kBpState);
    for (;;) {
        uint32_t state = 0;
        if (dmGetUint32(key::kBpState, &state, 0) >= 0 && state == kBpRegistered) return;
        tNotification r;
        // A wait that fails is tried again a second later, not spun on.
        if (!nextRecord(fd, &r)) taskDelay(sysClkRateGet());
    }
}

int CTMBody(intptr_t port, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
            intptr_t, intptr_t) {
    (void)port;
    uint32_t type = 0;
    dmGetUint32(key::kBpType, &type, 0);
    if (type != 3 && type != 5) return 0;
    int fd = vx::open("/dev/nm", O_RDWR_FW, 0);
    if (fd < 0) {
        lmcLog(kLogType, kLogNmOpen, __FILE__, __LINE__, 0, 0, 0, "tCTMD: cannot open /dev/nm");
        lmcLog(kLogType, kLogBpWait, __FILE__, __LINE__, 0, 0, 0, "tCTMD: cannot wait for the link");
        return 0;
    }
    CtmReporter reporter(pmlSet);
    for (uint32_t k : reporter.subscriptions()) nmAddFilter(fd, k);
    checkBpState(fd);
    if (!reporter.writeTable()) {
        vx::close(fd);
        return 0;
    }
    for (;;) {
        tNotification r;
        if (!nextRecord(fd, &r)) {
            taskDelay(sysClkRateGet());   // a failed wait is tried again, not spun on
            continue;
        }
        if (r.key != key::kBpState) reporter.onChange(r.key);
    }
}
}  // namespace

void ctmUsePmlSetter(CtmSetter setter) {
    std::lock_guard<std::mutex> lk(g_setter_mutex);
    g_setter = std::move(setter);
}

}  // namespace printerlink

using namespace printerlink;

extern "C" int CTM(void) {
    int tid = taskSpawn("tCTMD", kPriority, 0, kStack, CTMBody, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (tid == ERROR || tid == 0) {
        lmcLog(kLogType, kLogSpawn, __FILE__, __LINE__, 0, 0, 0, "tCTMD not started");
        return ERROR;
    }
    return OK;
}

extern "C" int tai_test_main(void) { return 0; }
