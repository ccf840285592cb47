/*
 * Keeps a run's failure count and current sleep, both zero between runs.
 */
#include "platform/os/wait_backoff.h"

#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

bool WaitBackoff::failed() {
    const int most = sysClkRateGet() > 0 ? sysClkRateGet() : 1;
    // At 60 ticks a second: 1, 2, 4, 8, 16, 32, 60, 60.
    delayTicks_ = delayTicks_ == 0 ? 1 : (delayTicks_ * 2 > most ? most : delayTicks_ * 2);
    ++failures_;
    taskDelay(delayTicks_);
    return failures_ == 1;
}

bool WaitBackoff::succeeded() {
    const bool ended = failures_ != 0;
    failures_ = 0;
    delayTicks_ = 0;
    return ended;
}
