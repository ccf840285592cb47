// Datagram channels: the service side queues requests, the backplane task pairs them with the
// printer's packets and copies the messages.
#include <cstring>

#include "platform/ezj/ezj.h"
#include "printerlink/iio/iio_mgr.h"
#include "printerlink/iio/iio_requests.h"
#include "printerlink/printerlink.h"
#include "printerlink/qio/qio_dma.h"

namespace printerlink {

namespace {
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusRefused = 1;
constexpr uint8_t kStatusReclaimed = 3;
constexpr uint16_t kSubAnswerAtOnce = 5;
constexpr uint32_t kIoctlLimitA = 0x2201, kIoctlLimitB = 0x2203, kIoctlLimitC = 0x2205;
constexpr uint32_t kIoctlZero = 0x220d, kIoctlCopyWords = 0x220c;

uint32_t g_idle_passes = 0;   // passes of any datagram channel that could do nothing
}  // namespace

int DgramChannel::instances = 0;

DgramChannel::DgramChannel(uint16_t s, const std::string& n, uint32_t i, uint32_t max)
    : socket(s), name(n), id(i), max_size(max) {
    ++instances;
}

DgramChannel::~DgramChannel() { --instances; }

// The buffer address and the capacity in word16 stay untouched, because serviceChannel later needs
// both to place and size the message.
void DgramChannel::makeCredit(Packet* p) {
    p->hdr.code = 1;
    dgSetSubCode(p->hdr, 1);
    p->hdr.length = 0;
    p->hdr.status = kStatusOk;
}

// The requests only move to the answer list here; someone still has to collect them with
// takeAnswers. Queued packets stay where they are, and the destructor frees them.
void DatagramChannels::giveBackRequests() {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    auto back = [this](std::deque<Irp*>& q) {
        for (Irp* r : q) answer(r, uint32_t(hlioerr::kChannelGone));
        q.clear();
    };
    for (DgramChannel* c : dgrams_.channels()) {
        back(c->reads);
        back(c->writes);
    }
    back(closes_);
}

Packet* DgramChannel::refuse(Packet* p) {
    p->hdr.status = kStatusRefused;
    p->hdr.length = 0;
    return p;
}

PmlRequestDgramChannel::PmlRequestDgramChannel(uint32_t max)
    : DgramChannel(chan::kPmlSocket, "pmlRequest.0", chan::kPmlRequest, max) {}

// Raises the count that ProcessPacket lowers with each reply. sendsTracked then stays set until
// discardData, so a reply is kept only on a handle that has written something.
void PmlRequestDgramChannel::trackSends() {
    ++outstanding;
    sendsTracked = true;
}

void PmlRequestDgramChannel::discardData() {
    sendsTracked = false;
    // A reply the printer never sent must not hold back the next handle's replies for good.
    outstanding = 0;
}

Packet* PmlRequestDgramChannel::ProcessPacket(Packet* p) {
    const IioPktHdr& h = p->hdr;
    uint16_t sub = dgSubCode(h);
    // These packets bring an empty buffer rather than a message, so they go straight to the
    // credits that writes draw on.
    if (h.cls == kIioDgram5 && (h.code == 2 || (h.code == 1 && sub == 2))) {
        makeCredit(p);
        credits.push_back(p);
        return nullptr;
    }
    bool reply = (h.cls == kIioDgram5 && h.code == 1 && (sub == 3 || sub == 4)) ||
                 (h.cls == kIioDgram4 && h.code == 1 && (sub == 2 || sub == 3));
    if (!reply) return refuse(p);
    ++received;
    // The test keeps the unsigned count from wrapping when a reply comes with nothing outstanding.
    if (outstanding) --outstanding;
    // Replies are matched by count, not by content. With two requests outstanding, the first reply
    // lowers the count to 1 and becomes a credit; the second lowers it to 0 and is kept for the
    // reader.
    if (sendsTracked && outstanding == 0) {
        data.push_back(p);
        return nullptr;
    }
    // Nobody waits for it: the packet only becomes a credit again.
    return FinishReceiveData(p);
}

Packet* PmlRequestDgramChannel::FinishReceiveData(Packet* p) {
    makeCredit(p);
    credits.push_back(p);
    return nullptr;
}

PmlTrapDgramChannel::PmlTrapDgramChannel(uint32_t max)
    : DgramChannel(chan::kPmlSocket, "pmlTrap.0", chan::kPmlTrap, max) {}

Packet* PmlTrapDgramChannel::ProcessPacket(Packet* p) {
    // Only class 4, code 1, sub-code 1 is a trap. This channel gets its credits solely from traps
    // that were read, through FinishReceiveData.
    if (p->hdr.cls != kIioDgram4 || p->hdr.code != 1 || dgSubCode(p->hdr) != 1) return refuse(p);
    ++traps;
    data.push_back(p);
    return nullptr;
}

Packet* PmlTrapDgramChannel::FinishReceiveData(Packet* p) {
    // The packet becomes the acknowledgement and waits as a credit: the reader's write of
    // its outcome (0x87 and a status) travels back in it.
    p->hdr.code = 1;
    dgSetSubCode(p->hdr, 3);
    p->hdr.length = 0;
    p->hdr.status = kStatusOk;
    credits.push_back(p);
    return nullptr;
}

// The base class needs a name before the text can be formatted, so it gets an empty one that the
// body replaces. A datagram socket numbered 10 becomes "xipdg0A.0", and its id is the datagram
// base plus 10.
XipGeneralDgramChannel::XipGeneralDgramChannel(uint16_t s, uint32_t max)
    : DgramChannel(s, "", s == chan::kXipControlSocket ? chan::kXipControl : chan::kXipDatagramBase + s, max) {
    char text[16];
    snprintf(text, sizeof text, "xipdg%02X.0", unsigned(s));
    name = s == chan::kXipControlSocket ? "xipctrl.0" : text;
}

Packet* XipGeneralDgramChannel::ProcessPacket(Packet* p) {
    IioPktHdr& h = p->hdr;
    if (h.cls == kIioDgram4) {
        if (h.code == 1 && dgSubCode(h) == 1) {
            data.push_back(p);
            return nullptr;
        }
        // Other class 4 packets carry nothing for a reader; they go back at once as accepted, with
        // the sub-code cleared.
        h.status = kStatusOk;
        dgSetSubCode(h, 0);
        return p;
    }
    if (h.cls == kIioDgram5) {
        makeCredit(p);
        credits.push_back(p);
        return nullptr;
    }
    return refuse(p);
}

// Unlike the PML channels, a packet that was read returns to the printer instead of becoming a
// credit. Writes on these sockets therefore depend on class 5 packets alone.
Packet* XipGeneralDgramChannel::FinishReceiveData(Packet* p) {
    p->hdr.status = kStatusOk;
    p->hdr.length = 0;
    return p;
}

std::unique_ptr<DgramChannel>* DgramMap::slotOf(uint32_t id) {
    if (id == chan::kPmlRequest) return &pmlRequest_;
    if (id == chan::kPmlTrap) return &pmlTrap_;
    if (id == chan::kXipControl) return &xipControl_;
    uint32_t n = id - chan::kXipDatagramBase;
    // An id below the base makes the unsigned subtraction wrap, so the id itself is compared as
    // well as the range of n.
    if (id > chan::kXipDatagramBase && n >= uint32_t(chan::kXipFirst) && n <= uint32_t(chan::kXipLast))
        return &xip_[n - chan::kXipFirst];
    return nullptr;
}

// The channel must not be null. The slot owns it, while order_ holds a plain pointer for walking
// the channels in the order they were added; the map has no removal, so those pointers stay valid
// as long as the map does. An id without a slot is turned down like a taken one.
bool DgramMap::addChannel(std::unique_ptr<DgramChannel> c) {
    auto* slot = slotOf(c->id);
    if (!slot || *slot) return false;
    order_.push_back(c.get());
    *slot = std::move(c);
    return true;
}

DgramChannel* DgramMap::findChannel(uint32_t id) const {
    auto* slot = const_cast<DgramMap*>(this)->slotOf(id);
    return slot ? slot->get() : nullptr;
}

DgramChannel* DgramMap::findChannelBySocket(uint16_t s) const {
    if (s == chan::kXipControlSocket) return xipControl_.get();
    if (s >= chan::kXipFirst && s <= chan::kXipLast) return xip_[s - chan::kXipFirst].get();
    // Requests and traps share the PML socket; by socket alone the answer is the request channel.
    // Telling them apart takes the packet's class and sub-code.
    if (s == chan::kPmlSocket) return pmlRequest_.get();
    return nullptr;
}

DgramChannel* DgramMap::findChannel(const Packet& p, uint16_t version) const {
    uint16_t s = p.hdr.channel;
    if (s != chan::kPmlSocket) return findChannelBySocket(s);
    uint16_t sub = dgSubCode(p.hdr);
    // Class 4 with sub-code 3 depends on the interface version: at version 0 it belongs to the
    // trap channel, at any other version it is a reply for the request channel.
    if (p.hdr.cls == kIioDgram4 && (sub == 1 || (version == 0 && sub == 3))) return pmlTrap_.get();
    return pmlRequest_.get();
}

// Buffers are made on demand up to kBuffers and then reused, the last one returned going out
// first. Null means that all of them are out. The pool has no lock of its own; DatagramChannels
// calls it under its mutex.
uint8_t* DgramBufferPool::get() {
    if (!free_.empty()) {
        uint8_t* b = free_.back();
        free_.pop_back();
        return b;
    }
    if (made_ >= kBuffers) return nullptr;
    ++made_;
    return new uint8_t[kBufferBytes];
}

void DgramBufferPool::put(uint8_t* b) {
    // made_ is not lowered, since a returned buffer still counts towards the limit. The buffer
    // must come from new[], because the destructor releases it with delete[].
    if (b) free_.push_back(b);
}

DgramBufferPool::~DgramBufferPool() {
    // Covers only the buffers that are back in the pool. One still with a reader is released
    // through IioFreeDatagramBuffer.
    for (uint8_t* b : free_) delete[] b;
}

// ---- the channels' side ----

static void freeDatagramZbuf(uint8_t* block, void*) { IioFreeDatagramBuffer(block); }

void DatagramChannels::wrapDatagram(Irp* r) {
    ZBUF_ID z = zbufCreate();
    if (!z || zbufInsertBuf(z, r->data, int(DgramBufferPool::kBufferBytes), int(r->length),
                            freeDatagramZbuf, nullptr) < 0) {
        // The reader gets the buffer without a network buffer (and learns it at 0x1501).
        kkprintf("iio: no network buffer for a datagram\n");
        if (z) zbufDelete(z);
        return;
    }
    // From here the network buffer owns the block, and its free routine brings the block back to
    // the pool. Clearing data keeps the request from being a second owner.
    r->zbuf = z;
    r->data = nullptr;
}

void DatagramChannels::freeBuffer(uint8_t* buffer) {
    bool waiting = false;
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        pool_.put(buffer);
        // The pool is shared, so one returned buffer lets every waiting channel try again. Until
        // its flag is cleared, needsService does not count a channel's pending reads.
        for (DgramChannel* d : dgrams_.channels())
            if (d->waitingForBuffer) {
                d->waitingForBuffer = false;
                waiting = true;
            }
    }
    if (waiting) mgr_.wakeTask();
}


