// What the IIO manager keeps per stream channel while it carries jobs: the printer's read and
// write requests, the service requests and the job events.
// Private to printerlink/: included by its own files and tests only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "printerlink/common/iio_packet.h"

namespace printerlink {

struct Irp;

struct JobEvent {
    uint32_t jobId = 0;
    std::deque<Irp*> reads;   // "Job Irp Write Queue": reads waiting for back-channel data
    bool hostClosed = false;
    bool printerEoj = false;
    bool typeFlag = false;
};

struct StreamQueues {
    std::deque<Packet*> readQ;    // "IioMgr Iio Read Queue": printer buffers for print data
    std::deque<Irp*> irpQ;        // "IioMgr Irp Read Queue": data, ends of job, flushes, starts
    std::deque<Packet*> writeQ;   // "IioMgr Iio Write Queue": back-channel data from the printer
    std::map<uint32_t, JobEvent> jobs;   // "Job Event Map"
    uint32_t currentJob = 0;
    uint8_t typeFlag = 0;
    bool dataAdded = false;
    uint16_t ticks = 0;
    uint32_t writeSize = 1460;   // back-channel block
    uint32_t readSize = 1460;
    bool ackAwaited = false;
    bool syncStarted = false;
    bool closing = false;
    bool coalescing = false;
    uint32_t coalescingSize = 0;
    Irp* parkedStart = nullptr;
    bool flushPending = false;
    bool flushAcked = false;
    uint32_t opened = 0, closed = 0, completed = 0, abandoned = 0;
    uint32_t starvation = 0, starvationMax = 0;
};

}  // namespace printerlink
