// Stream channels, print-data side: the channel device's requests, and print data copied into
// the buffers the printer lends with its read requests.
#include <cstring>

#include "platform/ezj/ezj.h"
#include "printerlink/iio/iio_mgr.h"
#include "printerlink/iio/iio_requests.h"
#include "printerlink/qio/qio_dma.h"

namespace printerlink {

namespace {
// Limit of one copy step in serviceReadQueue. A larger copy goes on in the next turn of its loop,
// from the offset kept in the request.
constexpr uint32_t kMaxCopy = 65532;
constexpr int kTcpipChannel = 3;
constexpr int kAppleTalkChannel = 4;
// With local acknowledgement on, channels below this do not wait after an end of job: channel 15
// goes on at once, channel 16 waits.
constexpr int kLocalAckChannelLimit = 16;
constexpr uint8_t kErrorAbandoned = 3;
constexpr uint8_t kStatusDataError = 2;
constexpr int kBackplaneTypeDirect = 5;
// On this backplane, size requests are ignored and data goes to the printer after each finished
// request instead of being gathered.
constexpr uint32_t kCoalescingSize = 511;
constexpr uint8_t kStatusRefused = 1;

bool isStream(uint32_t id) { return id > 0 && id < uint32_t(chan::kStreamTableSize); }

// The end-of-job marker a request puts on the printer's buffer.
uint8_t markerOf(const Irp* r) {
    // Marker 2 is kept for ends of job, so flush arguments 1, 2 and 3 become markers 1, 3 and 4.
    // The restart flush, argument 3, thus reaches the printer as marker 4.
    switch (r->kind) {
    case IRP_EOJ:
    case IRP_EOJ_ABORT: return 2;
    case IRP_FLUSH:
        switch (r->arg) {
        case 1: return 1;
        case 2: return 3;
        case 3: return 4;
        default: return 0;
        }
    default: return 0;
    }
}

bool carriesData(const Irp* r) { return r->kind == IRP_WRITE_BUF || r->kind == IRP_WRITE_ZBUF; }
}  // namespace

// Only collects the answer; the caller holds the lock. The device gets it when deliverAnswers runs
// after the lock is released.
void StreamChannels::answer(Irp* irp, uint32_t status) {
    irp->status = status;
    answers_.push_back(irp);
}

// Appends to the list, so that the manager can gather the answers of several objects into one
// batch.
void StreamChannels::takeAnswers(std::vector<Irp*>& out) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    out.insert(out.end(), answers_.begin(), answers_.end());
    answers_.clear();
}

// Only packets are freed here. Requests were already given back by the manager's destructor, which
// runs before its members are destroyed.
StreamChannels::~StreamChannels() {
    for (StreamQueues& s : sq_) {
        for (auto* q : {&s.readQ, &s.writeQ}) {
            for (Packet* p : *q) transport_->freePacket(p);
            q->clear();
        }
    }
}

// Fails everything held, parked START and lookup reads included, with kChannelGone. The answers
// still need a deliverAnswers from the caller. Packets stay queued for returnPackets or the
// destructor.
void StreamChannels::giveBackRequests() {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    auto back = [this](std::deque<Irp*>& q) {
        for (Irp* r : q) answer(r, uint32_t(hlioerr::kChannelGone));
        q.clear();
    };
    for (StreamQueues& s : sq_) {
        back(s.irpQ);
        for (auto& [id, job] : s.jobs) back(job.reads);
        s.jobs.clear();
        if (s.parkedStart) answer(s.parkedStart, uint32_t(hlioerr::kChannelGone));
        s.parkedStart = nullptr;
    }
    for (auto* q : {&closes_, &other_reads_, &lookupByNameReads_, &lookupByIdReads_}) back(*q);
}