// Frees the printer's packets only. Requests still queued are not answered here; giveBackRequests
// does that and has to run earlier.
DatagramChannels::~DatagramChannels() {
    for (DgramChannel* c : dgrams_.channels()) {
        for (auto* q : {&c->credits, &c->data}) {
            for (Packet* p : *q) transport_->freePacket(p);
            q->clear();
        }
    }
}

// Called with the mutex held. The request only joins a list, so its owner is not called back from
// inside the lock.
void DatagramChannels::answer(Irp* irp, uint32_t status) {
    irp->status = status;
    answers_.push_back(irp);
}

void DatagramChannels::takeAnswers(std::vector<Irp*>& out) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    out.insert(out.end(), answers_.begin(), answers_.end());
    answers_.clear();
}

// A request that comes back is finished; null means it was queued and will return later through
// the answer list. A request for an unknown channel comes back with its status unchanged.
Irp* DatagramChannels::handleIrp(Irp* irp) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    DgramChannel* c = dgrams_.findChannel(irp->channel);
    if (!c) return irp;
    irp->status = 0;
    switch (irp->kind) {
    case IRP_OPEN:
        return irp;
    case IRP_START:
        irp->arg = 0;
        return irp;
    case IRP_CLOSE:
        closes_.push_back(irp);
        mgr_.wakeTask();
        return nullptr;
    case IRP_READ_ZBUF:
    case IRP_READ_BUF:
        irp->data = nullptr;
        irp->length = 0;
        irp->offset = 0;
        c->reads.push_back(irp);
        // With no data queued there is no point in waking the task: printerPacket services the
        // channel itself when a packet arrives.
        if (c->needsService()) mgr_.wakeTask();
        return nullptr;
    case IRP_WRITE_BUF:
    case IRP_WRITE_ZBUF:
        irp->offset = 0;
        c->writes.push_back(irp);
        if (c->needsService()) mgr_.wakeTask();
        return nullptr;
    case IRP_RETURN_BUFFER: {
        pool_.put(irp->data);
        irp->data = nullptr;
        bool waiting = false;
        for (DgramChannel* d : dgrams_.channels())
            if (d->waitingForBuffer) {
                d->waitingForBuffer = false;
                waiting = true;
            }
        if (waiting) mgr_.wakeTask();
        return irp;
    }
    case IRP_IOCTL:
        switch (irp->arg) {
        // The limit travels in the status field itself, so a nonzero status is the result here.
        case kIoctlLimitA: case kIoctlLimitB: case kIoctlLimitC: irp->status = c->max_size; break;
        case kIoctlZero: irp->status = 0; break;
        case kIoctlCopyWords: {
            // argPointer must lead to at least four 32-bit words: the first two are read and the
            // last two are written.
            auto* words = reinterpret_cast<uint32_t*>(irp->argPointer);
            if (!words) {
                irp->status = uint32_t(-1);
                break;
            }
            words[2] = words[0];
            words[3] = words[1];
            break;
        }
        default: break;
        }
        return irp;
    default:
        return irp;
    }
}

