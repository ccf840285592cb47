#include "printerlink/qio/qio_dma_mgr.h"

#include <algorithm>
#include <cerrno>

#include "platform/ezj/ezj.h"
#include "printerlink/qio/qio_transport.h"

namespace printerlink {

namespace {
constexpr uint32_t kHeartbeatTicks = 500;   // the printer expects a beat every 5 s
constexpr uint32_t kReadTimerTicks = 50;
constexpr uint32_t kWriteTimerTicks = 10;
constexpr uint32_t kReinitSleepTicks = 500;
// Passes run back to back while copies complete; a packet needs at most three.
constexpr int kMaxPassesPerWake = 64;

bool due(uint32_t now, uint32_t at) { return int32_t(now - at) >= 0; }
uint32_t until(uint32_t now, uint32_t at) { return due(now, at) ? 0 : at - now; }

int taskEntry(intptr_t self, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
              intptr_t, intptr_t, intptr_t) {
    reinterpret_cast<QioDmaMgr*>(self)->BpTask();
    return ERROR;   // the task body never returns while the link lives
}
}  // namespace

QioDmaMgr::QioDmaMgr() {
    sem_ = semBCreate(0, SEM_EMPTY);
    done_ = semBCreate(0, SEM_EMPTY);
}

QioDmaMgr::~QioDmaMgr() {
    stopTask();
    semDelete(sem_);
    semDelete(done_);
}

bool QioDmaMgr::dmaInitHw() {
    tid_ = taskSpawn("tBpTask", kTaskPriority, 0, kTaskStack, taskEntry,
                     reinterpret_cast<intptr_t>(this), 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return tid_ != ERROR && tid_ != 0;
}

void QioDmaMgr::stopTask() {
    if (tid_ <= 0) return;
    stop_ = true;
    semGive(sem_);
    semTake(done_, WAIT_FOREVER);
    tid_ = 0;
}

bool QioDmaMgr::waitTicks(void* self, uint32_t ticks) {
    auto* m = static_cast<QioDmaMgr*>(self);
    semTake(m->sem_, int(ticks));
    return !m->stop_;
}

void QioDmaMgr::runTimers(uint32_t now) {
    if (due(now, next_beat_)) {
        transport_->transIncrementHeartbeat();
        next_beat_ = now + kHeartbeatTicks;
    }
    if (!iio_ || !iio_->timersRunning()) {
        next_read_ = now + kReadTimerTicks;
        next_write_ = now + kWriteTimerTicks;
        return;
    }
    if (due(now, next_read_)) {
        iio_->readTimerDue();
        next_read_ = now + kReadTimerTicks;
    }
    if (due(now, next_write_)) {
        iio_->writeTimerDue();
        next_write_ = now + kWriteTimerTicks;
    }
}

void QioDmaMgr::BpTask() {
    next_beat_ = tickGet() + kHeartbeatTicks;
    if (transport_->transportInit(waitTicks, this)) {
        while (!stop_) {
            uint32_t now = tickGet();
            uint32_t wait = until(now, next_beat_);
            if (iio_ && iio_->timersRunning())
                wait = std::min({wait, until(now, next_read_), until(now, next_write_)});
            if (semTake(sem_, int(wait)) != OK) errno = 0;
            if (stop_) break;
            runTimers(tickGet());
            if (transport_->reinitRequested()) {
                // Waiting for the printer to reset the card; only the heartbeat goes on.
                waitTicks(this, kReinitSleepTicks);
                continue;
            }
            for (int pass = 0; pass < kMaxPassesPerWake; ++pass) {
                if (iio_) iio_->iioServiceChannels();
                transport_->serviceTransport();
                engine_.dmaServiceQs();
                if (!engine_.inProgress()) break;
            }
            if (iio_) iio_->publishState();
        }
    }
    semGive(done_);
}

}  // namespace printerlink
