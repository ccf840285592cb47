// Alarm timers: one-shot watchdogs whose expiry writes an 8-byte message to a descriptor.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "config/lm/lm.h"
#include "services/alarm/alarm.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"
#include "platform/os/os.h"

struct TmAlarm {
    TmAlarm* next;
    TmAlarm* prev;
    uint32_t magic;
    int owner;
    WDOG_ID watchdog;
    int period;
    uint32_t timesSet;
    std::atomic<int> state;
    int fd;
    // What fd named when the alarm was set: the I/O system's value and the device's name.
    intptr_t fdIdentity;
    char fdName[IOS_NAME_MAX + 1];
    uint32_t message[2];
    uint32_t serial;       // the watchdog names the alarm by this, never by its address
};

namespace {

// Log codes of the alarm service.
enum : uint32_t {
    kLogNoMemory = 0x193001DF,
    kLogNoWatchdog = 0x193001EA,
    kLogNullAlarm = 0x19300102,
    kLogBadMagic = 0x19300109,
    kLogNoWatchdogInAlarm = 0x19300110,
    kLogListFull = 0x19300135,
    kLogListEmpty = 0x19300167,
    kLogNegativeTicks = 0x19300238,
    kLogStartFailed = 0x1930025B,
    kLogDeleteFailed = 0x193002E0,
    kLogListShort = 0x193000D1,
};
constexpr int kMutexOptions = SEM_Q_PRIORITY | SEM_DELETE_SAFE | SEM_INVERSION_SAFE;

TmAlarm* gpTmAlarmList = nullptr;
int iTmAlarmCount = 0;
SEM_ID tmSM4Id = nullptr;
int ticksPerSecond = 0;

// Expiries look their alarm up by serial under this lock, so an alarm deleted while its
// watchdog fires is never touched.
std::mutex g_live_mutex;
std::unordered_map<uint32_t, TmAlarm*> g_live;
uint32_t g_next_serial = 1;

void tmLog(uint32_t code, bool fatal = false) {
    lmcLogWords(fatal ? LM_FATAL : LM_ERROR, code, __FILE__, __LINE__, 0, 0, 0, nullptr, 0);
}

class ListLock {
public:
    ListLock() : held_(tmSM4Id && semTake(tmSM4Id, WAIT_FOREVER) == OK) {}
    ~ListLock() {
        if (held_) semGive(tmSM4Id);
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    bool held_;
};

struct Identity {
    intptr_t value;
    char name[IOS_NAME_MAX + 1];
};

// The value alone repeats when a freed context's memory is reused; the device's name tells
// a stranger's stream apart.
Identity identityOf(int fd) {
    int saved = errno;
    Identity id{};
    id.value = iosFdValue(fd);
    if (vx::iosFdKind(fd) == vx::FdKind::Device &&
        vx::ioctl(fd, FIOGETNAME, reinterpret_cast<intptr_t>(id.name)) != 0)
        id.name[0] = '\0';
    id.name[IOS_NAME_MAX] = '\0';
    errno = saved;
    return id;
}

bool sameDescriptor(const TmAlarm* a) {
    Identity now = identityOf(a->fd);
    return now.value == a->fdIdentity && strcmp(now.name, a->fdName) == 0;
}

void tmAlarmCallBack(intptr_t serial) {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    auto it = g_live.find(uint32_t(serial));
    if (it == g_live.end()) return;
    TmAlarm* a = it->second;
    int armed = TM_ALARM_ARMED;
    if (!a->state.compare_exchange_strong(armed, TM_ALARM_EXPIRED)) return;   // cancelled
    // The owner closed the descriptor and the number now names something else: the
    // message would land in a stranger's stream.
    if (!sameDescriptor(a)) return;
    int saved = errno;
    vx::write(a->fd, a->message, sizeof a->message);
    errno = saved;
}

}  // namespace

extern "C" {

int tmInit(void) {
    if (!tmSM4Id) tmSM4Id = semMCreate(kMutexOptions);
    ticksPerSecond = sysClkRateGet();
    return OK;
}

int tmParameterCheck(TM_ALARM_ID alarm) {
    if (!alarm) {
        tmLog(kLogNullAlarm);
        return ERROR;
    }
    if (alarm->magic != TM_ALARM_MAGIC) {
        tmLog(kLogBadMagic);
        return ERROR;
    }
    if (!alarm->watchdog) {
        tmLog(kLogNoWatchdogInAlarm);
        return ERROR;
    }
    return OK;
}

TM_ALARM_ID tmAlarmCreate(void) {
    auto* a = static_cast<TmAlarm*>(calloc(1, sizeof(TmAlarm)));
    if (!a) {
        tmLog(kLogNoMemory, true);
        return nullptr;
    }
    a->watchdog = wdCreate();
    if (!a->watchdog) {
        tmLog(kLogNoWatchdog);
        free(a);
        return nullptr;
    }
    a->owner = taskIdSelf();
    a->magic = TM_ALARM_MAGIC;
    a->state = TM_ALARM_CREATED;
    a->fd = -1;
    {
        ListLock lock;
        if (iTmAlarmCount >= TM_MAX_ALARMS) {
            tmLog(kLogListFull);
            wdDelete(a->watchdog);
            free(a);
            return nullptr;
        }
        a->next = gpTmAlarmList;
        if (gpTmAlarmList) gpTmAlarmList->prev = a;
        gpTmAlarmList = a;
        ++iTmAlarmCount;
    }
    std::lock_guard<std::mutex> lock(g_live_mutex);
    a->serial = g_next_serial++;
    g_live[a->serial] = a;
    return a;
}

int tmAlarmSetTicks(TM_ALARM_ID alarm, int ticks, int fd, uint32_t word0, uint32_t word1) {
    if (tmParameterCheck(alarm) != OK) return ERROR;
    if (ticks < 0) {
        tmLog(kLogNegativeTicks);
        return ERROR;
    }
    // A running watchdog is restarted below; an expiry racing with this set finds the new
    // state and message.
    wdCancel(alarm->watchdog);
    {
        std::lock_guard<std::mutex> lock(g_live_mutex);
        alarm->period = ticks;
        alarm->fd = fd;
        Identity id = identityOf(fd);
        alarm->fdIdentity = id.value;
        memcpy(alarm->fdName, id.name, sizeof alarm->fdName);
        alarm->message[0] = word0;
        alarm->message[1] = word1;
        ++alarm->timesSet;
        alarm->state = TM_ALARM_ARMED;
    }
    // The expiry must never block the watchdog task on a full descriptor.
    vx::ioctl(fd, FIONBIO, 1);
    if (wdStart(alarm->watchdog, ticks == 0 ? 1 : ticks, tmAlarmCallBack,
                intptr_t(alarm->serial)) != OK) {
        tmLog(kLogStartFailed);
        return ERROR;
    }
    return OK;
}

int tmAlarmSet(TM_ALARM_ID alarm, int seconds, int fd, uint32_t word0, uint32_t word1) {
    if (seconds < 0) return tmAlarmSetTicks(alarm, -1, fd, word0, word1);
    int64_t ticks = int64_t(seconds) * (ticksPerSecond ? ticksPerSecond : sysClkRateGet());
    return tmAlarmSetTicks(alarm, ticks > 0x7FFFFFFF ? 0x7FFFFFFF : int(ticks), fd, word0, word1);
}

int tmAlarmCancel(TM_ALARM_ID alarm) {
    if (tmParameterCheck(alarm) != OK) return ERROR;
    int armed = TM_ALARM_ARMED;
    if (!alarm->state.compare_exchange_strong(armed, TM_ALARM_CANCELLED)) return OK;
    return wdCancel(alarm->watchdog) == OK ? OK : ERROR;
}

int tmAlarmDelete(TM_ALARM_ID alarm) {
    if (tmParameterCheck(alarm) != OK) return ERROR;
    {
        std::lock_guard<std::mutex> lock(g_live_mutex);
        g_live.erase(alarm->serial);
    }
    if (wdDelete(alarm->watchdog) != OK) tmLog(kLogDeleteFailed);
    {
        ListLock lock;
        if (!gpTmAlarmList || iTmAlarmCount == 0) {
            tmLog(kLogListEmpty);
        } else {
            if (alarm->prev) alarm->prev->next = alarm->next;
            else gpTmAlarmList = alarm->next;
            if (alarm->next) alarm->next->prev = alarm->prev;
            --iTmAlarmCount;
        }
    }
    alarm->magic = 0;
    alarm->watchdog = nullptr;
    free(alarm);
    return OK;
}

int tmAlarmStatus(TM_ALARM_ID alarm) {
    if (tmParameterCheck(alarm) != OK) return TM_ALARM_INVALID;
    return alarm->state.load();
}

void tmAlarmAdjust(int delta) {
    ListLock lock;
    int seen = 0;
    for (TmAlarm* a = gpTmAlarmList; a && seen < iTmAlarmCount; a = a->next, ++seen)
        a->period += delta;
    if (seen < iTmAlarmCount) tmLog(kLogListShort);
}

int tmAlarmCount(void) {
    ListLock lock;
    return iTmAlarmCount;
}

}  // extern "C"
