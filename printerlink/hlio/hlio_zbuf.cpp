// The channel device's zero-copy calls: a network buffer handed to the channel as a write
// request (ioctl 0x500), and a read answer taken as a network buffer (ioctl 0x1501).
#include <algorithm>
#include <cerrno>

#include "platform/ezj/ezj.h"
#include "printerlink/hlio/hlio.h"

namespace printerlink {

int Hlio::writeZbuf(HlioHandleInfo* h, intptr_t argument) {
    if (h->state != HI_ACTIVE) return errno = hlioerr::kZbufNotActive, -1;
    if (h->writes >= h->maxWrites) return errno = hlioerr::kWriteBusy, -1;
    auto* w = reinterpret_cast<const ZbufWrite*>(argument);
    if (!w) return errno = hlioerr::kZbufWriteNoArg, -1;
    const int held = zbufLength(w->zbuf);
    // A handle that names no buffer is no argument: nothing of it may be taken.
    if (held < 0 || w->length < 0) return errno = hlioerr::kZbufWriteNoArg, -1;
    if (uint32_t(w->length) > h->channel->maxWrite) {
        kkprintf("hlio: zero-copy write of %d bytes on %s, which takes %u\n", int(w->length),
                 h->channel->name.c_str(), unsigned(h->channel->maxWrite));
        return errno = hlioerr::kZbufTooLong, -1;
    }
    // From here the request owns the buffer; the caller forgets it.
    Irp* irp = newIrp(h, IRP_WRITE_ZBUF);
    irp->zbuf = w->zbuf;
    irp->length = uint32_t(std::min(held, int(w->length)));
    send(h, irp);
    return int(w->length);
}

int Hlio::readZbuf(HlioHandleInfo* h, intptr_t argument) {
    auto* out = reinterpret_cast<int*>(argument);
    if (!out) return errno = hlioerr::kZbufNullArg, 0;
    *out = -1;
    if (h->state != HI_ACTIVE && h->state != HI_EOJ_SENT) return errno = hlioerr::kZbufReadState, 0;
    if (h->readQ.empty()) return errno = hlioerr::kZbufNothing, 0;
    Irp* r = h->readQ.front();
    h->readQ.pop_front();
    int result = 0;
    if (r->status) {
        errno = int(r->status);
    } else if (!r->zbuf) {
        errno = hlioerr::kZbufNone;
    } else {
        // Ownership passes to the caller.
        result = int(r->zbuf);
        *out = zbufLength(r->zbuf);
        h->lastReadJob = r->jobId;
        r->zbuf = 0;
    }
    releaseIrp(r);
    primeBackplane(h);
    if (!h->readQ.empty()) wakeupReader(h);
    return result;
}

}  // namespace printerlink
