// Stream channels, back-channel side: data the printer delivers with its write requests,
// handed to the services' read requests, and the close of a job.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ezj/ezj.h"
#include "printerlink/iio/iio_mgr.h"
#include "printerlink/iio/iio_requests.h"
#include "printerlink/printerlink.h"
#include "printerlink/qio/qio_dma.h"

namespace printerlink {

namespace {
constexpr uint32_t kMaxCopy = 65532;
constexpr uint16_t kErrorDiscarded = 4;
constexpr uint8_t kMarkerEoj = 2;
constexpr uint8_t kMarkerJobId = 5;

}  // namespace

void StreamChannels::answerWrite(Packet* p) {
    p->hdr.length = 0;
    p->hdr.status = 0;
    p->hdr.eoj = 0;
    p->hdr.word26 = 0;
    transport_->transSendPacket(p);
}

void StreamChannels::discardWrite(Packet* p) {
    // A packet whose data a service already took waited only to deliver its marker: the data
    // was not lost, so the printer hears it as delivered.
    if (p->hdr.length && p->consumed >= p->hdr.length) return answerWrite(p);
    if (mgr_.crcParsing() && p->hdr.length > p->consumed) {
        // The data goes nowhere, but the printer's CRC lines in it are still wanted.
        uint32_t n = p->hdr.length - p->consumed;
        if (const uint8_t* d = printerMemory(p->hdr.data + p->consumed, n)) {
            std::vector<uint8_t> copy(d, d + n);
            bpParseBackchannelForCrc(copy.data(), int(n), p->hdr.channel, 0, kBackchannelCrcPattern);
        }
        answerWrite(p);
        return;
    }
    p->hdr.length = 0;
    p->hdr.status = 0;
    p->hdr.eoj = 0;
    p->hdr.word26 = kErrorDiscarded;
    transport_->transSendPacket(p);
}

void StreamChannels::discardJobWrites(StreamQueues& s, uint32_t jobId) {
    std::deque<Packet*> keep;
    for (Packet* p : s.writeQ) {
        // Unmarked data of no job of the channel goes with the job; another job's data stays
        // with that job.
        bool ownerless = p->hdr.eoj == 0 && p->hdr.jobId != jobId && !s.jobs.count(p->hdr.jobId);
        if (p->hdr.jobId == jobId || ownerless) discardWrite(p);
        else keep.push_back(p);
    }
    s.writeQ.swap(keep);
}

void StreamChannels::iioProcessWriteReq(Packet* p) {
    int channel = p->hdr.channel;
    if (channel <= 0 || channel >= chan::kStreamTableSize || !streams_[size_t(channel)].number) {
        if (p->local) return transport_->freePacket(p);
        return discardWrite(p);
    }
    StreamQueues& s = sq_[size_t(channel)];
    uint8_t marker = p->hdr.eoj;
    if (p->local) {
        // The card's own acknowledgement of an end of job.
        if (mgr_.eojModes().sync && marker == kMarkerEoj) s.ackAwaited = false;
        return transport_->freePacket(p);
    }
    uint16_t version = mgr_.interfaceVersion();
    JobEvent* job = nullptr;
    if (auto it = s.jobs.find(p->hdr.jobId); p->hdr.jobId && it != s.jobs.end()) job = &it->second;
    else if (!s.jobs.empty()) job = &s.jobs.begin()->second;
    if (marker == kMarkerEoj && job && (job->jobId == p->hdr.jobId || version == 0)) {
        if (job->hostClosed) {
            ++s.completed;
            uint32_t id = job->jobId;
            discardJobWrites(s, id);
            s.jobs.erase(id);
            job = nullptr;
        } else {
            job->printerEoj = true;
        }
    }
    if (mgr_.eojModes().sync && marker == kMarkerEoj) {
        mgr_.readTimerDue();
        s.ackAwaited = false;
    }
    if (marker == 4 && s.flushPending) {
        s.flushAcked = true;
        s.flushPending = false;
        if (s.parkedStart) {
            answer(s.parkedStart, 0);
            s.parkedStart = nullptr;
        }
    }
    bool foreign = version != 0 && marker != 0 && marker != 3 && marker != kMarkerJobId && job &&
                   p->hdr.jobId != job->jobId;
    bool old_marker3 = (version == 0 || version == 0x108) && marker == 3 && channel != 4 && channel != 5;
    if (!job || job->hostClosed || foreign || old_marker3) return discardWrite(p);
    // A test's fault: one packet of a running job is thrown away; the next reaches its reader.
    constexpr uint32_t kDiscard = IioMgr::kFaultDiscardBackChannel;
    if (mgr_.faults.fetch_and(~kDiscard) & kDiscard) return discardWrite(p);
    p->consumed = 0;
    s.writeQ.push_back(p);
    serveJobReads(channel, *job);
    // The acknowledgement may release print data that waited for it.
    if (!s.irpQ.empty() && !s.readQ.empty()) serviceReadQueue(channel);
}

void StreamChannels::serveJobReads(int channel, JobEvent& job) {
    StreamQueues& s = sq_[size_t(channel)];
    while (!job.reads.empty() && !s.writeQ.empty()) {
        Irp* r = job.reads.front();
        if (r->kind == IRP_READ_ZBUF) {
            serveZbufRead(channel, job);
            continue;
        }
        Packet* w = s.writeQ.front();
        s.currentJob = r->jobId;
        uint32_t left = w->hdr.length > w->consumed ? w->hdr.length - w->consumed : 0;
        if (!r->data) {
            r->data = transport_->getWriteBuffer();
            r->length = 0;
            r->offset = 0;
        }
        uint32_t room = std::min(s.writeSize, transport_->getWriteBufferSize());
        uint32_t n = std::min({left, room > r->length ? room - r->length : 0u, kMaxCopy});
        if (n) {
            const uint8_t* from = writeSource(s, w, n, channel);
            if (!from) continue;
            memcpy(r->data + r->length, from, n);
            if (mgr_.crcParsing()) bpParseBackchannelForCrc(r->data + r->length, int(n), uint16_t(channel), 0, kBackchannelCrcPattern);
            r->length += n;
            w->consumed += n;
        }
        job.reads.pop_front();
        bool drained = w->consumed >= w->hdr.length;
        if (n) {
            answer(r, 0);
            // A marker whose last data went into this read is delivered with the next one.
            if (drained && !endsStream(w->hdr.eoj)) {
                s.writeQ.pop_front();
                answerWrite(w);
            }
            continue;
        }
        if (w->hdr.eoj == kMarkerJobId) r->jobId = w->hdr.jobId;
        answer(r, statusOfMarker(w->hdr.eoj));
        s.writeQ.pop_front();
        answerWrite(w);
    }
}

void StreamChannels::iioProcessStreamFlush(Irp* irp, int channel) {
    if (channel <= 0 || channel >= chan::kStreamTableSize) return answer(irp, 0);
    StreamQueues& s = sq_[size_t(channel)];
    auto it = s.jobs.find(irp->jobId);
    if (it == s.jobs.end()) return answer(irp, 0);
    JobEvent& job = it->second;
    if (s.currentJob == job.jobId) s.currentJob = 0;
    for (Irp* r : job.reads) answer(r, 0);
    job.reads.clear();
    // Nobody reads the job's back channel any more; but once the printer ended the job, its
    // packets stay for the next reader unless the end-of-job packet itself is still queued.
    bool eojQueued = std::any_of(s.writeQ.begin(), s.writeQ.end(), [&](const Packet* p) {
        return p->hdr.jobId == job.jobId && p->hdr.eoj == kMarkerEoj;
    });
    if (!job.printerEoj || eojQueued) discardJobWrites(s, job.jobId);
    if (job.printerEoj) {
        ++s.completed;
        s.jobs.erase(it);
    } else {
        job.hostClosed = true;
    }
    s.closing = false;
    answer(irp, 0);
}

const uint8_t* StreamChannels::writeSource(StreamQueues& s, Packet* w, uint32_t n, int channel) {
    const uint8_t* from = printerMemory(w->hdr.data + w->consumed, n);
    if (from) return from;
    kkprintf("iio: write data 0x%x of channel %d outside printer memory\n", unsigned(w->hdr.data),
             channel);
    s.writeQ.pop_front();
    discardWrite(w);
    return nullptr;
}

}  // namespace printerlink