void DatagramChannels::printerPacket(Packet* p) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    IioPktHdr& h = p->hdr;
    uint16_t sub = dgSubCode(h);
    auto sendBack = [&](uint8_t status) {
        h.status = status;
        h.length = 0;
        transport_->transSendPacket(p);
    };
    // Answered before the class, modifier and channel are looked at, so it succeeds even for a
    // socket without a channel.
    if (sub == kSubAnswerAtOnce) return sendBack(kStatusOk);
    bool ok = h.modifier == 0 &&
              ((h.cls == kIioDgram4 && h.code == 1 && (sub == 0 || sub == 1 || sub == 3 || sub == 4)) ||
               (h.cls == kIioDgram5 && (h.code == 1 || h.code == 2) &&
                (sub == 0 || sub == 2 || sub == 3 || sub == 4)));
    DgramChannel* c = ok ? dgrams_.findChannel(*p, mgr_.interfaceVersion()) : nullptr;
    if (!c || h.length > c->max_size) {
        // Counts only packets too long for a known channel; those the channel itself refuses are
        // not included.
        if (c) ++c->refused;
        return sendBack(kStatusRefused);
    }
    // Once sent, the packet belongs to the transport again, so neither p nor h may be used after
    // this line.
    if (Packet* out = c->ProcessPacket(p)) transport_->transSendPacket(out);
    // The packet may be the credit a write was waiting for, or the data a read was waiting for.
    serviceChannel(c);
}

