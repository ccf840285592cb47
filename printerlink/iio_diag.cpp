// Diagnostics of the IIO manager: traces, exception text and the channel listings.
#include <cstdio>

#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "printerlink/iio_mgr.h"
#include "printerlink/printerlink.h"
#include "printerlink/qio_transport.h"

namespace printerlink {

// The global transport, used here by QioFreeWriteBuffer alone, which checks it for null first.
extern QioTransport* TransportPtr;

void IioMgr::tracePacket(const char* way, const IioPktHdr& h) const {
    kkprintf("iio %s: tag 0x%08x class %u code %u status %u modifier %u length %u channel %u\n", way,
             unsigned(h.tag), unsigned(h.cls), unsigned(h.code), unsigned(h.status),
             unsigned(h.modifier), unsigned(h.length), unsigned(h.channel));
}

// Writes one line of manager state into text and returns the characters stored, without the
// closing zero. A null buffer or a length of zero or less gives 0 and writes nothing. A channel
// without an entry still prints its number, just without a name.
int IioMgr::describe(char* text, int length, uint16_t channel) const {
    if (!text || length <= 0) return 0;
    int n = snprintf(text, size_t(length),
                     "IIO: version 0x%x registration %d carriers %u held %u streams %d "
                     "dgrams %u shutdown %u eoj-sync %d local-ack %d channel %u%s%s\n",
                     unsigned(interfaceVersion()), int(cgp_.state()), unsigned(cgpQ_.size()),
                     unsigned(pgpQ_.size()), registered_streams_, unsigned(dgrams_.size()),
                     unsigned(shutdown_.load()), eoj_.sync, eoj_.local_ack, unsigned(channel),
                     streamChannel(channel) ? " " : "",
                     streamChannel(channel) ? streamChannel(channel)->name.c_str() : "");
    // snprintf returns the length the whole line would need, even when it was cut. With a length
    // of 100 and a line of 180 characters the result is 99, which is what the buffer really holds.
    return n < length ? n : length - 1;
}

// A number of 0 marks an unused table slot, so such slots are skipped.
void IioMgr::showStreams() const {
    for (const StreamChannel& s : streams_)
        if (s.number)
            kkprintf("stream %3d %-12s block %u%s%s\n", s.number, s.name.c_str(), unsigned(s.block_size),
                     s.registered ? " registered" : "", s.services.c_str());
}

void IioMgr::showDatagrams() const {
    for (const DgramChannel& d : dgrams_)
        kkprintf("datagram 0x%08x %-12s socket 0x%x size %u headers %u\n", unsigned(d.id), d.name.c_str(),
                 unsigned(d.socket), unsigned(d.max_size), unsigned(d.headers));
}

}  // namespace printerlink

using namespace printerlink;

// The task lock keeps other tasks from running between the null check and the end of the text.
// Without a manager the result is 0 and text is left untouched.
int iioPrintException(char* text, int length, uint16_t channel, int flag) {
    (void)flag;
    taskLock();
    int n = IioMgrPtr ? IioMgrPtr->describe(text, length, channel) : 0;
    taskUnlock();
    return n;
}

// Both flags live in the manager, so a call made before one exists has no effect and is not
// remembered.
void iioEnableTracing() {
    iioSetEnableIrpTrace(true);
    iioSetEnableIioTrace(true);
}
void iioDisableTracing() {
    iioSetEnableIrpTrace(false);
    iioSetEnableIioTrace(false);
}
bool iioGetEnableIrpTrace() { return IioMgrPtr && IioMgrPtr->irp_trace; }
void iioSetEnableIrpTrace(bool on) {
    if (IioMgrPtr) IioMgrPtr->irp_trace = on;
}
bool iioGetEnableIioTrace() { return IioMgrPtr && IioMgrPtr->iio_trace; }
void iioSetEnableIioTrace(bool on) {
    if (IioMgrPtr) IioMgrPtr->iio_trace = on;
}
void iioShowStreamInfo() {
    if (IioMgrPtr) IioMgrPtr->showStreams();
}
void iioShowDgInfo() {
    if (IioMgrPtr) IioMgrPtr->showDatagrams();
}
void QioFreeWriteBuffer(uint8_t* buffer) {
    if (TransportPtr) TransportPtr->freeWriteBuffer(buffer);
}
