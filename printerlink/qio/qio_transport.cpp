#include "printerlink/qio/qio_transport.h"

#include <cstring>

#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/printerlink_keys.h"

namespace printerlink {

namespace {
constexpr uint32_t kInitPollTicks = 100;   // the offset register is polled once a second
constexpr uint16_t kHeartbeatModulo = 65535;
constexpr uint8_t kPrintChannelLimit = 16;   // channels below this are print channels
constexpr uint8_t kReplyRefused = 1;

// The request whose payload is the device identifier, which may be 1024 characters.
bool carriesDeviceId(const IioPktHdr& h) {
    return h.cls == kIioPgp && h.code == 1 && h.modifier == 4;
}
}  // namespace

QioTransport::QioTransport(void* crb, BpKeys* keys, QioDmaEngine* dma)
    : crb_(crb), keys_(keys), dma_(dma) {
    kkprintf("Instantiating the QIO transport with CRB addr: 0x%x\n",
             unsigned(reinterpret_cast<uintptr_t>(crb)));
    if (crb_.valid()) {
        crb_.clear();
        crb_.writeOffsetRegister();
    }
    for (int i = 0; i < kInitialWriteBuffers; ++i) {
        write_buffers_.push_back(std::make_unique<uint8_t[]>(kWriteBufferBytes));
        free_write_buffers_.push_back(write_buffers_.back().get());
    }
}

QioTransport::~QioTransport() = default;

Packet* QioTransport::getPacket() {
    std::lock_guard<std::mutex> lk(pool_mutex_);
    Packet* p;
    if (!free_packets_.empty()) {
        p = free_packets_.back();
        free_packets_.pop_back();
    } else {
        packets_.push_back(std::make_unique<Packet>());
        p = packets_.back().get();
    }
    *p = Packet{};
    return p;
}

void QioTransport::freePacket(Packet* p) {
    if (!p) return;
    std::lock_guard<std::mutex> lk(pool_mutex_);
    free_packets_.push_back(p);
}

uint8_t* QioTransport::getWriteBuffer() {
    std::lock_guard<std::mutex> lk(pool_mutex_);
    if (free_write_buffers_.empty()) {
        write_buffers_.push_back(std::make_unique<uint8_t[]>(kWriteBufferBytes));
        return write_buffers_.back().get();
    }
    uint8_t* b = free_write_buffers_.back();
    free_write_buffers_.pop_back();
    return b;
}

void QioTransport::freeWriteBuffer(uint8_t* buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> lk(pool_mutex_);
    free_write_buffers_.push_back(buffer);
}

void QioTransport::setCardStatus(uint16_t status) {
    crb_.set(crb::kCardStatus, status);
    if (crb_.get(crb::kInterrupt) & 0xff) crb_.set(crb::kDoorbell, 1);
}

void QioTransport::transIncrementHeartbeat() {
    if (!crb_.valid()) return;
    crb_.set(crb::kHeartbeat, uint16_t((crb_.get(crb::kHeartbeat) + 1) % kHeartbeatModulo));
}

bool QioTransport::transportInit(bool (*wait)(void*, uint32_t), void* ctx) {
    if (!crb_.valid()) return false;
    uint32_t start = 0;
    if (keys_->getUint32(cKeyBrStartType, &start) >= 0 && start == kStartTypeTakeOver) {
        producer_ = crb_.get(crb::kCardToPrinterDone);
        consumer_ = crb_.get(crb::kPrinterToCardTaken);
        return true;
    }
    while (crb_.get(crb::kOffsetFirst) || crb_.get(crb::kOffsetSecond))
        if (!wait(ctx, kInitPollTicks)) return false;
    for (uint32_t off : {crb::kCardToPrinterDone, crb::kPrinterToCardTaken, crb::kCardError,
                         crb::kPrinterWord10, crb::kPrinterToCardFilled, crb::kPrinterToCardBase,
                         crb::kPrinterToCardBase + 2, crb::kCardToPrinterBase,
                         crb::kCardToPrinterBase + 2})
        crb_.set(off, 0);
    crb_.set(crb::kRingGeometry, uint16_t(crb::kEntrySize << 8 | (crb_.get(crb::kRingGeometry) & 0xff)));
    setCardStatus(crb::kStatusReady);
    consumer_ = producer_ = 0;
    described_ = false;
    transIncrementHeartbeat();
    return true;
}

QioTransport::Ring QioTransport::ring(uint32_t baseOffset) const {
    Ring r;
    r.size = uint8_t(crb_.get(crb::kRingGeometry));
    r.base = crb_.get32(baseOffset);
    if (r.size) r.entries = printerMemory(r.base, uint32_t(r.size) * kIioHeaderBytes);
    return r;
}

void QioTransport::ringFault(RingSide side, const char* which, const Ring& r, uint16_t index) {
    if (ring_faults_ & side) return;
    ring_faults_ |= side;
    kkprintf("qio: %s refused: %u entries at 0x%x, index %u\n", which, unsigned(r.size),
             unsigned(r.base), unsigned(index));
    setCardError(crb::kErrorBadRing);
}

void QioTransport::ringUsable(RingSide side) {
    if (!(ring_faults_ & side)) return;
    ring_faults_ &= uint8_t(~side);
    if (!ring_faults_) setCardError(0);
}

void QioTransport::serviceTransport() {
    if (!crb_.valid() || reinit_) return;
    if (!shutdown_) receivePackets();
    sendBlocked();
    serviceCardTask();
    uint16_t perr = crb_.get(crb::kPeripheralError);
    if (perr && perr != peripheral_error_) keys_->setUint32(key::kPeripheralError, perr);
    peripheral_error_ = perr;
}

void QioTransport::serviceCardTask() {
    uint16_t task = crb_.get(crb::kCardTask);
    if (!task) return;
    if (task == crb::kTaskReinit) {
        // The printer resets the card once it is acknowledged, and every connection of the
        // services goes with the card. The services first hear that the link goes, so that
        // their jobs end with the clients told (a reset, an "aborted" line) while the
        // network still runs; then the acknowledgement goes.
        const uint32_t now = tickGet();
        if (!reinitAnnounced_) {
            reinitAnnounced_ = true;
            reinitSince_ = now;
            keys_->setUint32(key::kBpState, kBpWaiting);
            return;
        }
        if (now - reinitSince_ < uint32_t(kReinitGraceSeconds * sysClkRateGet())) return;
        // Until the printer resets the card nothing more moves.
        crb_.clear();
        crb_.writeOffsetRegister();
        reinit_ = true;
        return;
    }
    setCardStatus(uint16_t(getCardStatus() | crb::kStatusTaskAck));
    crb_.set(crb::kCardTask, 0);
}

void QioTransport::receivePackets() {
    Ring r = ring(crb::kPrinterToCardBase);
    // Size 0 is the state before the printer describes its rings; afterwards it is a fault.
    if (!r.size) {
        if (described_) ringFault(kPrinterToCard, "printer-to-card ring size", r, consumer_);
        return;
    }
    described_ = true;
    uint16_t filled = crb_.get(crb::kPrinterToCardFilled);
    if (filled >= r.size) return ringFault(kPrinterToCard, "printer-to-card index", r, filled);
    if (consumer_ >= r.size) return ringFault(kPrinterToCard, "printer-to-card ring size", r, consumer_);
    if (!r.entries) return ringFault(kPrinterToCard, "printer-to-card ring", r, filled);
    ringUsable(kPrinterToCard);
    uint16_t pending = uint16_t((filled + r.size - consumer_) % r.size);
    for (uint16_t i = 0; i < pending; ++i) transReceivePacket(r);
}

void QioTransport::transReceivePacket(const Ring& r) {
    Packet* p = getPacket();
    IioDmaEvent* e = dma_->dmaGetEvent(p->raw, r.base + uint32_t(consumer_) * kIioHeaderBytes,
                                       kIioHeaderBytes, this, kDmaHeaderIn, p, r.size);
    consumer_ = uint16_t((consumer_ + 1) % r.size);
    dma_->dmaSubmitReq(e);
}

void QioTransport::dmaFinished(IioDmaEvent* e) {
    Packet* p = e->packet;
    switch (e->direction) {
    case kDmaHeaderIn:
        crb_.set(crb::kPrinterToCardTaken,
                 uint16_t((crb_.get(crb::kPrinterToCardTaken) + 1) % e->word));
        if (e->failed) return freePacket(p);
        p->hdr = IioPktHdr::decode(p->raw);
        arrivals_.push_back(p);
        if (p->hdr.cls == kIioPgp || p->hdr.cls == kIioCgp) return receiveGpData(p);
        return fetched(p);
    case kDmaDataIn:
        if (e->failed) {
            p->malformed = true;
            p->data.clear();
        }
        return fetched(p);
    case kDmaHeaderOut:
        freePacket(p);
        crb_.set(crb::kCardToPrinterDone, uint16_t((crb_.get(crb::kCardToPrinterDone) + 1) % e->word));
        if (crb_.get(crb::kInterrupt) & 0xff) OrselIiiIsr();
        return;
    default:
        return;
    }
}

void QioTransport::fetched(Packet* p) {
    // A packet whose payload is still being copied holds back the ones behind it, so that the
    // manager sees the printer's requests in the order the printer posted them.
    p->fetched = true;
    while (!arrivals_.empty() && arrivals_.front()->fetched) {
        Packet* next = arrivals_.front();
        arrivals_.pop_front();
        handOver(next);
    }
}

void QioTransport::receiveGpData(Packet* p) {
    uint32_t capacity = carriesDeviceId(p->hdr) ? kDeviceIdBufferBytes - 1 : kGpBufferBytes;
    if (p->hdr.length > capacity) {
        // A length the card has no buffer for: nothing is copied and the request is refused.
        p->malformed = true;
        return fetched(p);
    }
    if (p->hdr.length == 0) return fetched(p);
    p->data.resize(p->hdr.length);
    dma_->dmaSubmitReq(dma_->dmaGetEvent(p->data.data(), p->hdr.data, p->hdr.length, this,
                                         kDmaDataIn, p, 0));
}

void QioTransport::handOver(Packet* p) {
    if (iio_) iio_->iioProcessIncomingPacket(p);
    else freePacket(p);
}

void QioTransport::transSendPacket(Packet* p) {
    IioPktHdr& h = p->hdr;
    if ((h.cls == kIioPgp || h.cls == kIioCgp) && h.length > 0) {
        // The printer lends request buffers of kGpBufferBytes; a reply never runs past one,
        // nor past what the card itself holds.
        if (h.length > p->data.size() || h.length > kGpBufferBytes) {
            kkprintf("qio: reply of %u bytes cut to its buffer\n", unsigned(h.length));
            h.length = std::min<uint32_t>(uint32_t(p->data.size()), kGpBufferBytes);
        }
    }
    if ((h.cls == kIioPgp || h.cls == kIioCgp) && h.length > 0 && !printerMemory(h.data, h.length)) {
        // The printer's buffer is not in its memory: the answer goes without data, and a
        // request that needed the data is refused.
        h.length = 0;
        if (h.cls == kIioPgp) h.status = kReplyRefused;
    }
    if ((h.cls == kIioPgp || h.cls == kIioCgp) && h.length > 0) {
        dma_->dmaSubmitReq(dma_->dmaGetEvent(p->data.data(), h.data, h.length, this, kDmaDataOut, p, 0));
    }
    if (h.cls == kIioRead && h.channel < kPrintChannelLimit && (h.eoj == 1 || h.eoj == 2)) {
        uint32_t phantom = 0;
        if (keys_->getUint32(key::kPhantomEojAck, &phantom) < 0) {
            kkprintf("qio: cannot read the phantom acknowledgement key\n");
        } else if (phantom == 1 && h.eoj == 2) {
            sendPhantomSyncEojAck(h);
            // Acknowledged here: the printer still learns that the job ended, but is not
            // asked for an acknowledgement of its own.
            h.eoj = 1;
        }
    }
    if (h.cls == kIioWrite && p->local) return freePacket(p);
    blocked_.push_back(p);
    sendBlocked();
}

void QioTransport::sendBlocked() {
    while (!blocked_.empty() && sendHeader(blocked_.front())) blocked_.pop_front();
}

bool QioTransport::sendHeader(Packet* p) {
    Ring r = ring(crb::kCardToPrinterBase);
    if (!r.size) return false;
    if (producer_ >= r.size || !r.entries) {
        ringFault(kCardToPrinter, "card-to-printer ring", r, producer_);
        return false;
    }
    ringUsable(kCardToPrinter);
    p->hdr.encode(p->raw);
    IioDmaEvent* e = dma_->dmaGetEvent(p->raw, r.base + uint32_t(producer_) * kIioHeaderBytes,
                                       kIioHeaderBytes, this, kDmaHeaderOut, p, r.size);
    producer_ = uint16_t((producer_ + 1) % r.size);
    dma_->dmaSubmitReq(e);
    return true;
}

void QioTransport::sendPhantomSyncEojAck(const IioPktHdr& hdr) {
    Packet* p = getPacket();
    p->local = true;
    p->hdr.tag = hdr.tag;
    p->hdr.cls = kIioWrite;
    p->hdr.word20 = hdr.word20;
    p->hdr.channel = hdr.channel;
    p->hdr.jobId = hdr.jobId;
    p->hdr.eoj = 2;
    handOver(p);
}

}  // namespace printerlink
