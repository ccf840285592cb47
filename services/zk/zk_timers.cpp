// Timers readable as descriptors: a pipe that an alarm writes its expiry into.
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "services/alarm/alarm.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"
#include "services/zk/zk_private.h"

namespace {

constexpr int kClearBytes = 30;
constexpr int kNameAttempts = 16;

std::atomic<uint32_t> g_timers{0};
std::atomic<uint32_t> g_ngTimers{0};

// Creates the pipe and the alarm of a timer; the descriptor, or -1.
int openTimer(const char* format, std::atomic<uint32_t>* counter, char* name, TmAlarm** alarm) {
    bool created = false;
    for (int i = 0; i < kNameAttempts && !created; ++i) {
        snprintf(name, ZK_TIMER_PIPE_NAME + 1, format, unsigned(counter->fetch_add(1) % 100000));
        created = pipeDevCreate(name, ZK_TIMER_MESSAGES, ZK_TIMER_MESSAGE_BYTES) == 0;
    }
    if (!created) return -1;
    int fd = vx::open(name, O_RDWR_FW, 0);
    if (fd < 0) {
        pipeDevDelete(name, 1);
        return -1;
    }
    // The owner's clear must never wait for an expiry that is not there.
    vx::ioctl(fd, FIONBIO, 1);
    *alarm = tmAlarmCreate();
    if (!*alarm) {
        vx::close(fd);
        pipeDevDelete(name, 1);
        return -1;
    }
    return fd;
}

void closeTimer(brantle_resource_t* r) {
    // The alarm goes first, so no expiry can be written to the closed number.
    tmAlarmDelete(r->alarm);
    vx::close(r->fd);
    pipeDevDelete(r->pipeName, 1);
}

bool arm(brantle_resource_t* r, int ticks) {
    vx::ioctl(r->fd, FIOFLUSH, 0);
    return tmAlarmSetTicks(r->alarm, ticks, r->fd, uint32_t(r->timerArgument), 0) == 0;
}

bool cancel(brantle_resource_t* r) {
    int rc = tmAlarmCancel(r->alarm);
    vx::ioctl(r->fd, FIOFLUSH, 0);
    return rc == 0;
}

bool clear(brantle_resource_t* r) {
    char message[kClearBytes];
    return vx::read(r->fd, message, sizeof message) > 0;
}

int ticksOf(const vx::timeval* t) {
    if (!t || t->tv_sec < 0 || t->tv_usec < 0) return -1;
    zkTimeout_t z{uint32_t(t->tv_sec), uint32_t(t->tv_usec)};
    return zkTimeoutToTicks(&z);
}

brantle_resource_t* ngTimer(int fd) {
    brantle_resource_t* r = zkNgResourceFind(fd);
    if (zkResourceValid(r, ZK_RES_TIMER)) return r;
    errno = ZK_NG_EBADF;
    return nullptr;
}

int ngFail(int error) {
    errno = error;
    return -1;
}

}  // namespace

extern "C" {

zkStatus_t zkTimerOpen(brantle_resource_t** resource, intptr_t argument) {
    if (!resource) return ZK_ST_FAILURE;
    *resource = nullptr;
    char name[ZK_TIMER_PIPE_NAME + 1];
    TmAlarm* alarm = nullptr;
    int fd = openTimer("/pipe/timer%05u", &g_timers, name, &alarm);
    if (fd < 0) return ZK_ST_FAILURE;
    brantle_resource_t* r = zk::newResource(ZK_RES_TIMER, fd);
    if (!r) {
        brantle_resource_t tmp{};
        tmp.fd = fd;
        tmp.alarm = alarm;
        snprintf(tmp.pipeName, sizeof tmp.pipeName, "%s", name);
        closeTimer(&tmp);
        return ZK_ST_FAILURE;
    }
    r->alarm = alarm;
    r->timerArgument = argument;
    snprintf(r->pipeName, sizeof r->pipeName, "%s", name);
    *resource = r;
    return ZK_ST_OK;
}

zkStatus_t zkTimerSet(brantle_resource_t* r, const zkTimeout_t* timeout) {
    if (!zkResourceValid(r, ZK_RES_TIMER)) return ZK_ST_INVALID_RESOURCE;
    if (!timeout) return ZK_ST_FAILURE;
    return arm(r, zkTimeoutToTicks(timeout)) ? ZK_ST_OK : ZK_ST_FAILURE;
}

zkStatus_t zkTimerCancel(brantle_resource_t* r) {
    if (!zkResourceValid(r, ZK_RES_TIMER)) return ZK_ST_INVALID_RESOURCE;
    return cancel(r) ? ZK_ST_OK : ZK_ST_FAILURE;
}

zkStatus_t zkTimerClear(brantle_resource_t* r) {
    if (!zkResourceValid(r, ZK_RES_TIMER)) return ZK_ST_INVALID_RESOURCE;
    return clear(r) ? ZK_ST_OK : ZK_ST_FAILURE;
}

zkStatus_t zkTimerClose(brantle_resource_t* r) {
    if (!zkResourceValid(r, ZK_RES_TIMER)) return ZK_ST_INVALID_RESOURCE;
    closeTimer(r);
    zk::freeResource(r);
    return ZK_ST_OK;
}

int zkNgTimerOpen(int* fd) {
    if (!fd) return ngFail(ZK_NG_EINVAL);
    *fd = -1;
    char name[ZK_TIMER_PIPE_NAME + 1];
    TmAlarm* alarm = nullptr;
    int d = openTimer("/pipe/ngTimer%05u", &g_ngTimers, name, &alarm);
    if (d < 0) return ngFail(ZK_NG_EOSFAIL);
    brantle_resource_t* r = zk::newNgResource(ZK_RES_TIMER, d);
    if (!r) {
        brantle_resource_t tmp{};
        tmp.fd = d;
        tmp.alarm = alarm;
        snprintf(tmp.pipeName, sizeof tmp.pipeName, "%s", name);
        closeTimer(&tmp);
        return ngFail(ZK_NG_ENOMEM);
    }
    r->alarm = alarm;
    snprintf(r->pipeName, sizeof r->pipeName, "%s", name);
    *fd = d;
    return 0;
}

int zkNgTimerSet(int fd, const vx::timeval* timeout) {
    brantle_resource_t* r = ngTimer(fd);
    if (!r) return -1;
    int ticks = ticksOf(timeout);
    if (ticks < 0) return ngFail(ZK_NG_EINVAL);
    return arm(r, ticks) ? 0 : ngFail(ZK_NG_EOSFAIL);
}

int zkNgTimerCancel(int fd) {
    brantle_resource_t* r = ngTimer(fd);
    if (!r) return -1;
    return cancel(r) ? 0 : ngFail(ZK_NG_EOSFAIL);
}

int zkNgTimerClear(int fd) {
    brantle_resource_t* r = ngTimer(fd);
    if (!r) return -1;
    return clear(r) ? 0 : ngFail(ZK_NG_EAGAIN);
}

int zkNgTimerClose(int fd) {
    brantle_resource_t* r = ngTimer(fd);
    if (!r) return -1;
    closeTimer(r);
    zk::freeNgResource(r);
    return 0;
}

}  // extern "C"