void StreamChannels::printerRead(Packet* p) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    int c = p->hdr.channel;
    if (c <= 0 || c >= chan::kStreamTableSize || !streams_[size_t(c)].number) {
        // A read request for a channel the card does not have goes back empty.
        p->hdr.length = 0;
        transport_->transSendPacket(p);
        return;
    }
    // word16 is the buffer's capacity and length what it already holds. A buffer claiming 600
    // bytes of 512 is refused; one that is exactly full is accepted and goes out when a request
    // meets it.
    if (p->hdr.length > p->hdr.word16) {
        // A buffer that claims more data than it holds is refused; nothing goes into it.
        kkprintf("iio: read buffer of channel %d claims %u bytes of %u\n", c, unsigned(p->hdr.length),
                 unsigned(p->hdr.word16));
        p->hdr.status = kStatusRefused;
        p->hdr.length = 0;
        transport_->transSendPacket(p);
        return;
    }
    sq_[size_t(c)].readQ.push_back(p);
    // Requests may already be waiting for a buffer, so they are served now rather than at the next
    // pass.
    serviceReadQueue(c);
}

void StreamChannels::printerWrite(Packet* p) {
    // The thread may already hold this lock when a local acknowledgement arrives while a buffer is
    // being sent, so the mutex has to be recursive.
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    iioProcessWriteReq(p);
}

// Finds the job's entry or creates it, so a read or ioctl may come before the job's START. A new
// entry has the type flag set on the AppleTalk channel only; kSetJobType can change it.
JobEvent& StreamChannels::jobEvent(StreamQueues& s, uint32_t jobId, int channel) {
    auto [it, fresh] = s.jobs.try_emplace(jobId);
    if (fresh) {
        it->second.jobId = jobId;
        it->second.typeFlag = channel == kAppleTalkChannel;
    }
    return it->second;
}

Irp* StreamChannels::handleIrp(Irp* irp) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    if (isStream(irp->channel) && streams_[irp->channel].number)
        return handleStreamIrp(irp, int(irp->channel));
    if (irp->channel >> chan::kFamilyShift == chan::kFamilyMapped) return handleMappedIrp(irp, irp->channel);
    // A channel the manager does not have: nothing reaches the printer, and reads wait (an
    // empty answer would only bring the next read at once).
    switch (irp->kind) {
    case IRP_READ_BUF:
    case IRP_READ_ZBUF:
        other_reads_.push_back(irp);
        return nullptr;
    case IRP_WRITE_BUF:
    case IRP_WRITE_ZBUF:
        irp->status = uint32_t(hlioerr::kChannelGone);
        return irp;
    case IRP_CLOSE:
        // Only the closing owner's reads end; those of other owners keep waiting. erase returns
        // the next position, so the iterator moves on only when nothing was removed.
        for (auto it = other_reads_.begin(); it != other_reads_.end();)
            if ((*it)->owner == irp->owner) {
                answer(*it, 0);
                it = other_reads_.erase(it);
            } else {
                ++it;
            }
        irp->status = 0;
        // The answers collected here reach the device in the pass this wakes.
        mgr_.wakeTask();
        return irp;
    default:
        irp->status = 0;
        return irp;
    }
}

