// The channel device's calls: open, activation by select, read, write, ioctl and close.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "printerlink/hlio/hlio.h"

namespace printerlink {

namespace {
HlioHandleInfo* handleOf(VxwDeviceContext* ctx) { return static_cast<HlioHandleInfo*>(ctx); }

bool readable(const HlioHandleInfo* h) { return h->state == HI_ACTIVE || h->state == HI_EOJ_SENT; }

void removeFrom(std::deque<HlioHandleInfo*>* q, HlioHandleInfo* h) {
    for (auto it = q->begin(); it != q->end(); ++it)
        if (*it == h) {
            q->erase(it);
            return;
        }
}
}  // namespace

VxwDeviceContext* Hlio::open(const char* name, int flags, int) {
    if (!name) name = "";
    while (*name == '/') ++name;
    Lock lk(mutex_);
    BpInfo* b = lookup(name);
    if (!b) {
        errno = hlioerr::kNoChannel;
        return nullptr;
    }
    if (b->exclusive) {
        kkprintf("hlio: %s is held exclusively\n", b->name.c_str());
        errno = hlioerr::kHeldExclusively;
        return nullptr;
    }
    if ((flags & kHlioExclusive) && b->openCount) {
        kkprintf("hlio: %s cannot be taken exclusively\n", b->name.c_str());
        errno = hlioerr::kCannotExclusive;
        return nullptr;
    }
    if ((flags & kHlioSole) && b->openCount) {
        errno = hlioerr::kSoleRefused;
        return nullptr;
    }
    auto* h = new (std::nothrow) HlioHandleInfo(this);
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    if (flags & kHlioExclusive) b->exclusive = true;
    ++b->openCount;
    ++b->totalOpens;
    h->state = HI_OPENED;
    {
        // Job identifiers are unique across every task that opens a channel.
        int key = intLock();
        h->jobId = HlioHandleInfo::masterJobId++;
        intUnlock(key);
    }
    h->channel = b;
    h->zeroCopy = (flags & kHlioZeroCopy) != 0;
    b->openedQ.push_back(h);
    lastOpenTask_ = taskIdSelf();
    return h;
}

void Hlio::toFinishing(HlioHandleInfo* h) {
    BpInfo* b = h->channel;
    if (!b) return;
    removeFrom(&b->openedQ, h);
    removeFrom(&b->inProgressQ, h);
    removeFrom(&b->finishingQ, h);
    b->finishingQ.push_back(h);
}

void Hlio::activateNext(BpInfo* b) {
    if (b->inProgressQ.empty()) return;
    HlioHandleInfo* next = b->inProgressQ.front();
    if (next->state != HI_QUEUED) return;
    next->state = HI_FIRST;
    send(next, newIrp(next, IRP_OPEN));
}

void Hlio::activate(HlioHandleInfo* h) {
    BpInfo* b = h->channel;
    removeFrom(&b->openedQ, h);
    bool first = b->inProgressQ.empty();
    b->inProgressQ.push_back(h);
    h->state = first ? HI_FIRST : HI_QUEUED;
    if (first) send(h, newIrp(h, IRP_OPEN));
}

void Hlio::primeBackplane(HlioHandleInfo* h) {
    while (readable(h) && h->channel && h->reads < h->readCredit)
        send(h, newIrp(h, h->zeroCopy ? IRP_READ_ZBUF : IRP_READ_BUF));
}

int Hlio::select(HlioHandleInfo* h, SEL_WAKEUP_NODE* node) {
    handleSelect(h, node);
    lastSelectTask_ = taskIdSelf();
    if (!h->channel || h->state == HI_FAILED) {
        wakeBoth(h);
        return 0;
    }
    if (h->state == HI_OPENED) activate(h);
    if (h->channel->exclusive && h->state == HI_FIRST && h->stMod == HI_MOD_EOJ_SENT_EXCLUSIVE) {
        h->state = HI_STARTING;
        h->stMod = HI_MOD_NORMAL;
        send(h, newIrp(h, IRP_START));
    }
    if (selWakeupType(node) == SELWRITE) {
        if (h->state == HI_ACTIVE && h->writes < h->maxWrites) wakeupWriter(h);
    } else if (readable(h)) {
        if (!h->readQ.empty()) wakeupReader(h);
        primeBackplane(h);
    }
    if (!h->channel || h->state == HI_FAILED) wakeBoth(h);
    return 0;
}

int Hlio::read(VxwDeviceContext* ctx, char* buffer, int n) {
    Lock lk(mutex_);
    HlioHandleInfo* h = handleOf(ctx);
    if (!h->channel) return errno = hlioerr::kChannelGone, -1;
    if (h->state == HI_FAILED) return errno = int(h->lastError), -1;
    if (!h->channel->exclusive && !readable(h)) return errno = hlioerr::kReadNotActive, -1;
    if (n <= 0) return 0;
    if (!buffer) return errno = hlioerr::kReadNullBuffer, -1;
    for (;;) {
        if (h->readQ.empty()) return errno = hlioerr::kReadNothing, -1;
        Irp* r = h->readQ.front();
        if (r->status) {
            h->readQ.pop_front();
            errno = int(r->status);
            releaseIrp(r);
            primeBackplane(h);
            return -1;
        }
        if (h->zeroCopy) {
            h->readQ.pop_front();
            releaseIrp(r);
            return errno = hlioerr::kReadZeroCopy, -1;
        }
        uint32_t left = r->length > r->offset ? r->length - r->offset : 0;
        if (left == 0) {
            // An answer without data (a job closed under it) is nothing for the reader.
            h->readQ.pop_front();
            releaseIrp(r);
            primeBackplane(h);
            continue;
        }
        uint32_t k = std::min<uint32_t>({uint32_t(n), h->maxRead, left});
        memcpy(buffer, r->data + r->offset, k);
        r->offset += k;
        h->lastReadJob = r->jobId;
        if (r->offset < r->length) {
            wakeupReader(h);
        } else {
            h->readQ.pop_front();
            releaseIrp(r);
            primeBackplane(h);
            if (!h->readQ.empty()) wakeupReader(h);
        }
        return int(k);
    }
}

int Hlio::write(VxwDeviceContext* ctx, const char* buffer, int n) {
    HlioHandleInfo* h;
    Irp* irp;
    uint32_t count;
    {
        Lock lk(mutex_);
        h = handleOf(ctx);
        if (!h->channel) return errno = hlioerr::kChannelGone, -1;
        if (h->state == HI_FAILED) return errno = int(h->lastError), -1;
        if (n <= 0) return 0;
        if (!buffer) return errno = hlioerr::kWriteNullBuffer, -1;
        if (h->state != HI_ACTIVE) return errno = hlioerr::kWriteNotActive, -1;
        if (h->writes >= h->maxWrites) return errno = hlioerr::kWriteBusy, -1;
        count = std::min<uint32_t>(uint32_t(n), h->channel->maxWrite);
        irp = newIrp(h, IRP_WRITE_BUF);   // holds the write slot
    }
    // The copy is the caller's alone: the device's lock is taken only to queue the request.
    irp->storage.assign(buffer, buffer + count);
    irp->data = irp->storage.data();
    irp->length = count;
    Lock lk(mutex_);
    send(h, irp);
    return int(count);
}

int Hlio::endOfJob(HlioHandleInfo* h, uint32_t kind) {
    if (h->state == HI_EOJ_SENT) return 0;
    send(h, newIrp(h, kind));
    BpInfo* b = h->channel;
    if (!b) return 0;
    if (b->exclusive) {
        h->state = HI_FIRST;
        h->stMod = HI_MOD_EOJ_SENT_EXCLUSIVE;
        return 0;
    }
    h->state = HI_EOJ_SENT;
    if (b->activateOnClose) {
        toFinishing(h);
        activateNext(b);
    }
    return 0;
}

int Hlio::passIoctl(HlioHandleInfo* h, int command, intptr_t argument) {
    Irp* irp = newIrp(h, IRP_IOCTL);
    irp->arg = uint32_t(command);
    irp->arg2 = uint32_t(argument);
    irp->argPointer = uintptr_t(argument);
    bool wait = (command & hlioctl::kGet) || command == hlioctl::kSetJobType;
    if (!h->channel) return errno = hlioerr::kChannelGone, -1;
    irp->wait = wait;
    irp->channel = h->channel->id;
    Irp* answered = h->channel->handler->handleIrp(irp);
    if (!answered) {
        if (wait) kkprintf("hlio: no answer to ioctl 0x%x\n", unsigned(command));
        return 0;
    }
    int result = command == hlioctl::kSetJobType ? int(answered->arg) : int(answered->status);
    releaseIrp(answered);
    return result;
}

int Hlio::ioctlStarted(HlioHandleInfo* h, int command, intptr_t argument) {
    switch (command) {
    case hlioctl::kBytesReady: {
        auto* out = reinterpret_cast<int*>(argument);
        if (out) *out = readable(h) && !h->readQ.empty() ? int(h->readQ.front()->length) : 0;
        return 0;
    }
    case hlioctl::kWritable: {
        auto* out = reinterpret_cast<int*>(argument);
        if (out)
            *out = h->state == HI_ACTIVE && h->writes < h->maxWrites ? int(h->channel->maxWrite) : 0;
        return 0;
    }
    case hlioctl::kLastReadJob: return int(h->lastReadJob);
    case hlioctl::kFreeWriteSlots: return h->writes < h->maxWrites ? int(h->maxWrites - h->writes) : 0;
    case hlioctl::kFlush: {
        Irp* irp = newIrp(h, IRP_FLUSH);
        irp->arg = uint32_t(argument);
        send(h, irp);
        return 0;
    }
    case hlioctl::kEoj: return endOfJob(h, IRP_EOJ);
    case hlioctl::kEojAbort: return endOfJob(h, IRP_EOJ_ABORT);
    case hlioctl::kWriteZbuf: return writeZbuf(h, argument);
    case hlioctl::kSetJobId: h->jobId = uint32_t(argument); return 0;
    case hlioctl::kGetJobId: return int(h->jobId);
    case hlioctl::kSetReadSize:
        h->maxRead = uint32_t(argument);
        return passIoctl(h, command, argument);
    case hlioctl::kMaxWrites: h->maxWrites = uint32_t(argument); return 0;
    case hlioctl::kReadZbuf: return readZbuf(h, argument);
    case hlioctl::kLastError: return int(h->lastError);
    default: return passIoctl(h, command, argument);
    }
}

int Hlio::ioctl(VxwDeviceContext* ctx, int command, intptr_t argument) {
    Lock lk(mutex_);
    HlioHandleInfo* h = handleOf(ctx);
    if (command == FIOSELECT) {
        auto* node = reinterpret_cast<SEL_WAKEUP_NODE*>(argument);
        return node ? select(h, node) : (errno = EINVAL, -1);
    }
    if (command == FIOUNSELECT) {
        if (argument) handleUnselect(h, reinterpret_cast<SEL_WAKEUP_NODE*>(argument));
        return 0;
    }
    if (!h->channel) return errno = hlioerr::kChannelGone, -1;
    if (h->state == HI_FAILED) return errno = int(h->lastError), -1;
    if (h->state == HI_OPENED || h->state == HI_QUEUED || h->state == HI_FIRST) {
        if (!(command & hlioctl::kPreActivation)) return errno = hlioerr::kIoctlNotActive, -1;
        switch (command) {
        case hlioctl::kSetJobId: h->jobId = uint32_t(argument); return 0;
        case hlioctl::kGetJobId: return int(h->jobId);
        case hlioctl::kMaxWrites: h->maxWrites = uint32_t(argument); return 0;
        case hlioctl::kSetReadSize: h->maxRead = uint32_t(argument); break;
        case hlioctl::kReadZbuf: return readZbuf(h, argument);   // nothing to hold for later
        default: break;
        }
        // Held until the handler has answered the open.
        Irp* irp = newIrp(h, IRP_IOCTL);
        irp->arg = uint32_t(command);
        irp->arg2 = uint32_t(argument);
        irp->argPointer = uintptr_t(argument);
        h->ioctlQ.push_back(irp);
        return 0;
    }
    return ioctlStarted(h, command, argument);
}

int Hlio::close(VxwDeviceContext* ctx) {
    Lock lk(mutex_);
    HlioHandleInfo* h = handleOf(ctx);
    BpInfo* b = h->channel;
    if (b) {
        switch (h->state) {
        case HI_OPENED:
        case HI_QUEUED:
            toFinishing(h);
            break;
        case HI_FIRST:
        case HI_STARTING:
            h->state = HI_CLOSED;
            if (h->stMod != HI_MOD_EOJ_SENT_EXCLUSIVE) send(h, newIrp(h, IRP_EOJ));
            send(h, newIrp(h, IRP_CLOSE));
            if (b->activateOnClose) {
                toFinishing(h);
                activateNext(b);
            }
            break;
        case HI_ACTIVE:
            send(h, newIrp(h, IRP_EOJ));
            h->state = HI_CLOSING;
            send(h, newIrp(h, IRP_CLOSE));
            if (b->activateOnClose) {
                toFinishing(h);
                activateNext(b);
            }
            break;
        case HI_EOJ_SENT:
        case HI_FAILED: {
            bool head = !b->inProgressQ.empty() && b->inProgressQ.front() == h;
            send(h, newIrp(h, IRP_CLOSE));
            // A failed head handle must not hold up the channel's queue.
            if (b->activateOnClose && head) {
                toFinishing(h);
                activateNext(b);
            }
            break;
        }
        default:
            break;
        }
    }
    h->state = HI_CLOSING;
    while (!h->readQ.empty()) {
        Irp* r = h->readQ.front();
        h->readQ.pop_front();
        releaseIrp(r);
    }
    while (!h->ioctlQ.empty()) {
        Irp* r = h->ioctlQ.front();
        h->ioctlQ.pop_front();
        releaseIrp(r);
    }
    h->state = HI_CLOSED;
    h->closed = true;
    if (b && h->channel) {
        if (b->openCount) --b->openCount;
        if (!b->openCount) b->exclusive = false;
    }
    if (!h->reads && !h->writes && !h->others) freeHandle(h);
    return 0;
}

}  // namespace printerlink
