/*
 * Takes each packet the printer sends, sorts it by class and passes it to the stream, datagram,
 * message or registration handling, which queues it, sends it back or frees it. A periodic pass
 * then serves the queues and runs the timers that are due. Stream and datagram queues are changed
 * under stream_mutex_; answers made there are collected and reach the device through
 * deliverAnswers once the lock is released. Card requests travel in carrier packets kept in cgpQ_,
 * one carrier per request. Shut-down and destruction give back what is still held.
 */
#include "printerlink/iio_mgr.h"

#include "platform/ezj/ezj.h"

namespace printerlink {

namespace {
constexpr uint8_t kStatusRefused = 1;
}  // namespace

// The transport must not be null, while the device may be. The manager makes itself known to both
// only after its members are initialised.
IioMgr::IioMgr(Transport* transport, BpKeys* keys, ChannelDevice* device, int configPageRegistrations)
    : transport_(transport), keys_(keys), device_(device), cgp_(configPageRegistrations),
      created_ticks_(tickGet()) {
    transport_->setIioMgrPtr(this);
    if (device_) device_->setHandler(this);
}

// The order matters: the transport forgets the manager first, so no new packet is routed here,
// then requests are answered, and the packets still queued are freed last.
IioMgr::~IioMgr() {
    transport_->setIioMgrPtr(nullptr);
    // Answers made already reach their handles while the channels stand, so that the buffers
    // of reads come back here.
    deliverAnswers();
    if (device_) {
        // No channel of the device may name a manager that is gone.
        for (StreamChannel& s : streams_)
            if (s.registered) device_->unregisterChannel(uint32_t(s.number));
        for (const DgramChannel* c : dgrams_.channels()) device_->unregisterChannel(c->id);
        for (uint32_t id : {chan::kLookupByName, chan::kLookupById, chan::kScan, chan::kMenu, chan::kConfig})
            device_->unregisterChannel(id);
        for (int i = 0; i < chan::kGenericCount; ++i) device_->unregisterChannel(chan::kGenericFirst + uint32_t(i));
    }
    returnHeldRequests();
    // Only pointers to the queues are gathered, so one loop can free the packets of registration,
    // message and datagram channels alike. Packets are freed here, not sent to the printer.
    std::vector<std::deque<Packet*>*> queues{&cgpQ_, &menuMsg_.requests, &menuMsg_.replies,
                                             &configMsg_.requests, &configMsg_.replies};
    for (DgramChannel* c : dgrams_.channels()) {
        queues.push_back(&c->credits);
        queues.push_back(&c->data);
    }
    for (auto* q : queues) {
        for (Packet* p : *q) transport_->freePacket(p);
        q->clear();
    }
    for (StreamQueues& s : sq_) {
        for (auto* q : {&s.readQ, &s.writeQ}) {
            for (Packet* p : *q) transport_->freePacket(p);
            q->clear();
        }
    }
}

void IioMgr::iioProcessIncomingPacket(Packet* p) {
    if (iio_trace) tracePacket("in", p->hdr);
    switch (p->hdr.cls) {
    case kIioRead: {
        int c = p->hdr.channel;
        // The range test comes first and keeps the table index within 1 to 96; channel 97 is
        // turned away before streams_ is read. A slot whose number is 0 is not mapped.
        if (c <= 0 || c >= chan::kStreamTableSize || !streams_[size_t(c)].number) {
            // A read request for a channel the card does not have goes back empty.
            p->hdr.length = 0;
            transport_->transSendPacket(p);
            return;
        }
        if (p->hdr.length > p->hdr.word16) {
            // A buffer that claims more data than it holds is refused; nothing goes into it.
            kkprintf("iio: read buffer of channel %d claims %u bytes of %u\n", c, unsigned(p->hdr.length),
                     unsigned(p->hdr.word16));
            p->hdr.status = kStatusRefused;
            p->hdr.length = 0;
            transport_->transSendPacket(p);
            return;
        }
        {
            std::lock_guard<std::recursive_mutex> lk(stream_mutex_);
            // The buffer is queued and served at once, so data already waiting for this channel
            // need not wait for the next service pass.
            sq_[size_t(c)].readQ.push_back(p);
            serviceReadQueue(c);
        }
        return deliverAnswers();
    }
    case kIioWrite: {
        // The card's own acknowledgement of an end of job comes from inside a section that
        // holds the stream lock (a buffer going back to the printer); that section hands the
        // answers to the device once it let the lock go, never under it.
        const bool local = p->local;
        {
            std::lock_guard<std::recursive_mutex> lk(stream_mutex_);
            iioProcessWriteReq(p);
        }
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
        {
            std::lock_guard<std::recursive_mutex> lk(stream_mutex_);
            iioProcessDatagramPacket(p);
        }
        return deliverAnswers();
    default:
        // Not a class of this link: the packet is the printer's, so it goes back unchanged.
        kkprintf("iio: packet of class %u returned\n", unsigned(p->hdr.cls));
        transport_->transSendPacket(p);
        return;
    }
}

// The registration state decides what becomes of the response: it is freed, or kept as a carrier
// for later card requests.
void IioMgr::handleCgp(Packet* p) {
    CgpRegistration::Step step = cgp_.onResponse(p->hdr.code, p->hdr.status);
    if (!step.keep) {
        transport_->freePacket(p);
        return;
    }
    // Queued before the step's own request goes out, so that sendCardRequest finds at least this
    // one carrier.
    cgpQ_.push_back(p);
    if (step.register_channels) iioRegisterChannels();
    if (step.accepted_menu_type && keys_->setUint32(key::kMenuType, *step.accepted_menu_type) < 0)
        logKeyFailure("menu registration", key::kMenuType);
    if (step.send) sendCardRequest(*step.send);
}

// Uses up the oldest carrier and returns false when there is none; the request is then dropped,
// not queued.
bool IioMgr::sendCardRequest(const CgpRequest& r) {
    if (cgpQ_.empty()) {
        kkprintf("iio: no carrier for card request %u\n", unsigned(r.code));
        return false;
    }
    Packet* p = cgpQ_.front();
    cgpQ_.pop_front();
    // The tag and data fields came with the carrier and must survive the header being cleared;
    // everything else is set anew from the request.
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
        // Taken off the queue before it is sent, because sending can lead back into the manager,
        // which must not find the packet still queued.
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
    // Cleared before the work starts, so a wake-up marked during this pass is not wiped out at its
    // end.
    wake_marked_ = false;
    if (shutdown_ != kShutdownNone && !shut_down_) iioShutdown();
    if (shut_down_) return;
    serviceStreams();
    serviceDatagrams();
    serviceMessages();
    if (read_timer_due_) {
        // Cleared before the timer runs, for the same reason: a tick that falls due meanwhile is
        // kept for the next pass.
        read_timer_due_ = false;
        streamReadTimer();
        if (hooks_.read_timer) hooks_.read_timer();
    }
    if (write_timer_due_) {
        write_timer_due_ = false;
        streamWriteTimer();
        if (hooks_.write_timer) hooks_.write_timer();
    }
}

void IioMgr::returnHeldRequests() {
    {
        std::lock_guard<std::recursive_mutex> lk(stream_mutex_);
        // Answers a whole queue and empties it, so no request can be answered a second time.
        auto back = [this](std::deque<Irp*>* q) {
            for (Irp* r : *q) answer(r, uint32_t(hlioerr::kChannelGone));
            q->clear();
        };
        for (StreamQueues& s : sq_) {
            back(&s.irpQ);
            for (auto& [id, job] : s.jobs) back(&job.reads);
            s.jobs.clear();
            if (s.parkedStart) answer(s.parkedStart, uint32_t(hlioerr::kChannelGone));
            s.parkedStart = nullptr;
        }
        for (DgramChannel* c : dgrams_.channels()) {
            back(&c->reads);
            back(&c->writes);
        }
        for (auto* q : {&closes_, &dgCloses_, &other_reads_, &menuMsg_.reads, &menuMsg_.writes,
                        &configMsg_.reads, &configMsg_.writes, &lookupByNameReads_, &lookupByIdReads_})
            back(q);
    }
    deliverAnswers();
}

void IioMgr::iioShutdown() {
    // Set first, so the shut-down runs once and later service passes stop right after checking it.
    shut_down_ = true;
    if (shutdown_ == kShutdownException) {
        // The printer is asked to restart the card; until then the link only drains.
        sendCardRequest(CgpRequest{kCgpRestartReq, 0, 0, 0});
        transport_->flush();
        return;
    }
    returnStreamPackets();
    returnMessagePackets();
    iioReclaimDatagrams(0, kIioDgram4);
    iioReclaimDatagrams(0, kIioDgram5);
    // The count is taken once, since every send shortens cgpQ_. With three carriers held, exactly
    // three requests go out.
    size_t carriers = cgpQ_.size();
    for (size_t i = 0; i < carriers; ++i) sendCardRequest(CgpRequest{kCgpRetrieveCshReq, 0, 0, 0});
    transport_->flush();
    for (StreamChannel& s : streams_) {
        if (!s.registered) continue;
        if (device_) device_->unregisterChannel(uint32_t(s.number));
        // Cleared so that the destructor does not unregister the same stream channel again.
        s.registered = false;
    }
    registered_streams_ = 0;
    transport_->setShutdown(true);
}

}  // namespace printerlink
