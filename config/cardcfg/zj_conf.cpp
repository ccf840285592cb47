// The configuration task "zjconf": follows the protocol-enable word and switches the stacks.
#include <cstdio>
#include <mutex>

#include "config/cardcfg/cardcfg.h"
#include "config/cardcfg/stack_switch.h"
#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "services/alarm/alarm.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"
#include "stack/select/select.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/shutdown_keys.h"

namespace cardcfg {

namespace {

constexpr const char* kTaskName = "zjconf";
constexpr int kTaskPriority = 70;
constexpr int kTaskStack = 8192;
constexpr const char* kPipeName = "/pipe/confRply";
constexpr int kPipeMessages = 4;
constexpr int kPipeMessageBytes = 8;

class TaskPort : public StackSwitchPort {
public:
    explicit TaskPort(int pipe) : pipe_(pipe) {
        for (auto& a : alarms_) a = tmAlarmCreate();
    }
    ~TaskPort() override {
        for (auto& a : alarms_)
            if (a) tmAlarmDelete(a);
    }
    int writeKey(uint32_t key, uint32_t value) override { return dmSetUint32(key, value, 0); }
    void startTimer(int stack, int seconds) override {
        if (!alarms_[stack]) return;
        // A wait is a long period of its own kind: the test setting shortens it too.
        uint32_t scale = ezjTimeScale() ? ezjTimeScale() : 1;
        int ticks = int(int64_t(seconds) * sysClkRateGet() / scale);
        tmAlarmSetTicks(alarms_[stack], ticks > 0 ? ticks : 1, pipe_, uint32_t(stack), 0);
    }
    void cancelTimer(int stack) override {
        if (alarms_[stack]) tmAlarmCancel(alarms_[stack]);
    }
    uint32_t readEnable() override { return dmGetUint32D(cKeyBrProtoStateExt, 0, 0); }

private:
    int pipe_;
    TM_ALARM_ID alarms_[kStackCount] = {};
};

void log(const char* text) { kkprintf("zjconf: %s\n", text); }

}  // namespace

}  // namespace cardcfg

using namespace cardcfg;

extern "C" {

int zjConf(void) {
    createCfObjects();
    if (pipeDevCreate(kPipeName, kPipeMessages, kPipeMessageBytes) != 0)
        log("cannot create /pipe/confRply");
    int pipe = vx::open(kPipeName, O_RDWR_FW, 0);
    int nm = vx::open("/dev/nm", 0, 0);
    if (nm < 0) {
        log("cannot open /dev/nm");
        if (pipe >= 0) vx::close(pipe);
        return -1;
    }
    nmAddFilter(nm, cKeyBrProtoStateExt);
    for (int s = 0; s < kStackCount; ++s) nmAddFilter(nm, stackInfo(s).ackKey);
    nmAddFilter(nm, SHUTDOWN_KEY_APPS);

    {
        TaskPort port(pipe);
        StackSwitch sw(port);
        sw.setCurrent(port.readEnable());
        for (bool running = true; running;) {
            vx::fd_set set;
            vx::fdZero(&set);
            vx::fdSet(nm, &set);
            if (pipe >= 0) vx::fdSet(pipe, &set);
            int width = (pipe > nm ? pipe : nm) + 1;
            if (vx::select(width, &set, nullptr, nullptr, nullptr) < 0) {
                log("select failed");
                taskDelay(1);
                continue;
            }
            if (pipe >= 0 && vx::fdIsSet(pipe, &set)) {
                uint32_t message[2] = {};
                if (vx::read(pipe, message, sizeof message) == int(sizeof message))
                    sw.timeout(int(message[0]));
            }
            if (!vx::fdIsSet(nm, &set)) continue;
            tNotification record{};
            if (vx::read(nm, &record, sizeof record) != int(sizeof record)) continue;
            if (record.key == cKeyBrProtoStateExt) {
                sw.processChange(port.readEnable());
            } else if (record.key == SHUTDOWN_KEY_APPS) {
                dmIncrement(SHUTDOWN_KEY_APPS_ACK, 1, 0);
                running = false;
            } else {
                sw.acknowledge(stackOfAckKey(record.key));
            }
        }
    }
    vx::close(nm);
    if (pipe >= 0) vx::close(pipe);
    return 0;
}

int configStart(void) {
    static std::once_flag once;
    int tid = 0;
    std::call_once(once, [&] {
        tid = taskSpawn(kTaskName, kTaskPriority, 0, kTaskStack,
                        [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                           intptr_t, intptr_t, intptr_t) { return zjConf(); },
                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    });
    return tid == ERROR ? -1 : 0;
}

}  // extern "C"
