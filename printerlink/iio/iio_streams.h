// The stream channels: the table of channels the printer mapped, and per channel what it
// carries while it has jobs (the printer's read and write requests, the service requests, the
// job events); the lookup channels and the generic and scan proxies, which answer from the
// table and hand requests on to a stream channel, are served here too.
// Who includes it: printerlink/iio/ alone, and the link's tests; other folders reach the link
// through printerlink/printerlink.h only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "printerlink/common/iio_packet.h"
#include "printerlink/common/link_common.h"

namespace printerlink {

struct Irp;
class IioMgr;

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

// All the stream state, under the channels' own lock: service tasks hand requests in, the
// backplane task serves them. Lock order: the lock is never held while the datagram or
// message channels' locks or the channel device's lock are taken; answers collect under it and
// reach the device after it is released (IioMgr::deliverAnswers). It is recursive because the
// card's own end-of-job acknowledgement comes back into printerWrite from inside a section
// that holds it (a read buffer going back to the printer).
class StreamChannels {
public:
    StreamChannels(IioMgr& mgr, Transport* transport) : mgr_(mgr), transport_(transport) {}
    ~StreamChannels();
    StreamChannels(const StreamChannels&) = delete;
    StreamChannels& operator=(const StreamChannels&) = delete;

    // A request of a stream, lookup, generic or scan channel, or of a channel the manager
    // does not have (iio_streams.cpp, iio_proxies.cpp).
    Irp* handleIrp(Irp* irp);
    // The printer's read and write requests (backplane task).
    void printerRead(Packet* p);
    void printerWrite(Packet* p);
    // One pass over every channel, and the two timers (backplane task).
    void service();
    void readTimer();
    void writeTimer();
    // The printer resets a channel; whether a channel is being closed.
    void reset(int channel);
    bool closing(int channel);
    // Every printer packet held goes back (shut-down); the printer reclaims the read (or
    // write) buffers of one channel or of all.
    void returnPackets();
    void reclaim(bool everyChannel, int channel, bool reads);
    // Channel mapping (iio_mapping.cpp): the descriptors written; the device registration.
    uint8_t map(uint16_t number, const Packet* request, uint8_t* descriptors);
    int registerChannels(ChannelDevice* device);
    void unregisterChannels(ChannelDevice* device);
    const StreamChannel* channel(int number) const;
    void show() const;
    // Moves the answers collected under the lock to out.
    void takeAnswers(std::vector<Irp*>& out);
    // Every request still held is answered "channel gone": the link that was to serve it goes.
    void giveBackRequests();

private:
    Irp* handleStreamIrp(Irp* irp, int channel);
    Irp* streamIoctl(Irp* irp, StreamQueues& s, int channel);
    JobEvent& jobEvent(StreamQueues& s, uint32_t jobId, int channel);
    void serviceReadQueue(int channel);
    void returnReadRequest(StreamQueues& s, uint8_t status);
    void iioProcessWriteReq(Packet* p);
    void serveJobReads(int channel, JobEvent& job);
    void discardWrite(Packet* p);
    // The printer's back-channel bytes at the write's offset; null when they lie outside printer
    // memory, and then the write is logged and discarded.
    const uint8_t* writeSource(StreamQueues& s, Packet* w, uint32_t n, int channel);
    void answerWrite(Packet* p);
    void discardJobWrites(StreamQueues& s, uint32_t jobId);
    void iioProcessStreamFlush(Irp* irp, int channel);
    void answer(Irp* irp, uint32_t status);
    // ---- zero-copy back channel and the write timer (iio_zbuf.cpp) ----
    void serveZbufRead(int channel, JobEvent& job);
    void markDataPending(int channel);
    // The one-second wait of a version-0 printer's channel after an awaited acknowledgement.
    void holdVersion0(int channel);
    bool heldVersion0(int channel);
    // ---- lookup, generic and scan channels (iio_proxies.cpp) ----
    Irp* handleMappedIrp(Irp* irp, uint32_t id);
    Irp* handleLookupIrp(Irp* irp, bool byName);
    Irp* handleProxyIrp(Irp* irp, int slot);

    IioMgr& mgr_;
    Transport* transport_;
    mutable std::recursive_mutex mutex_;
    std::array<StreamChannel, chan::kStreamTableSize> streams_{};
    std::array<StreamQueues, chan::kStreamTableSize> sq_{};
    std::deque<Irp*> closes_;             // close requests for the backplane task
    std::vector<Irp*> answers_;           // late answers waiting for delivery
    std::deque<Irp*> other_reads_;        // reads of channels the manager does not have
    std::deque<Irp*> lookupByNameReads_, lookupByIdReads_;
    std::array<uint16_t, 7> bindings_{};   // scan (0) and generic (1-6) stream channel numbers
    // Stream channels 1 to 96 whose zero-copy reads hold data for the write timer (bit c - 1),
    // searched round-robin from the channel after the last one served.
    std::array<uint32_t, 3> dataPending_{};
    int lastPendingServed_ = 0;
    std::array<uint32_t, chan::kStreamTableSize> v0HoldUntil_{};   // ticks; 0: not held
};

}  // namespace printerlink