// Runs with the mutex held. Each round pairs one write with one credit or one read with one data
// packet, writes first, until neither pair is left or the pool runs dry.
void DatagramChannels::serviceChannel(DgramChannel* c) {
    bool did = false;
    for (;;) {
        if (!c->writes.empty() && !c->credits.empty()) {
            Irp* w = c->writes.front();
            Packet* p = c->credits.front();
            c->writes.pop_front();
            c->credits.pop_front();
            c->trackSends();
            // One write uses one credit. A write of 900 bytes into a credit of 512, on a channel
            // with a maximum of 1024, sends 512 bytes, and offset tells the writer so. An empty
            // write still travels, as a message of length 0.
            uint32_t n = std::min({w->length, p->hdr.word16, c->max_size});
            uint8_t* to = n ? printerMemory(p->hdr.data, n) : nullptr;
            if (n && !to) {
                // A credit outside printer memory cannot carry the message: it goes back
                // refused and the request waits for the next credit.
                kkprintf("iio: datagram credit 0x%x of %s outside printer memory\n",
                         unsigned(p->hdr.data), c->name.c_str());
                c->writes.push_front(w);
                p->hdr.status = kStatusRefused;
                p->hdr.length = 0;
                transport_->transSendPacket(p);
                // The loop still ends, because every round through here uses up a credit.
                continue;
            }
            if (n && !requestBytes(w, 0, to, n)) n = 0;
            p->hdr.length = n;
            p->hdr.status = kStatusOk;
            ++c->sent;
            c->bytesSent += n;
            transport_->transSendPacket(p);
            w->offset = n;
            answer(w, 0);
            did = true;
            continue;
        }
        if (!c->reads.empty() && !c->data.empty() && !c->waitingForBuffer) {
            // Taken before either queue is touched, so when the pool is empty the request and the
            // packet simply keep their places.
            uint8_t* buffer = pool_.get();
            if (!buffer) {
                ++c->noBufferReads;
                c->waitingForBuffer = true;
                break;
            }
            Packet* p = c->data.front();
            Irp* r = c->reads.front();
            c->data.pop_front();
            c->reads.pop_front();
            uint32_t n = std::min(p->hdr.length, c->max_size);
            const uint8_t* from = n ? printerMemory(p->hdr.data, n) : nullptr;
            if (n && !from) {
                kkprintf("iio: datagram 0x%x of %s outside printer memory\n", unsigned(p->hdr.data),
                         c->name.c_str());
                // The read is still completed, with an empty datagram, and the packet goes through
                // its normal return.
                n = 0;
            }
            // The copy has to come before FinishReceiveData, which may hand the packet back to the
            // printer or turn it into a credit.
            if (n) memcpy(buffer, from, n);
            c->bytesReceived += n;
            if (Packet* out = c->FinishReceiveData(p)) transport_->transSendPacket(out);
            r->data = buffer;
            r->length = n;
            r->offset = 0;
            // Needs data and length already set, since the network buffer is built from both.
            if (r->kind == IRP_READ_ZBUF) wrapDatagram(r);
            answer(r, 0);
            did = true;
            continue;
        }
        break;
    }
    if (!did) {
        ++c->idlePasses;
        ++g_idle_passes;
    }
}

