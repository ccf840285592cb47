// The channels that answer from the stream table: the two lookup channels, and the generic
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
// Size of each answer buffer: at most 255 characters of text and the terminating zero.
constexpr uint32_t kLookupBuffer = 256;
constexpr uint32_t kIoctlBind = 0x1206;
constexpr uint32_t kIoctlBound = 0x2207;
constexpr int kScanSlot = 0;

// These values are bits 24 to 27 of a mapped channel's id, as handleMappedIrp extracts them.
enum MappedKind : uint32_t { kByName = 1, kById = 2, kGeneric = 3, kScan = 4 };

// The buffer passes to the reader with the answer and is freed when it comes back as
// IRP_RETURN_BUFFER.
uint8_t* newBuffer(uint32_t size) {
    auto* b = new uint8_t[size];
    memset(b, 0, size);
    return b;
}

// The last stream channel whose services name the service; 0 when none does.
int channelOffering(const std::array<StreamChannel, chan::kStreamTableSize>& streams, const std::string& service) {
    // The semicolons on both sides force a whole-name match: "SCAN" is found in ";PRINT;SCAN;" but
    // not in ";SCANNER;".
    const std::string wanted = ";" + service + ";";
    int found = 0;
    for (int c = 1; c < chan::kStreamTableSize; ++c)
        if (streams[size_t(c)].number && streams[size_t(c)].services.find(wanted) != std::string::npos) found = c;
    return found;
}
}  // namespace

// A lookup takes two requests: a read is parked first, then a write brings the question and its
// answer completes the oldest parked read. A null return means the request is held; a returned
// request is finished. The caller holds the stream lock.
Irp* StreamChannels::handleLookupIrp(Irp* irp, bool byName) {
    std::deque<Irp*>& parked = byName ? lookupByNameReads_ : lookupByIdReads_;
    irp->status = 0;
    switch (irp->kind) {
    case IRP_READ_BUF:
        irp->data = nullptr;
        irp->length = 0;
        parked.push_back(irp);
        return nullptr;
    case IRP_WRITE_BUF: {
        // A question with no read waiting is dropped, and its writer still gets status 0.
        if (parked.empty()) return irp;
        Irp* r = parked.front();
        parked.pop_front();
        std::string question(reinterpret_cast<const char*>(irp->data), irp->length);
        // The text may carry a terminating zero and bytes after it; it is cut at the first zero so
        // that they do not spoil the comparison.
        question.resize(strnlen(question.c_str(), question.size()));
        std::string answerText;
        uint32_t status = 0;
        if (byName) {
            int found = channelOffering(streams_, question);
            if (found) answerText = std::to_string(found);
            else status = kLookupNoMatch;
        } else {
            char* end = nullptr;
            // Base 0 also takes hexadecimal and octal, so "0x10" asks for channel 16 and "010" for
            // channel 8. Trailing characters fail the test of *end, and "-1" wraps to a huge value
            // that fails the upper bound. The range is tested before n indexes the table.
            unsigned long n = strtoul(question.c_str(), &end, 0);
            bool ok = !question.empty() && end && *end == 0 && n >= 1 && n < unsigned(chan::kStreamTableSize) &&
                      streams_[n].number;
            if (ok) answerText = streams_[n].services;
            else status = kLookupNoChannel;
        }
        // A failed lookup shows only in the read's status; the write that asked returns 0 either
        // way.
        if (status) {
            answer(r, status);
        } else {
            uint8_t* b = newBuffer(kLookupBuffer);
            // Longer text is cut to 255 bytes. The buffer starts zeroed, so the byte after the
            // copy ends the string, and the length counts it: "12" is answered with length 3.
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
        // Reads of every owner are answered, with the null data and zero length they were parked
        // with.
        for (Irp* r : parked) answer(r, 0);
        parked.clear();
        return irp;
    default:
        return irp;
    }
}

// Lends a slot a general stream channel: the slot remembers the channel's number, and requests are
// renumbered and passed to handleStreamIrp. One stream channel belongs to one slot at a time, and
// 0 means unbound.
Irp* StreamChannels::handleProxyIrp(Irp* irp, int slot) {
    uint16_t& bound = bindings_[size_t(slot)];
    auto heldElsewhere = [&](int channel) {
        for (int i = 0; i < int(bindings_.size()); ++i)
            if (i != slot && bindings_[size_t(i)] == channel) return true;
        return false;
    };
    auto parkedStart = [&] { return bound && sq_[bound].parkedStart != nullptr; };
    if (irp->kind == IRP_OPEN) {
        if (slot == kScanSlot) {
            int found = channelOffering(streams_, "SCAN");
            // If the channel is missing or taken, the open still succeeds; kIoctlBound tells the
            // caller whether the slot is usable.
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
            // A refused bind also drops the earlier binding, so binding to 0 unbinds the slot. The
            // status stays 0 here too.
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
        // The slot is freed before the close is passed on. The request must carry the real channel
        // number, because service() later reads it from the queued close.
        uint16_t c = bound;
        bound = 0;
        if (!c) {
            irp->status = 0;
            return irp;
        }
        irp->channel = c;
        return handleStreamIrp(irp, c);
    }
    // Reads and ends of job pass even while a START is parked, so the job before it can still
    // finish.
    bool exempt = irp->kind == IRP_READ_BUF || irp->kind == IRP_READ_ZBUF || irp->kind == IRP_EOJ ||
                  irp->kind == IRP_EOJ_ABORT;
    if (!bound || (parkedStart() && !exempt)) {
        // A START refused because another one is parked costs the slot its binding; the caller has
        // to bind again.
        if (irp->kind == IRP_START) bound = 0;
        irp->status = kProxyRefused;
        return irp;
    }
    irp->channel = bound;
    return handleStreamIrp(irp, bound);
}

Irp* StreamChannels::handleMappedIrp(Irp* irp, uint32_t id) {
    switch ((id >> 24) & 0xf) {
    case kByName: return handleLookupIrp(irp, true);
    case kById: return handleLookupIrp(irp, false);
    case kGeneric: {
        // Slot 0 is the scan proxy's, so the first generic channel gets slot 1. The range check
        // keeps the slot within bindings_.
        int slot = int(id - chan::kGenericFirst) + 1;
        if (slot < 1 || slot > chan::kGenericCount) return irp;
        return handleProxyIrp(irp, slot);
    }
    case kScan: return handleProxyIrp(irp, kScanSlot);
    default:
        kkprintf("iio: request 0x%x for mapped channel 0x%x\n", unsigned(irp->kind), unsigned(id));
        return irp;
    }
}

}  // namespace printerlink
