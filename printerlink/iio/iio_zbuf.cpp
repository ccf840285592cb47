// Stream channels, zero-copy back channel: printer data gathered into network buffers built
// on the transport's write buffers, coalesced while the channel asks for it and delivered by
// the write timer; and the datagram buffers that come back with a network buffer.
#include <algorithm>

#include "platform/ezj/ezj.h"
#include "printerlink/iio/iio_mgr.h"
#include "printerlink/iio/iio_requests.h"
#include "printerlink/printerlink.h"
#include "printerlink/qio/qio_dma.h"

namespace printerlink {

namespace {
constexpr uint32_t kMaxCopy = 65532;
constexpr uint8_t kMarkerJobId = 5;
constexpr int kMaskBits = 32;
}  // namespace

void StreamChannels::markDataPending(int channel) {
    if (channel <= 0 || channel >= chan::kStreamTableSize) return;
    dataPending_[size_t(channel - 1) / kMaskBits] |= 1u << ((channel - 1) % kMaskBits);
}

// Copies n bytes from the printer into the buffer's write buffers, adding one whenever the
// last is full: the bytes copied.
static uint32_t fillZbuf(Transport* t, ZBUF_ID z, const uint8_t* from, uint32_t n, bool crc,
                         int channel) {
    uint32_t done = 0;
    while (done < n) {
        uint8_t* at = nullptr;
        int room = zbufTailRoom(z, &at);
        if (room < 0) break;
        if (room == 0) {
            if (!t->addWriteZbufferSegment(z)) break;
            continue;
        }
        uint32_t k = std::min(uint32_t(room), n - done);
        memcpy(at, from + done, k);
        if (crc) bpParseBackchannelForCrc(at, int(k), uint16_t(channel), 0, kBackchannelCrcPattern);
        zbufGrowLast(z, int(k));
        done += k;
    }
    return done;
}

void StreamChannels::serveZbufRead(int channel, JobEvent& job) {
    StreamQueues& s = sq_[size_t(channel)];
    Irp* r = job.reads.front();
    Packet* w = s.writeQ.front();
    s.currentJob = r->jobId;
    uint32_t left = w->hdr.length > w->consumed ? w->hdr.length - w->consumed : 0;
    // A coalescing channel may ask for blocks longer than one write buffer: the network
    // buffer takes as many as it needs.
    const uint32_t limit = std::max<uint32_t>(s.writeSize, 1);
    uint32_t n = std::min({left, limit > r->length ? limit - r->length : 0u, kMaxCopy});
    if (n && !r->zbuf) {
        r->zbuf = transport_->getWriteZbuffer();
        r->length = 0;
        r->offset = 0;
        if (!r->zbuf) {
            // Without a buffer the data stays with the printer for a later read.
            job.reads.pop_front();
            answer(r, 0);
            return;
        }
    }
    if (n) {
        const uint8_t* from = writeSource(s, w, n, channel);
        if (!from) return;
        n = fillZbuf(transport_, r->zbuf, from, n, mgr_.crcParsing(), channel);
        if (!n) {
            // No write buffer to take it: the data stays with the printer for a later read.
            job.reads.pop_front();
            answer(r, 0);
            return;
        }
        r->length += n;
        w->consumed += n;
    }
    const bool drained = w->consumed >= w->hdr.length;
    if (n) {
        // A marker whose last data went into this read is delivered with the next one.
        if (drained && !endsStream(w->hdr.eoj)) {
            s.writeQ.pop_front();
            answerWrite(w);
        }
        const bool full = r->length >= limit;
        const bool markerNext = drained && endsStream(w->hdr.eoj);
        if (s.coalescing && !full && !markerNext) {
            // More of the printer's packets may join it; the write timer bounds the wait.
            markDataPending(channel);
            return;
        }
        job.reads.pop_front();
        answer(r, 0);
        return;
    }
    job.reads.pop_front();
    if (r->length) {
        // Data gathered before the marker goes first; the marker comes with the next read.
        answer(r, 0);
        return;
    }
    if (w->hdr.eoj == kMarkerJobId) r->jobId = w->hdr.jobId;
    answer(r, statusOfMarker(w->hdr.eoj));
    s.writeQ.pop_front();
    answerWrite(w);
}

void StreamChannels::writeTimer() {
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        const int channels = chan::kStreamTableSize - 1;
        for (int step = 1; step <= channels; ++step) {
            int c = (lastPendingServed_ + step - 1) % channels + 1;
            uint32_t& word = dataPending_[size_t(c - 1) / kMaskBits];
            const uint32_t bit = 1u << ((c - 1) % kMaskBits);
            if (!(word & bit)) continue;
            word &= ~bit;
            lastPendingServed_ = c;
            for (auto& [id, job] : sq_[size_t(c)].jobs) {
                if (job.reads.empty()) continue;
                Irp* r = job.reads.front();
                if (r->kind == IRP_READ_ZBUF && r->zbuf && r->length) {
                    job.reads.pop_front();
                    answer(r, 0);
                }
                break;
            }
        }
    }
    mgr_.deliverAnswers();
}

void StreamChannels::holdVersion0(int channel) {
    uint32_t& until = v0HoldUntil_[size_t(channel)];
    if (!until) until = (tickGet() + uint32_t(sysClkRateGet())) | 1;   // 0 means not held
}

bool StreamChannels::heldVersion0(int channel) {
    uint32_t& until = v0HoldUntil_[size_t(channel)];
    if (!until) return false;
    if (int32_t(tickGet() - until) < 0) return true;
    until = 0;
    return false;
}

}  // namespace printerlink
