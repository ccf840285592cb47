#include "printerlink/iio_mgr.h"

#include "platform/ezj/ezj.h"

namespace printerlink {

IioMgr::IioMgr(Transport* transport, BpKeys* keys, ChannelDevice* device, int configPageRegistrations)
    : transport_(transport), keys_(keys), device_(device), cgp_(configPageRegistrations),
      created_ticks_(tickGet()) {
    transport_->setIioMgrPtr(this);
}

IioMgr::~IioMgr() {
    transport_->setIioMgrPtr(nullptr);
    for (auto* q : {&pgpQ_, &cgpQ_, &readQ_, &writeQ_, &dgramQ_}) {
        for (Packet* p : *q) transport_->freePacket(p);
        q->clear();
    }
}

void IioMgr::iioProcessIncomingPacket(Packet* p) {
    if (iio_trace) tracePacket("in", p->hdr);
    switch (p->hdr.cls) {
    case kIioRead:
        readQ_.push_back(p);
        return;
    case kIioWrite:
        if (p->local) return transport_->freePacket(p);   // a phantom acknowledgement
        writeQ_.push_back(p);
        return;
    case kIioPgp:
        return handlePgp(p);
    case kIioCgp:
        return handleCgp(p);
    case kIioDgram4:
    case kIioDgram5:
        dgram_seen_ = true;
        dgramQ_.push_back(p);
        return;
    default:
        // Not a class of this link: the packet is the printer's, so it goes back unchanged.
        kkprintf("iio: packet of class %u returned\n", unsigned(p->hdr.cls));
        transport_->transSendPacket(p);
        return;
    }
}

void IioMgr::handleCgp(Packet* p) {
    CgpRegistration::Step step = cgp_.onResponse(p->hdr.code, p->hdr.status);
    if (!step.keep) {
        transport_->freePacket(p);
        return;
    }
    cgpQ_.push_back(p);
    if (step.register_channels) iioRegisterChannels();
    if (step.accepted_menu_type && keys_->setUint32(key::kMenuType, *step.accepted_menu_type) < 0)
        logKeyFailure("menu registration", key::kMenuType);
    if (step.send) sendCardRequest(*step.send);
}

bool IioMgr::sendCardRequest(const CgpRequest& r) {
    if (cgpQ_.empty()) {
        kkprintf("iio: no carrier for card request %u\n", unsigned(r.code));
        return false;
    }
    Packet* p = cgpQ_.front();
    cgpQ_.pop_front();
    uint32_t tag = p->hdr.tag, data = p->hdr.data;
    p->hdr = IioPktHdr{};
    p->hdr.tag = tag;
    p->hdr.data = data;
    p->hdr.cls = kIioCgp;
    p->hdr.code = r.code;
    p->hdr.modifier = r.modifier;
    p->hdr.byte24 = r.byte24;
    p->hdr.jobId = r.word28;
    p->data.clear();
    if (iio_trace) tracePacket("out", p->hdr);
    transport_->transSendPacket(p);
    return true;
}

void IioMgr::returnPackets(std::deque<Packet*>* q, uint8_t status) {
    while (!q->empty()) {
        Packet* p = q->front();
        q->pop_front();
        p->hdr.status = status;
        p->hdr.length = 0;
        transport_->transSendPacket(p);
    }
}

void IioMgr::returnCarriers() {
    while (!cgpQ_.empty()) sendCardRequest(CgpRequest{kCgpCarrierReturn, 0, 0, 0});
}

void IioMgr::iioServiceChannels() {
    if (shutdown_ != kShutdownNone && !shut_down_) iioShutdown();
    if (shut_down_) return;
    if (read_timer_due_) {
        read_timer_due_ = false;
        if (hooks_.read_timer) hooks_.read_timer();
    }
    if (write_timer_due_) {
        write_timer_due_ = false;
        if (hooks_.write_timer) hooks_.write_timer();
    }
}

void IioMgr::iioShutdown() {
    shut_down_ = true;
    if (shutdown_ == kShutdownException) {
        // The printer is asked to restart the card; until then the link only drains.
        sendCardRequest(CgpRequest{kCgpRestartReq, 0, 0, 0});
        transport_->flush();
        return;
    }
    returnPackets(&readQ_, 0);
    returnPackets(&writeQ_, 0);
    returnPackets(&pgpQ_, 3);
    size_t carriers = cgpQ_.size();
    for (size_t i = 0; i < carriers; ++i) sendCardRequest(CgpRequest{kCgpRetrieveCshReq, 0, 0, 0});
    transport_->flush();
    for (StreamChannel& s : streams_) {
        if (!s.registered) continue;
        if (device_) device_->unregisterChannel(uint32_t(s.number));
        s.registered = false;
    }
    registered_streams_ = 0;
    transport_->setShutdown(true);
}

}  // namespace printerlink
