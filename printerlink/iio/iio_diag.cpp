// Diagnostics of the IIO manager: traces, exception text and the channel listings.
#include <cstdio>

#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "printerlink/iio/iio_mgr.h"
#include "printerlink/printerlink.h"
#include "printerlink/qio/qio_dma_mgr.h"
#include "printerlink/qio/qio_transport.h"

namespace printerlink {

extern QioTransport* TransportPtr;

void IioMgr::tracePacket(const char* way, const IioPktHdr& h) const {
    kkprintf("iio %s: tag 0x%08x class %u code %u status %u modifier %u length %u channel %u\n", way,
             unsigned(h.tag), unsigned(h.cls), unsigned(h.code), unsigned(h.status),
             unsigned(h.modifier), unsigned(h.length), unsigned(h.channel));
}

void IioMgr::publishState() {
    // exchange clears the request as it reads it, so several requests made before this runs give
    // one listing, and one made during the listing is kept for the next run.
    if (show_streams.exchange(false)) showStreams();
    if (show_datagrams.exchange(false)) showDatagrams();
    // describe prints these copies, so it needs to walk neither the carrier queue nor the channel
    // tables; its figures are as old as the last run of this method.
    published_.version = interfaceVersion();
    published_.registration = uint32_t(cgp_.state());
    published_.carriers = uint32_t(cgpQ_.size());
    published_.held = uint32_t(pgpHeld());
    published_.streams = uint32_t(registered_streams_);
    published_.dgrams = uint32_t(datagramChannels_.channels().size());
    published_.eoj_sync = eoj_.sync;
    published_.local_ack = eoj_.local_ack;
}

// Returns the number of characters in text without the closing zero, or 0 when there is no room at
// all. The shutdown flag is read at the moment of the call, unlike the published figures.
int IioMgr::describe(char* text, int length, uint16_t channel) const {
    if (!text || length <= 0) return 0;
    const char* name = qioChannelName(channel);
    int n = snprintf(text, size_t(length),
                     "IIO: version 0x%x registration %u carriers %u held %u streams %u "
                     "dgrams %u shutdown %u eoj-sync %u local-ack %u channel %u%s%s\n",
                     unsigned(published_.version), unsigned(published_.registration),
                     unsigned(published_.carriers), unsigned(published_.held),
                     unsigned(published_.streams), unsigned(published_.dgrams),
                     unsigned(shutdown_.load()), unsigned(published_.eoj_sync),
                     unsigned(published_.local_ack), unsigned(channel), name ? " " : "",
                     name ? name : "");
    // snprintf reports the length the full line would need. If that is 300 and length is 200, only
    // 199 characters were stored, and 199 is returned.
    return n < length ? n : length - 1;
}

void IioMgr::showStreams() const { streamChannels_.show(); }

void IioMgr::showDatagrams() const { datagramChannels_.show(); }

void StreamChannels::show() const {
    // Entries with number 0 are left out of the listing.
    for (const StreamChannel& s : streams_)
        if (s.number)
            kkprintf("stream %3d %-12s block %u%s%s\n", s.number, s.name.c_str(), unsigned(s.block_size),
                     s.registered ? " registered" : "", s.services.c_str());
}

void DatagramChannels::show() const {
    for (const DgramChannel* d : dgrams_.channels())
        kkprintf("datagram 0x%08x %-12s socket 0x%x size %u headers %u sent %u received %u "
                 "credits %u data %u refused %u no-buffer %u\n",
                 unsigned(d->id), d->name.c_str(), unsigned(d->socket), unsigned(d->max_size),
                 unsigned(d->headers), unsigned(d->sent), unsigned(d->received),
                 unsigned(d->credits.size()), unsigned(d->data.size()), unsigned(d->refused),
                 unsigned(d->noBufferReads));
}

}  // namespace printerlink

using namespace printerlink;

int iioPrintException(char* text, int length, uint16_t channel, int flag) {
    (void)flag;
    // With task switching off, no other task can remove the manager between the test and the end
    // of describe. Without a manager the result is 0 and text is left unwritten.
    taskLock();
    int n = IioMgrPtr ? IioMgrPtr->describe(text, length, channel) : 0;
    taskUnlock();
    return n;
}

void iioEnableTracing() {
    iioSetEnableIrpTrace(true);
    iioSetEnableIioTrace(true);
}
void iioDisableTracing() {
    iioSetEnableIrpTrace(false);
    iioSetEnableIioTrace(false);
}
bool iioGetEnableIrpTrace() { return IioMgrPtr && IioMgrPtr->irp_trace; }
// The setting lives in the manager: without one it is dropped, not remembered for a later manager.
void iioSetEnableIrpTrace(bool on) {
    if (IioMgrPtr) IioMgrPtr->irp_trace = on;
}
bool iioGetEnableIioTrace() { return IioMgrPtr && IioMgrPtr->iio_trace; }
void iioSetEnableIioTrace(bool on) {
    if (IioMgrPtr) IioMgrPtr->iio_trace = on;
}
// Prints nothing itself: it leaves a request that publishState picks up, so the listing appears
// some time after this returns. Without both managers the call does nothing.
void iioShowStreamInfo() {
    if (!IioMgrPtr || !DmaMgrPtr) return;
    IioMgrPtr->show_streams = true;
    DmaMgrPtr->wake();
}
void iioShowDgInfo() {
    if (!IioMgrPtr || !DmaMgrPtr) return;
    // Set before the wake, so that the woken task already finds the request.
    IioMgrPtr->show_datagrams = true;
    DmaMgrPtr->wake();
}
void QioFreeWriteBuffer(uint8_t* buffer) {
    if (TransportPtr) TransportPtr->freeWriteBuffer(buffer);
}