// A returned request is complete, with its status set; null means it is held and will come back
// through answer(). The caller holds the lock. Proxies enter here too, with the channel already
// rewritten.
Irp* StreamChannels::handleStreamIrp(Irp* irp, int channel) {
    StreamQueues& s = sq_[size_t(channel)];
    irp->status = 0;
    switch (irp->kind) {
    case IRP_OPEN:
        ++s.opened;
        jobEvent(s, irp->jobId, channel);
        return irp;
    case IRP_START:
        irp->arg = 0;
        jobEvent(s, irp->jobId, channel);
        // After a restart flush, a new job may not start until the printer has acknowledged the
        // flush.
        if (s.flushPending && !s.flushAcked) {
            s.parkedStart = irp;
            return nullptr;
        }
        if (channel == kTcpipChannel) {
            // Behind the channel's earlier requests: the job before it ends first.
            s.irpQ.push_back(irp);
            mgr_.wakeTask();
            return nullptr;
        }
        return irp;
    case IRP_EOJ:
    case IRP_EOJ_ABORT:
    case IRP_FLUSH:
    case IRP_WRITE_BUF:
    case IRP_WRITE_ZBUF:
        // The queue's order is the order in the print stream. The data is copied later, when the
        // printer has lent a buffer, so the request and its data stay held until then.
        s.irpQ.push_back(irp);
        mgr_.wakeTask();
        return nullptr;
    case IRP_CLOSE:
        ++s.closed;
        // Closes have their own queue, so a close is not held up behind print data that has no
        // buffer to go into.
        closes_.push_back(irp);
        mgr_.wakeTask();
        return nullptr;
    case IRP_READ_BUF:
    case IRP_READ_ZBUF:
        // Back-channel reads are kept per job, since one channel can have reads of several jobs
        // waiting.
        jobEvent(s, irp->jobId, channel).reads.push_back(irp);
        mgr_.wakeTask();
        return nullptr;
    case IRP_RETURN_BUFFER:
        // The buffer is the transport's; the pointer is cleared so that the returned request no
        // longer refers to it.
        transport_->freeWriteBuffer(irp->data);
        irp->data = nullptr;
        return irp;
    case IRP_IOCTL:
        jobEvent(s, irp->jobId, channel);
        return streamIoctl(irp, s, channel);
    default:
        return irp;
    }
}

// Except for the restart flush, the request completes at once. Values that are out of range or do
// not apply are ignored without an error status.
Irp* StreamChannels::streamIoctl(Irp* irp, StreamQueues& s, int channel) {
    uint32_t min = transport_->getMinWriteSize(), max = transport_->getWriteBufferSize();
    bool sizes = transport_->getBackplaneType() != kBackplaneTypeDirect;
    uint32_t a = irp->arg2;
    switch (irp->arg) {
    // The ioctl is turned into a flush in place and queued behind earlier data. The flags are set
    // now, not when the flush is sent, so that a START arriving in between is already parked.
    case hlioctl::kFlushRestart:
        irp->kind = IRP_FLUSH;
        irp->arg = 3;
        s.flushPending = true;
        s.flushAcked = false;
        s.irpQ.push_back(irp);
        mgr_.wakeTask();
        return nullptr;
    case hlioctl::kSetJobType: {
        auto it = s.jobs.find(irp->jobId);
        if (it == s.jobs.end()) kkprintf("iio: job type for unknown job %u\n", unsigned(irp->jobId));
        else it->second.typeFlag = a != 0;
        break;
    }
    case hlioctl::kSetWriteSize:
        // A coalescing channel has no upper limit: with limits of 512 and 8192, a size of 16384 is
        // ignored on an ordinary channel and accepted on a coalescing one.
        if (sizes && ((a >= min && a <= max) || (s.coalescing && a >= min))) {
            s.writeSize = a;
            if (s.coalescing) {
                markDataPending(channel);
                // Makes the next pass run the write timer, so that data already gathered is looked
                // at under the new size.
                mgr_.writeTimerDue();
            }
        }
        break;
    case hlioctl::kSetReadSize:
        if (sizes && a >= min && a <= max) s.readSize = a;
        break;
    case 0x120e: s.closing = true; break;
    case 0x1210:
        if (transport_->getBackplaneType() == kQioBackplaneType) {
            s.coalescing = true;
            s.coalescingSize = kCoalescingSize;
        }
        break;
    case 0x1211:
        if (transport_->getBackplaneType() == kQioBackplaneType) s.coalescingSize = a;
        break;
    // The two get requests return the size itself in the status field.
    case hlioctl::kGetWriteSize: irp->status = s.writeSize; break;
    case hlioctl::kGetReadSize: irp->status = s.readSize; break;
    case 0x2205: irp->status = 0; break;
    default: break;
    }
    return irp;
}

bool StreamChannels::closing(int channel) {
    if (channel <= 0 || channel >= chan::kStreamTableSize) return false;
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    return sq_[size_t(channel)].closing;
}

