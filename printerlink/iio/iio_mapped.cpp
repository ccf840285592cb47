// Channels the manager serves itself: the message channels "menu" and "config" (the printer's
// control-panel and configuration-page requests), the two lookup channels, and the generic
// and scan proxies onto general stream channels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ezj/ezj.h"
#include "printerlink/iio/iio_mgr.h"

namespace printerlink {

namespace {
constexpr uint32_t kLookupNoMatch = 0x031faaa7;
constexpr uint32_t kLookupNoChannel = 0x031faaa8;
constexpr uint32_t kProxyRefused = 0x031faaab;
constexpr uint32_t kLookupBuffer = 256;
constexpr uint32_t kIoctlBind = 0x1206;
constexpr uint32_t kIoctlBound = 0x2207;
constexpr uint8_t kReturnedStatus = 3;
constexpr int kScanSlot = 0;

enum MappedKind : uint32_t { kByName = 1, kById = 2, kGeneric = 3, kScan = 4, kMenu = 5, kConfig = 6 };

// The zero fill supplies the NUL that ends a lookup answer. Buffers made here are released with
// delete[] when the reader sends IRP_RETURN_BUFFER.
uint8_t* newBuffer(uint32_t size) {
    auto* b = new uint8_t[size];
    memset(b, 0, size);
    return b;
}

// The last stream channel whose services name the service; 0 when none does.
int channelOffering(const std::array<StreamChannel, chan::kStreamTableSize>& streams, const std::string& service) {
    // The semicolons on both sides make this a whole-name match: SCAN is found in ";SCAN;FAX;" but
    // not in ";SCANNER;". Case matters. Entry 0 is not searched, which leaves 0 free to mean none.
    const std::string wanted = ";" + service + ";";
    int found = 0;
    for (int c = 1; c < chan::kStreamTableSize; ++c)
        if (streams[size_t(c)].number && streams[size_t(c)].services.find(wanted) != std::string::npos) found = c;
    return found;
}
}  // namespace

IioMgr::MessageChannel& IioMgr::messageChannel(bool menu) { return menu ? menuMsg_ : configMsg_; }

// A printer's MenuData or ConfigPageData request (backplane task).
void IioMgr::iioMessageRequest(Packet* p) {
    bool menu = p->hdr.code == kPgpMenuData;
    if (menu) {
        uint32_t type = 0;
        keys_->getUint32(key::kMenuType, &type);
        // Old printers leave the display size out; their identify record has it.
        if ((type == 1 || type == 2) && (p->hdr.byte24 == 0 || p->hdr.eoj == 0)) {
            // Both sizes are replaced together, even when only one was zero, so the pair comes
            // from a single source.
            p->hdr.byte24 = identify_[11];
            p->hdr.eoj = identify_[10];
        }
    }
    {
        // The inner block releases the lock before deliverAnswers runs below.
        std::lock_guard<std::recursive_mutex> lk(stream_mutex_);
        MessageChannel& m = messageChannel(menu);
        m.requests.push_back(p);
        deliverMessages(m);
    }
    dgram_seen_ = true;
    deliverAnswers();
}

// Pairs the oldest request with the oldest read. It runs when either queue grows, so whichever
// side comes first waits, and on return at least one of the two queues is empty.
void IioMgr::deliverMessages(MessageChannel& m) {
    while (!m.requests.empty() && !m.reads.empty()) {
        Packet* p = m.requests.front();
        Irp* r = m.reads.front();
        m.requests.pop_front();
        m.reads.pop_front();
        // The smallest of the bytes held, the length the header claims and the room after the
        // header, so the copy stays inside both buffers. With 10 bytes held and a claimed length
        // of 500, n is 10.
        uint32_t n = std::min<uint32_t>({uint32_t(p->data.size()), p->hdr.length, kMessageBytes - kIioHeaderBytes});
        uint8_t* b = newBuffer(kMessageBytes);
        // The clipped length goes into a copy, so the packet keeps the header the printer sent.
        IioPktHdr h = p->hdr;
        h.length = n;
        h.encode(b);
        if (n) memcpy(b + kIioHeaderBytes, p->data.data(), n);
        r->data = b;
        r->length = kIioHeaderBytes + n;
        r->offset = 0;
        // The packet stays held until its answer is written. Replies are matched by position
        // alone, so they must be queued in the order the readers got them.
        m.replies.push_back(p);
        answer(r, 0);
    }
}

// The reader's answer to the oldest request it took (backplane task).
void IioMgr::serviceMessages() {
    {
        std::lock_guard<std::recursive_mutex> lk(stream_mutex_);
        for (MessageChannel* m : {&menuMsg_, &configMsg_}) {
            while (!m->writes.empty()) {
                Irp* w = m->writes.front();
                m->writes.pop_front();
                // Such a write completes with status 0 and uses up no request. The length test
                // also protects the header decode and keeps the subtraction below from wrapping.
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
                // Fields not restored above come from the reader. The length is then set to the
                // bytes really copied, whatever the reader wrote there.
                p->hdr = written;
                p->hdr.length = n;
                p->data.assign(w->data + kIioHeaderBytes, w->data + kIioHeaderBytes + n);
                if (iio_trace) tracePacket("out", p->hdr);
                transport_->transSendPacket(p);
                answer(w, 0);
            }
        }
    }
    deliverAnswers();
}

void IioMgr::returnMessagePackets() {
    std::lock_guard<std::recursive_mutex> lk(stream_mutex_);
    // Requests nobody has read and requests still awaiting an answer both go back; parked reads
    // and writes are left in their queues.
    for (MessageChannel* m : {&menuMsg_, &configMsg_})
        for (auto* q : {&m->requests, &m->replies}) returnPackets(q, kReturnedStatus);
}

size_t IioMgr::pgpHeld() const {
    std::lock_guard<std::recursive_mutex> lk(stream_mutex_);
    return menuMsg_.requests.size() + menuMsg_.replies.size() + configMsg_.requests.size() +
           configMsg_.replies.size();
}

// Returning the irp means it is finished now. Returning nullptr means it is parked in a queue and
// completes later through answer().
Irp* IioMgr::handleMessageIrp(Irp* irp, MessageChannel& m) {
    irp->status = 0;
    switch (irp->kind) {
    case IRP_READ_BUF:
        // Cleared on parking, so that a read ended by a close carries no buffer and no length.
        irp->data = nullptr;
        irp->length = 0;
        m.reads.push_back(irp);
        deliverMessages(m);
        return nullptr;
    case IRP_WRITE_BUF:
        m.writes.push_back(irp);
        // The write is only queued here; serviceMessages does the sending on the backplane task.
        wakeTask();
        return nullptr;
    case IRP_RETURN_BUFFER:
        delete[] irp->data;
        irp->data = nullptr;
        return irp;
    case IRP_CLOSE:
        for (Irp* r : m.reads) answer(r, 0);
        m.reads.clear();
        // Requests the closing reader took but never answered go to the next reader, so that
        // no answer is ever paired with another request.
        while (!m.replies.empty()) {
            // Moving from the back of one queue to the front of the other keeps the age order:
            // replies A, B and waiting request C become requests A, B, C.
            m.requests.push_front(m.replies.back());
            m.replies.pop_back();
        }
        return irp;
    default:
        return irp;
    }
}

Irp* IioMgr::handleLookupIrp(Irp* irp, bool byName) {
    std::deque<Irp*>& parked = byName ? lookupByNameReads_ : lookupByIdReads_;
    irp->status = 0;
    switch (irp->kind) {
    case IRP_READ_BUF:
        irp->data = nullptr;
        irp->length = 0;
        parked.push_back(irp);
        return nullptr;
    case IRP_WRITE_BUF: {
        // A question needs a read already parked to carry its answer. Without one the write
        // completes and the question is dropped.
        if (parked.empty()) return irp;
        Irp* r = parked.front();
        parked.pop_front();
        std::string question(reinterpret_cast<const char*>(irp->data), irp->length);
        // Cuts the question at its first NUL, if it has one, so a terminator sent along does not
        // spoil the match.
        question.resize(strnlen(question.c_str(), question.size()));
        std::string answerText;
        uint32_t status = 0;
        if (byName) {
            int found = channelOffering(streams_, question);
            if (found) answerText = std::to_string(found);
            else status = kLookupNoMatch;
        } else {
            char* end = nullptr;
            unsigned long n = strtoul(question.c_str(), &end, 0);
            // The whole text must be a number; base 0 takes "16" and "0x10" alike. The range is
            // tested before the table is indexed, and "-1" wraps to a huge value that the upper
            // bound rejects.
            bool ok = !question.empty() && end && *end == 0 && n >= 1 && n < unsigned(chan::kStreamTableSize) &&
                      streams_[n].number;
            if (ok) answerText = streams_[n].services;
            else status = kLookupNoChannel;
        }
        if (status) {
            answer(r, status);
        } else {
            uint8_t* b = newBuffer(kLookupBuffer);
            // Longer text is cut to 255 bytes to leave room for the NUL, which the length
            // includes: the answer "12" has length 3.
            size_t k = std::min<size_t>(answerText.size(), kLookupBuffer - 1);
            memcpy(b, answerText.data(), k);
            r->data = b;
            r->length = uint32_t(k + 1);
            r->offset = 0;
            answer(r, 0);
        }
        return irp;
    }
    case IRP_RETURN_BUFFER:
        delete[] irp->data;
        irp->data = nullptr;
        return irp;
    case IRP_CLOSE:
        for (Irp* r : parked) answer(r, 0);
        parked.clear();
        return irp;
    default:
        return irp;
    }
}

Irp* IioMgr::handleProxyIrp(Irp* irp, int slot) {
    // A reference, so assigning to it changes the table itself. 0 means the slot has no channel.
    uint16_t& bound = bindings_[size_t(slot)];
    // Keeps a stream channel from being bound to two slots at once. The slot itself is left out,
    // so binding the same channel again is allowed.
    auto heldElsewhere = [&](int channel) {
        for (int i = 0; i < int(bindings_.size()); ++i)
            if (i != slot && bindings_[size_t(i)] == channel) return true;
        return false;
    };
    auto parkedStart = [&] { return bound && sq_[bound].parkedStart != nullptr; };
    if (irp->kind == IRP_OPEN) {
        if (slot == kScanSlot) {
            // The scan slot picks its own channel at each open. The open succeeds even if none is
            // found; while the slot is unbound, later stream requests are refused.
            int found = channelOffering(streams_, "SCAN");
            if (found && !heldElsewhere(found)) bound = uint16_t(found);
        }
        irp->status = 0;
        return irp;
    }
    if (irp->kind == IRP_IOCTL && irp->arg == kIoctlBind) {
        if (slot != kScanSlot) {
            uint32_t c = irp->arg2;
            bool ok = c >= 1 && c < uint32_t(chan::kStreamTableSize) && streams_[c].number &&
                      !heldElsewhere(int(c));
            // A failed bind also drops the earlier binding and still completes with status 0. The
            // kIoctlBound request is how a caller learns the outcome.
            bound = ok ? uint16_t(c) : 0;
        }
        irp->status = 0;
        return irp;
    }
    if (irp->kind == IRP_IOCTL && irp->arg == kIoctlBound) {
        irp->status = bound && !parkedStart() ? 0 : kProxyRefused;
        return irp;
    }
    if (irp->kind == IRP_CLOSE) {
        // The binding is cleared before the close is passed on, so the slot is free whatever the
        // stream does with it. Closing an unbound slot simply succeeds.
        uint16_t c = bound;
        bound = 0;
        if (!c) {
            irp->status = 0;
            return irp;
        }
        irp->channel = c;
        return handleStreamIrp(irp, c);
    }
    // While a start is parked on the channel, reads and end-of-job requests still pass; others,
    // such as a write, are refused.
    bool exempt = irp->kind == IRP_READ_BUF || irp->kind == IRP_READ_ZBUF || irp->kind == IRP_EOJ ||
                  irp->kind == IRP_EOJ_ABORT;
    if (!bound || (parkedStart() && !exempt)) {
        // A refused start gives up its channel, so another slot can bind it.
        if (irp->kind == IRP_START) bound = 0;
        irp->status = kProxyRefused;
        return irp;
    }
    irp->channel = bound;
    return handleStreamIrp(irp, bound);
}

Irp* IioMgr::handleMappedIrp(Irp* irp, uint32_t id) {
    // Bits 24 to 27 of the id select the kind: 0x05000000 gives 5, the menu channel.
    switch ((id >> 24) & 0xf) {
    case kByName: return handleLookupIrp(irp, true);
    case kById: return handleLookupIrp(irp, false);
    case kGeneric: {
        // Generic slots count from 1 because slot 0 belongs to scan. An id outside the range goes
        // back with its status untouched.
        int slot = int(id - chan::kGenericFirst) + 1;
        if (slot < 1 || slot > chan::kGenericCount) return irp;
        return handleProxyIrp(irp, slot);
    }
    case kScan: return handleProxyIrp(irp, kScanSlot);
    case kMenu: return handleMessageIrp(irp, menuMsg_);
    case kConfig: return handleMessageIrp(irp, configMsg_);
    default:
        kkprintf("iio: request 0x%x for mapped channel 0x%x\n", unsigned(irp->kind), unsigned(id));
        return irp;
    }
}

}  // namespace printerlink