void DatagramChannels::service() {
    {
        std::lock_guard<std::recursive_mutex> lk(mutex_);
        while (!closes_.empty()) {
            Irp* close = closes_.front();
            closes_.pop_front();
            if (DgramChannel* c = dgrams_.findChannel(close->channel)) {
                // What was asked before the close and can be done now is done first: an
                // acknowledgement written just before it still reaches the printer.
                if (c->needsService()) serviceChannel(c);
                c->discardData();
                for (auto* q : {&c->reads, &c->writes}) {
                    for (Irp* r : *q) {
                        // Requests cut off by the close end with status 0 and length 0.
                        r->length = 0;
                        answer(r, 0);
                    }
                    q->clear();
                }
                while (!c->data.empty()) {
                    Packet* p = c->data.front();
                    c->data.pop_front();
                    // Unread packets take the same way as read ones, so each goes back to the
                    // printer or stays as a credit for the next handle.
                    if (Packet* out = c->FinishReceiveData(p)) transport_->transSendPacket(out);
                }
            }
            // Answered last, so the channel's other requests stand before the close in the answer
            // list.
            answer(close, 0);
        }
        for (DgramChannel* c : dgrams_.channels())
            if (c->needsService()) serviceChannel(c);
    }
    mgr_.deliverAnswers();
}

void DatagramChannels::reclaim(uint16_t socket, uint8_t cls) {
    std::lock_guard<std::recursive_mutex> lk(mutex_);
    for (DgramChannel* c : dgrams_.channels()) {
        // The PML request and trap channels have the same socket, so reclaiming it sweeps both.
        if (socket && c->socket != socket) continue;
        for (auto* q : {&c->credits, &c->data}) {
            for (auto it = q->begin(); it != q->end();) {
                Packet* p = *it;
                if (p->hdr.cls != cls) {
                    ++it;
                    continue;
                }
                // Taken off the queue before it is sent, so that no queue keeps a packet the
                // transport owns; erase also yields the next position.
                it = q->erase(it);
                if (cls == kIioDgram4) {
                    p->hdr.status = kStatusReclaimed;
                    p->hdr.code = 0;
                } else {
                    p->hdr.status = kStatusOk;
                    p->hdr.code = 3;
                }
                p->hdr.modifier = 0;
                dgSetSubCode(p->hdr, 0);
                p->hdr.length = 0;
                transport_->transSendPacket(p);
            }
        }
    }
}

uint32_t iioDatagramIdlePasses() { return g_idle_passes; }

}  // namespace printerlink

void IioFreeDatagramBuffer(uint8_t* buffer) {
    using namespace printerlink;
    // Without a manager there is no pool to return to, so the block is released directly, matching
    // the new[] in DgramBufferPool::get.
    if (!IioMgrPtr) {
        delete[] buffer;
        return;
    }
    IioMgrPtr->freeDatagramBuffer(buffer);
}
