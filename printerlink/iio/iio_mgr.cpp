#include "printerlink/iio/iio_mgr.h"

#include "platform/ezj/ezj.h"

namespace printerlink {

IioMgr::IioMgr(Transport* transport, BpKeys* keys, ChannelDevice* device, int configPageRegistrations)
    : transport_(transport), keys_(keys), device_(device), cgp_(configPageRegistrations),
      created_ticks_(tickGet()) {
    transport_->setIioMgrPtr(this);
    if (device_) device_->setHandler(this);
}

IioMgr::~IioMgr() {
    transport_->setIioMgrPtr(nullptr);
    // Answers made already reach their handles while the channels stand, so that the buffers
    // of reads come back here.
    deliverAnswers();
    if (device_) {
        // No channel of the device may name a manager that is gone.
        streamChannels_.unregisterChannels(device_);
        datagramChannels_.unregisterChannels(device_);
        for (uint32_t id : {chan::kLookupByName, chan::kLookupById, chan::kScan, chan::kMenu, chan::kConfig})
            device_->unregisterChannel(id);
        for (int i = 0; i < chan::kGenericCount; ++i) device_->unregisterChannel(chan::kGenericFirst + uint32_t(i));
    }
    returnHeldRequests();
    for (Packet* p : cgpQ_) transport_->freePacket(p);
    cgpQ_.clear();
}

Irp* IioMgr::handleIrp(Irp* irp) {
    if (irp_trace)
        kkprintf("irp: kind 0x%x channel 0x%x job %u length %u\n", unsigned(irp->kind),
                 unsigned(irp->channel), unsigned(irp->jobId), unsigned(irp->length));
    if (irp->channel >> chan::kFamilyShift == chan::kFamilyDatagram) return datagramChannels_.handleIrp(irp);
    if (irp->channel == chan::kMenu || irp->channel == chan::kConfig)
        return messageChannels_.handleIrp(irp, irp->channel == chan::kMenu);
    return streamChannels_.handleIrp(irp);
}

void IioMgr::deliverAnswers() {
    // Each object's lock in turn, never two at once; the device's lock only after them.
    std::vector<Irp*> ready;
    streamChannels_.takeAnswers(ready);
    datagramChannels_.takeAnswers(ready);
    messageChannels_.takeAnswers(ready);
    if (!ready.empty()) handleResponses(ready);
}

void IioMgr::iioProcessStreamReset(int channel) { streamChannels_.reset(channel); }

bool IioMgr::streamClosing(int channel) { return streamChannels_.closing(channel); }

void IioMgr::iioProcessIncomingPacket(Packet* p) {
    if (iio_trace) tracePacket("in", p->hdr);
    switch (p->hdr.cls) {
    case kIioRead:
        streamChannels_.printerRead(p);
        return deliverAnswers();
    case kIioWrite: {
        // The card's own acknowledgement of an end of job comes from inside a section that
        // holds the stream lock (a buffer going back to the printer); that section hands the
        // answers to the device once it let the lock go, never under it.
        const bool local = p->local;
        streamChannels_.printerWrite(p);
        if (!local) deliverAnswers();
        return;
    }
    case kIioPgp:
        handlePgp(p);
        return deliverAnswers();
    case kIioCgp:
        return handleCgp(p);
    case kIioDgram4:
    case kIioDgram5:
        dgram_seen_ = true;
        datagramChannels_.printerPacket(p);
        return deliverAnswers();
    default:
        // Not a class of this link: the packet is the printer's, so it goes back unchanged.
        kkprintf("iio: packet of class %u returned\n", unsigned(p->hdr.cls));
        transport_->transSendPacket(p);
        return;
    }
}

// A printer's MenuData or ConfigPageData request (backplane task).
void IioMgr::iioMessageRequest(Packet* p) {
    bool menu = p->hdr.code == kPgpMenuData;
    if (menu) {
        uint32_t type = 0;
        keys_->getUint32(key::kMenuType, &type);
        // Old printers leave the display size out; their identify record has it.
        if ((type == 1 || type == 2) && (p->hdr.byte24 == 0 || p->hdr.eoj == 0)) {
            p->hdr.byte24 = identify_[11];
            p->hdr.eoj = identify_[10];
        }
    }
    messageChannels_.printerRequest(p, menu);
    dgram_seen_ = true;
    deliverAnswers();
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

void IioMgr::returnCarriers() {
    while (!cgpQ_.empty()) sendCardRequest(CgpRequest{kCgpCarrierReturn, 0, 0, 0});
}

void IioMgr::iioServiceChannels() {
    wake_marked_ = false;
    if (shutdown_ != kShutdownNone && !shut_down_) iioShutdown();
    if (shut_down_) return;
    streamChannels_.service();
    datagramChannels_.service();
    messageChannels_.service();
    if (read_timer_due_.exchange(false)) {
        streamChannels_.readTimer();
        if (hooks_.read_timer) hooks_.read_timer();
    }
    if (write_timer_due_.exchange(false)) {
        streamChannels_.writeTimer();
        if (hooks_.write_timer) hooks_.write_timer();
    }
}


void IioMgr::returnHeldRequests() {
    streamChannels_.giveBackRequests();
    datagramChannels_.giveBackRequests();
    messageChannels_.giveBackRequests();
    deliverAnswers();
}

void IioMgr::iioShutdown() {
    shut_down_ = true;
    if (shutdown_ == kShutdownException) {
        // The printer is asked to restart the card; until then the link only drains.
        sendCardRequest(CgpRequest{kCgpRestartReq, 0, 0, 0});
        transport_->flush();
        return;
    }
    streamChannels_.returnPackets();
    messageChannels_.returnPackets();
    datagramChannels_.reclaim(0, kIioDgram4);
    datagramChannels_.reclaim(0, kIioDgram5);
    size_t carriers = cgpQ_.size();
    for (size_t i = 0; i < carriers; ++i) sendCardRequest(CgpRequest{kCgpRetrieveCshReq, 0, 0, 0});
    transport_->flush();
    streamChannels_.unregisterChannels(device_);
    registered_streams_ = 0;
    transport_->setShutdown(true);
}

}  // namespace printerlink