// The backplane task's pass over the channels. It picks up what other tasks queued since the last
// pass; packets from the printer are handled as they arrive.
void StreamChannels::service() {
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        for (int c = 1; c < chan::kStreamTableSize; ++c) {
            StreamQueues& s = sq_[size_t(c)];
            if (!s.irpQ.empty() && !s.readQ.empty()) serviceReadQueue(c);
            if (!s.writeQ.empty())
                for (auto& [id, job] : s.jobs)
                    if (!job.reads.empty()) serveJobReads(c, job);
        }
        // Closes come after the queues, so that data queued earlier first gets the buffers at
        // hand.
        while (!closes_.empty()) {
            Irp* c = closes_.front();
            closes_.pop_front();
            iioProcessStreamFlush(c, int(c->channel));
        }
    }
    // The block above has released the lock, as the lock order demands before the device is
    // called.
    mgr_.deliverAnswers();
}

// Sends the head buffer back to the printer. The queue must not be empty, and the caller has
// filled in the other header fields. The timer state is cleared because it describes the head
// buffer, and the next one starts fresh.
void StreamChannels::returnReadRequest(StreamQueues& s, uint8_t status) {
    Packet* p = s.readQ.front();
    s.readQ.pop_front();
    p->hdr.status = status;
    s.dataAdded = false;
    s.ticks = 0;
    transport_->transSendPacket(p);
}

