// The DMA manager: the copy engine and the backplane task "tBpTask" that drives the link.
// Who includes it: printerlink/qio/ and the rooms above it (iio/, ctm/, pml/, prui/, bp/,
// printerlink_init.cpp), and the link's tests; other folders reach the link through
// printerlink/printerlink.h only.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os/os.h"
#include "printerlink/qio/qio_dma.h"

namespace printerlink {

class LinkManager;
class QioTransport;

class QioDmaMgr {
public:
    static constexpr int kTaskPriority = 60;
    static constexpr int kTaskStack = 8192;

    QioDmaMgr();
    ~QioDmaMgr();
    QioDmaMgr(const QioDmaMgr&) = delete;
    QioDmaMgr& operator=(const QioDmaMgr&) = delete;

    QioDmaEngine& engine() { return engine_; }
    void setTransPtr(QioTransport* t) { transport_ = t; }
    void setIioPtr(LinkManager* iio) { iio_ = iio; }

    // Starts "tBpTask"; false when it cannot be created.
    bool dmaInitHw();
    // Wakes the task (the printer's interrupt, the timers, service tasks).
    void wake() { semGive(sem_); }
    // Ends the task and waits for it; the link is dead afterwards (tests and unload only).
    void stopTask();
    void BpTask();

private:
    static bool waitTicks(void* self, uint32_t ticks);
    void runTimers(uint32_t now);

    QioDmaEngine engine_;
    QioTransport* transport_ = nullptr;
    LinkManager* iio_ = nullptr;
    SEM_ID sem_ = nullptr;
    SEM_ID done_ = nullptr;
    int tid_ = 0;
    std::atomic<bool> stop_{false};
    uint32_t next_beat_ = 0, next_read_ = 0, next_write_ = 0;
};

extern QioDmaMgr* DmaMgrPtr;

}  // namespace printerlink
