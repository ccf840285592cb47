// The channel device's registry of channels, its request pool and the answers of handlers.
#include <cerrno>
#include <cstring>

#include "platform/ezj/ezj.h"
#include "printerlink/hlio/hlio.h"

namespace printerlink {

// Null until the device exists; the two Backplane functions below drop an answer that arrives
// while it is null.
Hlio* hlio = nullptr;
uint32_t HlioHandleInfo::masterJobId = 1;

namespace {
constexpr uint32_t kNeverChosen = 9999;   // open count from which a channel is not picked
}

void Backplane::handleResponse(Irp* irp) {
    if (hlio) hlio->handleResponse(irp);
}

void Backplane::handleResponses(const std::vector<Irp*>& irps) {
    if (hlio) hlio->handleResponses(irps);
}

Hlio::Hlio() : VxwDevice("/dev/hlio") {}

Hlio::~Hlio() {
    for (Irp* i : freeQ_) delete i;
    for (BpInfo* b : bpInfoList_) delete b;
    for (BpInfo* b : bpFreeList_) delete b;
    for (HlioHandleInfo* h : freeHiQ_) delete h;
}

int Hlio::registerHandler(const char* name, uint32_t id, Backplane* handler, uint32_t maxWrite,
                          bool activateOnClose) {
    // Without a handler, send() would have nobody to call, so such a channel never enters the
    // list.
    if (!name || !handler) {
        errno = hlioerr::kBadRegistration;
        return -1;
    }
    Lock lk(mutex_);
    BpInfo* b;
    if (!bpFreeList_.empty()) {
        b = bpFreeList_.front();
        bpFreeList_.pop_front();
        *b = BpInfo{};
    } else {
        b = new BpInfo();
    }
    b->name = name;
    b->handler = handler;
    b->id = id;
    // A limit of 0 means no limit; the answer to a start request can later replace the value.
    b->maxWrite = maxWrite ? maxWrite : chan::kNoWriteLimit;
    b->activateOnClose = activateOnClose;
    // Nothing checks for duplicates: several channels may share a name, and lookup() then spreads
    // the opens over them.
    bpInfoList_.push_back(b);
    return 0;
}

int Hlio::unregisterHandler(const char* name, uint32_t id) {
    Lock lk(mutex_);
    for (auto it = bpInfoList_.begin(); it != bpInfoList_.end(); ++it) {
        BpInfo* b = *it;
        if (!name || b->name != name || b->id != id) continue;
        bpInfoList_.erase(it);
        // Answered reads go first, while the channel still names its handler: their buffers
        // are the handler's to take back.
        for (auto* q : {&b->inProgressQ, &b->finishingQ})
            for (HlioHandleInfo* h : std::deque<HlioHandleInfo*>(*q))
                while (!h->readQ.empty()) {
                    // The outer loop walks a copy of the queue because releasing a request can end
                    // in freeHandle(), which erases from the real one.
                    Irp* r = h->readQ.front();
                    h->readQ.pop_front();
                    releaseIrp(r);
                }
        // From here send() answers any further request of these handles with kChannelGone. All
        // handles are detached before the first is woken.
        for (auto* q : {&b->openedQ, &b->inProgressQ, &b->finishingQ})
            for (HlioHandleInfo* h : *q) h->channel = nullptr;
        for (auto* q : {&b->openedQ, &b->inProgressQ, &b->finishingQ})
            for (HlioHandleInfo* h : *q) wakeBoth(h);
        b->openedQ.clear();
        b->inProgressQ.clear();
        b->finishingQ.clear();
        // The record is kept for the next registerHandler(), which resets it before use.
        bpFreeList_.push_back(b);
        return 0;
    }
    errno = hlioerr::kBadRegistration;
    return -1;
}

int Hlio::registerChannel(const std::string& name, uint32_t id, uint32_t max_write,
                          bool activate_on_close) {
    // setHandler() must have run before; with no default handler the registration fails with
    // kBadRegistration.
    return registerHandler(name.c_str(), id, defaultHandler_, max_write, activate_on_close);
}

void Hlio::unregisterChannel(uint32_t id) {
    // The name is copied under the lock because unregisterHandler() needs both name and id. If
    // several channels carry the id, the last in the list is the one removed; an unknown id does
    // nothing.
    std::string name;
    {
        Lock lk(mutex_);
        for (BpInfo* b : bpInfoList_)
            if (b->id == id) name = b->name;
    }
    if (!name.empty()) unregisterHandler(name.c_str(), id);
}

size_t Hlio::requestsOut() {
    Lock lk(mutex_);
    return requestsOut_;
}

int Hlio::channelCount(const char* prefix) {
    Lock lk(mutex_);
    int n = 0;
    for (BpInfo* b : bpInfoList_)
        if (b->name.compare(0, strlen(prefix), prefix) == 0) ++n;
    return n;
}

// Finds the channel whose registered name begins the name asked for, so a channel "/a" matches
// "/a/b". Among matches the lowest open count wins, not the longest name; on a tie the earliest
// registered stays. With counts 3, 1, 1 the second is returned. Null means no match.
BpInfo* Hlio::lookup(const char* name) {
    Lock lk(mutex_);
    BpInfo* best = nullptr;
    for (BpInfo* b : bpInfoList_) {
        if (strncmp(name, b->name.c_str(), b->name.size()) != 0) continue;
        if (b->openCount >= kNeverChosen) continue;
        if (!best || b->openCount < best->openCount) best = b;
    }
    return best;
}

Irp* Hlio::newIrp(HlioHandleInfo* h, uint32_t kind) {
    Irp* irp;
    if (!freeQ_.empty()) {
        irp = freeQ_.front();
        freeQ_.pop_front();
        // The write storage is moved aside so that the reset does not throw away its allocated
        // room.
        std::vector<uint8_t> keep = std::move(irp->storage);
        *irp = Irp{};
        irp->storage = std::move(keep);
    } else {
        irp = new Irp();
    }
    ++requestsOut_;
    irp->kind = kind;
    irp->owner = h;
    // The job number is fixed when the request is made; a later change in the handle does not
    // reach it.
    irp->jobId = h->jobId;
    irp->channel = h->channel ? h->channel->id : 0;
    // Each request is counted under its kind, and releaseIrp() takes it off by the same grouping.
    // The counts must balance, since a closed handle is freed only when all three are zero.
    switch (kind) {
    case IRP_READ_BUF:
    case IRP_READ_ZBUF:
        if (++h->reads > maxReads_) maxReads_ = h->reads;
        break;
    case IRP_WRITE_BUF:
    case IRP_WRITE_ZBUF:
        if (++h->writes > maxWritesSeen_) maxWritesSeen_ = h->writes;
        break;
    default:
        if (++h->others > maxOthers_) maxOthers_ = h->others;
        break;
    }
    return irp;
}

void Hlio::releaseIrp(Irp* irp) {
    HlioHandleInfo* h = irp->owner;
    switch (irp->kind) {
    case IRP_READ_BUF:
    case IRP_READ_ZBUF:
        if (h->reads) --h->reads;
        if (irp->data && h->channel) {
            // The buffer is the handler's: it goes back before the request is reused.
            irp->kind = IRP_RETURN_BUFFER;
            // The request changes group from reads to others: with counts 1 and 0 it becomes 0 and
            // 1, and the answer to the return brings it here again to reach 0 and 0. Until then it
            // still counts as out of the pool.
            ++h->others;
            send(h, irp);
            return;
        }
        break;
    case IRP_WRITE_BUF:
    case IRP_WRITE_ZBUF:
        if (h->writes) --h->writes;
        break;
    default:
        if (h->others) --h->others;
        break;
    }
    irp->data = nullptr;
    // A buffer still attached (a read nobody took, a write never copied) goes with it.
    if (irp->zbuf) zbufDelete(irp->zbuf);
    irp->zbuf = 0;
    --requestsOut_;
    // With 1000 requests already pooled, the next one is deleted instead.
    if (freeQ_.size() < kPoolLimit) freeQ_.push_back(irp);
    else delete irp;
    // The last request to come back frees a closed handle, so h may be gone after this line.
    if (h->closed && !h->reads && !h->writes && !h->others) freeHandle(h);
}

void Hlio::freeHandle(HlioHandleInfo* h) {
    if (BpInfo* b = h->channel)
        for (auto* q : {&b->openedQ, &b->inProgressQ, &b->finishingQ})
            for (auto it = q->begin(); it != q->end();)
                it = *it == h ? q->erase(it) : it + 1;
    h->state = HI_IDLE;
    delete h;
}

// A null result from the handler means it keeps the request and answers later through
// handleResponse(). The wait flag does not block here; it only marks the request and reports a
// missing immediate answer. An immediate answer is processed inside this call, so callers must set
// their state first.
void Hlio::send(HlioHandleInfo* h, Irp* irp, bool wait) {
    BpInfo* b = h->channel;
    if (!b) {
        irp->status = uint32_t(hlioerr::kChannelGone);
        processAnswer(irp);
        return;
    }
    irp->wait = wait;
    irp->channel = b->id;
    Irp* answered = b->handler->handleIrp(irp);
    if (answered) processAnswer(answered);
    else if (wait) kkprintf("hlio: no immediate answer to request 0x%x\n", unsigned(irp->kind));
}

void Hlio::handleResponse(Irp* irp) {
    if (!irp || irp->marker != 0x315) return;
    Lock lk(mutex_);
    processAnswer(irp);
}

void Hlio::handleResponses(const std::vector<Irp*>& irps) {
    Lock lk(mutex_);
    for (Irp* irp : irps)
        if (irp && irp->marker == 0x315) processAnswer(irp);
}

void Hlio::failHandle(HlioHandleInfo* h, uint32_t error) {
    h->lastError = error;
    // The state is set before the wakeups, so that a woken reader or writer finds the failure.
    h->state = HI_FAILED;
    wakeBoth(h);
}

void Hlio::wakeBoth(HlioHandleInfo* h) {
    wakeupReader(h);
    wakeupWriter(h);
}

// Moves the handle's state on according to the answered request. Most kinds end in releaseIrp();
// an answered read is instead parked in readQ for a reader. For a handle that is closing or
// closed, an answer starts nothing new.
void Hlio::processAnswer(Irp* irp) {
    HlioHandleInfo* h = irp->owner;
    bool gone = h->closed || h->state == HI_CLOSING || h->state == HI_CLOSED;
    switch (irp->kind) {
    case IRP_OPEN:
        if (irp->status && !gone) {
            failHandle(h, irp->status);
        } else if (gone) {
            // The open request itself is still counted in others, so releasing the held ioctls
            // cannot free h during the loop.
            while (!h->ioctlQ.empty()) {
                releaseIrp(h->ioctlQ.front());
                h->ioctlQ.pop_front();
            }
        } else if (h->state == HI_FIRST) {
            // Ioctls held back until the open was answered go out before the start request, so the
            // handler sees them first.
            while (!h->ioctlQ.empty()) {
                Irp* held = h->ioctlQ.front();
                h->ioctlQ.pop_front();
                send(h, held);
            }
            // Must precede the send: the start answer may come at once, and only a handle in
            // HI_STARTING becomes active.
            h->state = HI_STARTING;
            send(h, newIrp(h, IRP_START));
        }
        break;
    case IRP_START:
        if (irp->status && !gone) {
            failHandle(h, irp->status);
        } else if (!gone) {
            // A nonzero answer sets the write limit of the whole channel, not just this handle; 0
            // leaves it as it was.
            if (irp->arg && h->channel) h->channel->maxWrite = irp->arg;
            if (h->state == HI_STARTING) {
                h->state = HI_ACTIVE;
                primeBackplane(h);
                if (!h->readQ.empty()) wakeupReader(h);
                wakeupWriter(h);
            }
        }
        break;
    case IRP_READ_BUF:
    case IRP_READ_ZBUF:
        if (!gone && h->channel) {
            // Failed reads are queued too, so the reader learns the status. The request stays
            // counted in reads until it is taken and released.
            h->readQ.push_back(irp);
            wakeupReader(h);
            return;
        }
        break;
    case IRP_WRITE_BUF:
    case IRP_WRITE_ZBUF:
        // A write the handler could not deliver ends the job: the caller must learn it.
        if (irp->status && !gone && h->state != HI_FAILED) failHandle(h, irp->status);
        releaseIrp(irp);
        if (h->state == HI_ACTIVE && h->writes < h->maxWrites) wakeupWriter(h);
        return;
    case IRP_CLOSE:
        // With activateOnClose set, the close answer does not move the queue on to the next
        // handle.
        if (BpInfo* b = h->channel; b && !b->activateOnClose) {
            toFinishing(h);
            activateNext(b);
        }
        break;
    case IRP_NOTIFY:
        // Sub-code 2 carries a new read credit in arg2. It is stored and cleared from the request,
        // which goes back to the handler before primeBackplane() runs with the new credit.
        if (irp->arg == 2) {
            h->readCredit = irp->arg2;
            irp->arg2 = 0;
            if (h->channel) h->channel->handler->handleIrp(irp);
            primeBackplane(h);
        } else if (irp->arg != 3 && h->channel) {
            h->channel->handler->handleIrp(irp);
        }
        return;
    default:
        break;
    }
    releaseIrp(irp);
}

}  // namespace printerlink
