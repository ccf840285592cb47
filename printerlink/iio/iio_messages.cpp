// The message channels "menu" and "config": a printer's request waits for a reader, which gets
// the header and the data and writes its answer the same way.
#include "printerlink/iio/iio_messages.h"

#include <algorithm>
#include <cstring>

#include "platform/ezj/ezj.h"
#include "printerlink/iio/iio_mgr.h"

namespace printerlink {

namespace {
constexpr uint8_t kReturnedStatus = 3;

uint8_t* newBuffer(uint32_t size) {
    auto* b = new uint8_t[size];
    memset(b, 0, size);
    return b;
}
}  // namespace

MessageChannels::~MessageChannels() {
    for (Channel* m : {&menu_, &config_}) {
        for (auto* q : {&m->requests, &m->replies}) {
            // Frees the printer packets still held. Parked reads and writes are not touched here;
            // giveBackRequests is what ends those.
            for (Packet* p : *q) transport_->freePacket(p);
            q->clear();
        }
    }
}

void MessageChannels::giveBackRequests() {
    // Moves the parked reads and writes to the answer list and leaves the printer's packets
    // queued. Nothing reaches a reader until takeAnswers collects the list.
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    for (Channel* m : {&menu_, &config_}) {
        for (auto* q : {&m->reads, &m->writes}) {
            for (Irp* r : *q) answer(r, uint32_t(hlioerr::kChannelGone));
            q->clear();
        }
    }
}

// Only records the result, and expects the caller to hold mutex_. Completing the irp here would
// call out under the lock, which the class's lock order forbids.
void MessageChannels::answer(Irp* irp, uint32_t status) {
    irp->status = status;
    answers_.push_back(irp);
}

void MessageChannels::takeAnswers(std::vector<Irp*>& out) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    // Appends, so answers already gathered in out are kept. The list is cleared under the same
    // lock, so each answer is handed out once.
    out.insert(out.end(), answers_.begin(), answers_.end());
    answers_.clear();
}

void MessageChannels::printerRequest(Packet* p, bool menu) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    Channel& m = of(menu);
    // From here the packet is held in one of the two packet queues until it is answered, returned
    // or freed by the destructor.
    m.requests.push_back(p);
    deliver(m);
}

// The caller holds mutex_. The loop stops as soon as requests or reads run out, and the rest wait
// for the next call.
void MessageChannels::deliver(Channel& m) {
    while (!m.requests.empty() && !m.reads.empty()) {
        Packet* p = m.requests.front();
        Irp* r = m.reads.front();
        m.requests.pop_front();
        m.reads.pop_front();
        // kMessageBytes covers header and data together, so the data gets 288 bytes less the
        // header. Longer data is cut, and the reader's header shows the cut length.
        uint32_t n = std::min<uint32_t>({uint32_t(p->data.size()), p->hdr.length, kMessageBytes - kIioHeaderBytes});
        uint8_t* b = newBuffer(kMessageBytes);
        IioPktHdr h = p->hdr;
        h.length = n;
        h.encode(b);
        if (n) memcpy(b + kIioHeaderBytes, p->data.data(), n);
        // The buffer now travels with the read, and the reader gives it back with
        // IRP_RETURN_BUFFER, where it is deleted.
        r->data = b;
        r->length = kIioHeaderBytes + n;
        r->offset = 0;
        m.replies.push_back(p);
        answer(r, 0);
    }
}

// The reader's answer to the oldest request it took (backplane task).
void MessageChannels::service() {
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        for (Channel* m : {&menu_, &config_}) {
            while (!m->writes.empty()) {
                Irp* w = m->writes.front();
                m->writes.pop_front();
                // A write shorter than a header leaves the oldest request in place for the next
                // write to answer.
                if (m->replies.empty() || w->length < kIioHeaderBytes) {
                    kkprintf("iio: message answer of %u bytes without a request\n", unsigned(w->length));
                    answer(w, 0);
                    continue;
                }
                Packet* p = m->replies.front();
                m->replies.pop_front();
                IioPktHdr written = IioPktHdr::decode(w->data);
                // The printer's own fields (its tag, buffer and request) stay as it sent them.
                written.tag = p->hdr.tag;
                written.cls = p->hdr.cls;
                written.code = p->hdr.code;
                written.data = p->hdr.data;
                uint32_t n = std::min<uint32_t>({w->length - kIioHeaderBytes, written.length,
                                                 kMessageBytes - kIioHeaderBytes});
                // Takes the reader's header, with the printer's fields put back above, so a reader
                // can set the rest, such as the status.
                p->hdr = written;
                p->hdr.length = n;
                p->data.assign(w->data + kIioHeaderBytes, w->data + kIioHeaderBytes + n);
                if (mgr_.iio_trace) mgr_.tracePacket("out", p->hdr);
                transport_->transSendPacket(p);
                answer(w, 0);
            }
        }
    }
    // Runs after the block above has released mutex_, since delivering answers leads to the
    // channel device and its lock.
    mgr_.deliverAnswers();
}

void MessageChannels::returnPackets() {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    for (Channel* m : {&menu_, &config_})
        for (auto* q : {&m->requests, &m->replies}) {
            while (!q->empty()) {
                Packet* p = q->front();
                q->pop_front();
                // The printer gets each packet back with status 3 and length 0, so no stale data
                // is sent along.
                p->hdr.status = kReturnedStatus;
                p->hdr.length = 0;
                transport_->transSendPacket(p);
            }
        }
}

size_t MessageChannels::held() const {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    // Counts requests waiting for a reader and those waiting for an answer, but not parked reads
    // or writes.
    return menu_.requests.size() + menu_.replies.size() + config_.requests.size() +
           config_.replies.size();
}

// A nullptr result means the irp is parked and will come out through takeAnswers; otherwise the
// same irp comes back, already finished.
Irp* MessageChannels::handleIrp(Irp* irp, bool menu) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    Channel& m = of(menu);
    irp->status = 0;
    switch (irp->kind) {
    case IRP_READ_BUF:
        irp->data = nullptr;
        irp->length = 0;
        m.reads.push_back(irp);
        deliver(m);
        return nullptr;
    case IRP_WRITE_BUF:
        m.writes.push_back(irp);
        // Sending belongs to the backplane task, so the write waits in its queue until service()
        // runs there.
        mgr_.wakeTask();
        return nullptr;
    case IRP_RETURN_BUFFER:
        delete[] irp->data;
        irp->data = nullptr;
        return irp;
    case IRP_CLOSE:
        // Parked reads end with status 0 and length 0, which tells them apart from a message,
        // whose length is at least that of the header.
        for (Irp* r : m.reads) answer(r, 0);
        m.reads.clear();
        // Requests the closing reader took but never answered go to the next reader, so that
        // no answer is ever paired with another request.
        while (!m.replies.empty()) {
            // Taking the newest first and pushing each to the front restores the arrival order:
            // replies 1, 2 before request 3 become 1, 2, 3.
            m.requests.push_front(m.replies.back());
            m.replies.pop_back();
        }
        return irp;
    default:
        return irp;
    }
}

}  // namespace printerlink