// Matches the oldest request with the oldest lent buffer until either queue is empty or the
// channel must wait for an acknowledgement. A request can spread over several buffers and a buffer
// can gather several requests of one job. The caller holds the lock.
void StreamChannels::serviceReadQueue(int channel) {
    StreamQueues& s = sq_[size_t(channel)];
    uint16_t version = mgr_.interfaceVersion();
    while (!s.irpQ.empty() && !s.readQ.empty()) {
        if (mgr_.eojModes().sync) {
            if (s.ackAwaited && !(mgr_.faults & IioMgr::kFaultNoAckWait)) {
                // A printer of interface version 0 gets a second before the channel goes on;
                // the channel waits, not the task, so other channels and the printer's
                // acknowledgement are served meanwhile.
                if (version == 0) holdVersion0(channel);
                return;
            }
            if (heldVersion0(channel)) return;
            if (!s.syncStarted) {
                s.syncStarted = true;
                s.starvation = 0;
            }
        }
        Irp* r = s.irpQ.front();
        Packet* p = s.readQ.front();
        // A START needs no buffer space. Its place in the queue means that everything before it
        // has been taken, so it can be answered now.
        if (r->kind == IRP_START) {
            s.irpQ.pop_front();
            answer(r, 0);
            continue;
        }
        // One buffer never carries two jobs: the printer files data by job, and a buffer
        // keeps the job it was filled for (serving the back channel moves the current job).
        if (p->hdr.length && p->hdr.jobId != r->jobId) {
            // The request stays at the head. With data of job 7 in the buffer and a request of job
            // 8, the buffer leaves under job 7 and job 8 begins in the next one.
            returnReadRequest(s, 0);
            continue;
        }
        if (r->jobId != s.currentJob) {
            s.currentJob = r->jobId;
            auto it = s.jobs.find(r->jobId);
            // The flag is copied when the job becomes current, so kSetJobType has to come before
            // the job's first data to count for it.
            s.typeFlag = it != s.jobs.end() && it->second.typeFlag;
        }
        uint32_t capacity = p->hdr.word16, filled = p->hdr.length;
        // The offset counts what earlier buffers took. The comparison keeps the unsigned
        // difference from wrapping.
        uint32_t left = carriesData(r) && r->length > r->offset ? r->length - r->offset : 0;
        // For a 1000-byte write and empty buffers of 512, the first turn copies 512 and sends the
        // buffer; the second copies 488, which finishes the request and usually leaves the buffer
        // waiting for more data.
        uint32_t n = std::min({capacity > filled ? capacity - filled : 0u, left, kMaxCopy});
        if (n) {
            uint8_t* to = printerMemory(p->hdr.data + filled, n);
            if (!to) {
                // The printer lent a buffer outside its memory: it goes back unused.
                kkprintf("iio: read buffer 0x%x of channel %d outside printer memory\n",
                         unsigned(p->hdr.data), channel);
                // The request keeps its place and offset, so the same bytes go into the next
                // buffer.
                returnReadRequest(s, 1);
                continue;
            }
            if (!requestBytes(r, r->offset, to, n)) {
                // A network buffer shorter than its request: the job cannot go on whole.
                kkprintf("iio: zero-copy write of channel %d holds fewer bytes than it claims\n", channel);
                // Only the request is given up. The buffer stays at the head with its old length,
                // since the header is updated only after a successful copy.
                s.irpQ.pop_front();
                answer(r, uint32_t(hlioerr::kChannelReset));
                continue;
            }
            filled += n;
            r->offset += n;
            s.dataAdded = true;
        }
        // The header is brought up to date on every turn, because the read timer may send the
        // buffer later without a request at hand.
        p->hdr.length = filled;
        p->hdr.byte24 = (mgr_.faults & IioMgr::kFaultTypeFlag) ? 2 : s.typeFlag;
        p->hdr.jobId = r->jobId;
        // Requests without data, and writes of length 0, are finished in their first turn.
        bool consumed = !carriesData(r) || r->offset >= r->length;
        bool send = filled >= capacity;
        if (consumed) {
            s.irpQ.pop_front();
            uint8_t marker = markerOf(r);
            uint8_t error = r->kind == IRP_EOJ_ABORT ? kErrorAbandoned : 0;
            // For interface version 0, an end of job on channel 1 goes out as marker 1 and a plain
            // marker 1 becomes 0. The else keeps the first result from being lowered again. Ends
            // of job on other channels stay 2, and only marker 2 can start the wait below.
            if (version == 0) {
                if (marker == 2 && channel == 1) marker = 1;
                else if (marker == 1) marker = 0;
            }
            bool await = false;
            if (marker == 2) {
                s.flushAcked = false;
                // A local acknowledgement stands for the printer's on the print channels.
                await = mgr_.eojModes().sync && !(mgr_.eojModes().local_ack && channel < kLocalAckChannelLimit);
            }
            p->hdr.eoj = marker;
            p->hdr.word26 = error;
            if (error) ++s.abandoned;
            // Any flush sends what the buffer holds (a service's flush of a partly filled
            // buffer must reach the printer); the restart flush goes even when empty.
            send = send || marker || error || (r->kind == IRP_FLUSH && (r->arg == 3 || filled)) ||
                   transport_->getBackplaneType() == kBackplaneTypeDirect;
            // An empty buffer without a marker tells the printer nothing but "not wanted".
            if (!filled && !marker && !error) send = false;
            // The data has been copied, so the request is done even if the buffer stays here to
            // gather more.
            answer(r, 0);
            // Must be set before the buffer is sent, because a local acknowledgement can arrive
            // from inside the send.
            if (await) s.ackAwaited = true;
            if (send) {
                returnReadRequest(s, error ? kStatusDataError : 0);
                continue;
            }
        } else {
            // The request has more data to come, so a full buffer leaves without an end-of-job
            // marker.
            p->hdr.eoj = (send && (mgr_.faults & IioMgr::kFaultEarlyEoj)) ? 2 : 0;
            p->hdr.word26 = 0;
        }
        // Reached with a full buffer whose request is unfinished. If nothing is sent, the next
        // turn goes on filling the same buffer.
        if (send) returnReadRequest(s, 0);
    }
}

// Sends partly filled buffers, so that the last bytes written do not wait for a full one. It also
// measures how long a channel leaves a lent buffer empty.
void StreamChannels::readTimer() {
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        for (int c = 1; c < chan::kStreamTableSize; ++c) {
            StreamQueues& s = sq_[size_t(c)];
            // In sync mode requests may have been held back although a buffer was there, so they
            // are tried again.
            if (mgr_.eojModes().sync && !s.irpQ.empty() && !s.readQ.empty()) serviceReadQueue(c);
            if (s.readQ.empty()) continue;
            Packet* head = s.readQ.front();
            if (!head->hdr.length) {
                // Grows by 5 for each run that finds the head buffer empty: three runs in a row
                // give 15. Data in the buffer sets it back to 0.
                s.starvation += 5;
                s.starvationMax = std::max(s.starvationMax, s.starvation);
                continue;
            }
            s.starvation = 0;
            // Fresh data earns the buffer one more run. Filled before run 1, it is kept then
            // (ticks 1) and sent on run 2, whether or not more data came in between, so steady
            // small writes cannot delay it further.
            if (s.dataAdded) {
                s.dataAdded = false;
                if (++s.ticks < 2) continue;
            }
            // The buffer goes under the job it was filled for, not the channel's current one.
            head->hdr.eoj = 0;
            head->hdr.word26 = 0;
            returnReadRequest(s, 0);
        }
    }
    mgr_.deliverAnswers();
}

// Drops the channel's queued data in both directions. The buffers the printer lent for print data
// stay, and so do the job entries.
void StreamChannels::reset(int channel) {
    if (channel <= 0 || channel >= chan::kStreamTableSize) return;
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        StreamQueues& s = sq_[size_t(channel)];
        std::deque<Irp*> keep;
        for (Irp* r : s.irpQ) {
            // Normal ends of job survive, so the printer still learns that the job is over;
            // everything else, IRP_EOJ_ABORT included, fails with kChannelReset.
            if (r->kind == IRP_EOJ) keep.push_back(r);
            else answer(r, uint32_t(hlioerr::kChannelReset));
        }
        s.irpQ.swap(keep);
        for (auto& [id, job] : s.jobs) {
            for (Irp* r : job.reads) answer(r, uint32_t(hlioerr::kChannelReset));
            job.reads.clear();
        }
        while (!s.writeQ.empty()) {
            discardWrite(s.writeQ.front());
            s.writeQ.pop_front();
        }
    }
    mgr_.deliverAnswers();
}

// Gives the printer its packets back at an orderly shut-down; requests are left alone.
void StreamChannels::returnPackets() {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    for (StreamQueues& s : sq_) {
        while (!s.readQ.empty()) {
            Packet* p = s.readQ.front();
            s.readQ.pop_front();
            p->hdr.status = 0;
            p->hdr.byte24 = 0;
            p->hdr.eoj = 0;
            p->hdr.word26 = 0;
            // A buffer holding print data keeps its length and job number, so that the data is
            // still filed under its job.
            if (!p->hdr.length) p->hdr.jobId = 0;
            transport_->transSendPacket(p);
        }
        while (!s.writeQ.empty()) {
            discardWrite(s.writeQ.front());
            s.writeQ.pop_front();
        }
    }
}

// Returns one kind of packet, lent read buffers or back-channel writes, for one channel or for
// all; channel is ignored when everyChannel is set. No requests are answered.
void StreamChannels::reclaim(bool everyChannel, int channel, bool reads) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    for (int c = 1; c < chan::kStreamTableSize; ++c) {
        if (!everyChannel && c != channel) continue;
        std::deque<Packet*>& q = reads ? sq_[size_t(c)].readQ : sq_[size_t(c)].writeQ;
        while (!q.empty()) {
            Packet* r = q.front();
            q.pop_front();
            if (reads) {
                // Print data already in the buffer goes back with it, never dropped.
                r->hdr.byte24 = 0;
                r->hdr.eoj = 0;
                r->hdr.word26 = 0;
                if (!r->hdr.length) r->hdr.jobId = 0;
            } else {
                r->hdr.length = 0;
                r->hdr.eoj = 0;
                r->hdr.word26 = 4;   // nothing was delivered
            }
            r->hdr.status = 0;
            transport_->transSendPacket(r);
        }
    }
}

}  // namespace printerlink
