/*
 * Runs the printer's end of the link: one thread wakes at short intervals, or at once when told
 * to, and moves a phase machine from the card's offset words to a running link. While it runs, a
 * step first takes back what the card returned, then gathers new packets from the streams,
 * datagrams and XIP2 client, and last writes queued headers into the ring. A packet waits in
 * outgoing_, then stays in lent_ under its tag until the card returns that tag. The control side
 * shares this state under mutex_. claim must come before start, and interrupts and resets of the
 * card wait until mutex_ is free.
 */
#include "host/printer/printer_rings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/kernel/host_internal.h"
#include "host/printer/printer_requests.h"

namespace printer {

namespace {

// Longest sleep between two steps on a busy link; a wake-up cuts it short.
constexpr auto kStepPeriod = std::chrono::milliseconds(10);
// A link with nothing moving is looked at less often, so an idle card costs no CPU; the
// first change of the card's registers or a wake-up brings the short period back.
constexpr auto kQuietStepPeriod = std::chrono::milliseconds(200);
// At 10 ms a step, 50 quiet steps make about half a second before the long period applies.
constexpr int kQuietSteps = 50;
// The card must show it is alive at least every 5 s; allow for a loaded machine.
constexpr auto kHeartbeatLimit = std::chrono::seconds(8);
// Beyond this the oldest packet goes, and waitReply and cardPackets can no longer find it.
constexpr size_t kLogLimit = 4096;   // card packets kept for the control interface

// The longest text, 0xffffffff, takes 10 characters and a terminator, so 16 bytes are enough.
std::string hex(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", v);
    return text;
}

}  // namespace

// The switch has no default label, so a compiler can warn when a new phase lacks a name; the last
// return covers values outside the enum.
const char* phaseName(LinkPhase phase) {
    switch (phase) {
    case LinkPhase::kDown: return "down";
    case LinkPhase::kOffset: return "offset";
    case LinkPhase::kWaitCard: return "wait-card";
    case LinkPhase::kRunning: return "running";
    case LinkPhase::kCardReset: return "card-reset";
    }
    return "?";
}

// The register block and both rings are allocated once and keep their addresses for the life of
// the object, so a link restart writes the same bases again. The printer memory must have room for
// all three.
Rings::Rings(PrinterMemory& memory, Control& control, Streams& streams, Datagrams& datagrams,
             Xip2Client& xip2, uint8_t ring_entries, std::function<void()> reset_card)
    : memory_(memory), control_(control), streams_(streams), datagrams_(datagrams), xip2_(xip2),
      entries_(ring_entries), reset_card_(std::move(reset_card)) {
    crb_address_ = *memory_.allocate(crb::kBlockBytes);
    uint32_t ring_bytes = uint32_t(entries_) * kHeaderBytes;
    p2c_ring_ = *memory_.allocate(ring_bytes);
    c2p_ring_ = *memory_.allocate(ring_bytes);
    crb_ = CrbView(memory_.translate(crb_address_, crb::kBlockBytes));
    info_.ring_entries = entries_;
}

void* Rings::crb() const { return memory_.translate(crb_address_, crb::kBlockBytes); }

// Sets a flag and leaves the rest to the thread, which acts on it in the kOffset phase once both
// offset words are there as well.
void Rings::crbReady() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        ready_ = true;
    }
    wake();
}

// Must precede start: it clears the stop_ that an earlier stop left set, and with stop_ still true
// run would leave its loop before the first step. It also moves the phase to kOffset, since step
// does nothing in kDown.
bool Rings::claim() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (attached_) return false;
        attached_ = true;
        info_.phase = LinkPhase::kOffset;
    }
    std::lock_guard<std::mutex> wl(wake_mutex_);
    stop_ = false;
    return true;
}

// Assigning over a std::thread that is still joinable ends the program, so an earlier thread must
// have been joined by stop first.
void Rings::start() { thread_ = std::thread([this] { run(); }); }

// Clearing attached_ first makes a second call return false without touching the thread. Both
// locks are released before the join, because the thread needs each of them to reach its exit. It
// must not be called on the printer's own thread, which cannot join itself.
bool Rings::stop() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (!attached_) return false;
        attached_ = false;
    }
    {
        std::lock_guard<std::mutex> wl(wake_mutex_);
        stop_ = true;
        wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return true;
}

// The flag stays set until the thread reads it, so a wake-up that arrives during a step is not
// lost: the next wait returns at once. Several wake-ups before that wait merge into one step.
// Calling this with mutex_ held, as queue does, cannot deadlock, since the thread lets go of the
// wake-up lock before it takes mutex_.
void Rings::wake() {
    std::lock_guard<std::mutex> wl(wake_mutex_);
    wake_pending_ = true;
    wake_.notify_all();
}

// Each round sleeps, steps once under mutex_, then carries out what the step left in After with
// the lock released. Job data is filed last, also unlocked, so control calls need not wait for it.
void Rings::run() {
    host::adoptThread("tPrinter");
    {
        std::lock_guard<std::mutex> lk(mutex_);
        heartbeat_seen_ = std::chrono::steady_clock::now();
    }
    int quiet = 0;
    uint64_t seen = 0;
    for (;;) {
        const auto period = quiet >= kQuietSteps ? kQuietStepPeriod : kStepPeriod;
        bool woken;
        {
            std::unique_lock<std::mutex> wl(wake_mutex_);
            wake_.wait_for(wl, period, [this] { return wake_pending_ || stop_; });
            woken = wake_pending_;
            wake_pending_ = false;
            // Leaves before another step, so nothing more is posted after a stop; the data still
            // waiting is filed below the loop.
            if (stop_) break;
        }
        std::unique_lock<std::mutex> lk(mutex_);
        const uint64_t before = activityMark();
        After after;
        // The step lends new buffers before the data of the returned ones is filed.
        step(&after);
        changed_.notify_all();
        const uint64_t now = activityMark();
        // Comparing before with seen catches what changed during the sleep, and now with before
        // what this step did. A single change, a wake-up or a busy stream sets the count back to
        // 0, and the next sleep is 10 ms again.
        const bool still = !woken && before == seen && now == before && streams_.idle() &&
                           !after.interrupt_card && !after.reset_card;
        quiet = still ? quiet + 1 : 0;
        seen = now;
        // Waiters on changed_ can go on from here, while the reset, the interrupt and the filing
        // follow.
        lk.unlock();
        if (after.reset_card && reset_card_) reset_card_();
        if (after.interrupt_card) host::interruptCard();
        streams_.fileWaiting();
    }
    // Whatever the last step left is written before the printer stops.
    streams_.fileWaiting();
}

// Needs mutex_ held. The phases before kRunning either return or, when the card reports ready,
// fall through to the common part, so the first packets go out in the same step that starts the
// link.
void Rings::step(After* after) {
    switch (info_.phase) {
    case LinkPhase::kDown:
        return;
    case LinkPhase::kCardReset:
        // The card acknowledged the re-initialisation by writing its offset register again;
        // now the printer resets it.
        if (crb_.get(crb::kOffsetFirst) != crb::kOffsetFirstValue) return;
        // Lent buffers and queued packets are given up before the card is reset, since the
        // restarted card will not return their tags.
        resetLinkLocked();
        // Makes kOffset wait for a new crbReady; the old flag belongs to the register block as it
        // was before the reset.
        ready_ = false;
        after->reset_card = true;
        info_.phase = LinkPhase::kOffset;
        return;
    case LinkPhase::kOffset:
        if (!ready_ || crb_.get(crb::kOffsetFirst) != crb::kOffsetFirstValue ||
            crb_.get(crb::kOffsetSecond) != crb::kOffsetSecondValue)
            return;
        resetLinkLocked();
        // The interrupt is sent after the lock is released, so the card finds both words already
        // zero when it looks.
        crb_.set(crb::kOffsetFirst, 0);
        crb_.set(crb::kOffsetSecond, 0);
        info_.phase = LinkPhase::kWaitCard;
        after->interrupt_card = true;   // the card need not wait for its next poll
        return;
    case LinkPhase::kWaitCard:
        if (!(crb_.get(crb::kCardStatus) & crb::kCardReady)) return;
        // Ring bases and the entry count are in the registers before the first packet is posted
        // further down.
        configureRings(*control_.profile());
        queueStartup(*control_.profile());
        // Timing starts over here, so the time spent waiting for the card does not count against
        // the heartbeat limit.
        heartbeat_seen_ = std::chrono::steady_clock::now();
        last_heartbeat_ = crb_.get(crb::kHeartbeat);
        // Must be set before the common part, because postQueued sends nothing in another phase.
        info_.phase = LinkPhase::kRunning;
        break;
    case LinkPhase::kRunning:
        break;
    }
    // Comes first because returned packets free places in lent_ and buffers that postQueued can
    // use again in this step.
    consumeCardEntries(after);
    Packets packets;
    streams_.postWrites(&packets);
    // No buffers for the card's channels before it registered them, nor after it took its
    // own back.
    if (info_.registered && !streams_stopped_) {
        streams_.postReads(&packets);
        datagrams_.postCredits(&packets);
        xip2_.post(&packets);
    }
    queueAll(&packets);
    if (postQueued()) after->interrupt_card = true;
    supervise();
}

// Folds the register words, the phase and the two queue sizes into one number. The heartbeat is
// left out because it changes on an idle card too and would keep the period short for good. Two
// different states could give the same number by chance; that would merely count one step as
// quiet.
uint64_t Rings::activityMark() const {
    // Everything the card writes but its heartbeat, and what the printer has under way.
    uint64_t mark = 1469598103934665603ull;
    // Multiplying after each xor makes the result depend on order, so two registers that swap
    // their values still change the mark.
    auto mix = [&mark](uint64_t v) { mark = (mark ^ v) * 1099511628211ull; };
    for (uint32_t offset = 0; offset < crb::kBlockBytes; offset += 2)
        if (offset != crb::kHeartbeat) mix(crb_.get(offset));
    mix(uint64_t(info_.phase));
    mix(outgoing_.size());
    mix(lent_.size());
    return mark;
}

// Needs mutex_ held. Gives back the lent buffers, drops the queue and sets both ring indexes to 0,
// to match a card that starts afresh. The phase, the ring size and the count of restart requests
// survive in info_; the other fields return to their defaults. The tag counter, the sequence
// counter and the log are left alone, so a tag from before the restart is not handed out again and
// old packets can still be read.
void Rings::resetLinkLocked() {
    while (!lent_.empty()) releaseLent(lent_.begin()->first);
    outgoing_.clear();
    streams_.reset();
    streams_stopped_ = false;
    datagrams_.reset();
    xip2_.reset();
    producer_ = consumer_ = 0;
    filled_fault_ = false;
    extra_carriers_lent_ = false;
    heartbeat_late_ = false;
    // Starting from a default LinkInfo means a field added later is cleared on restart unless it
    // is copied here.
    LinkInfo fresh;
    fresh.phase = info_.phase;
    fresh.ring_entries = entries_;
    fresh.restart_requests = info_.restart_requests;
    info_ = fresh;
}

void Rings::configureRings(const Profile& p) {
    // The card zeroed the bases during its own start-up, so they are written after it.
    uint16_t geometry = crb_.get(crb::kRingGeometry);
    // Replaces the low byte and keeps the card's high byte: with 16 entries, 0x1200 becomes
    // 0x1210.
    crb_.set(crb::kRingGeometry, uint16_t((geometry & 0xff00) | entries_));
    crb_.set32(crb::kPrinterToCardBase, p2c_ring_);
    crb_.set32(crb::kCardToPrinterBase, c2p_ring_);
    // Matches producer_, which resetLinkLocked set to 0, so the card sees an empty ring until the
    // first packets are posted.
    crb_.set(crb::kPrinterToCardFilled, 0);
    crb_.set(crb::kInterrupt, p.interrupt_card ? 1 : 0);
}

// Fills the queue only; postQueued sends the packets in this order as ring entries come free. The
// names given here are more than log text: handleCardPacket compares them with "identify",
// "mapping-datagram" and "mapping-xip2" to decide what an answer means, so a name must change in
// both places.
void Rings::queueStartup(const Profile& p) {
    auto pgp = [this](const PgpRequest& r, const std::string& what) { queue(pgpPacket(r, what)); };
    pgp(identifyRequest(p), "identify");
    pgp(nlsRequest(p.nls_language), "nls");
    if (!p.peripheral_name.empty())
        pgp(cardConfigRequest("DEFAULTPERIPHERALNAME", p.peripheral_name), "card-config");
    if (!p.peripheral_type.empty())
        pgp(cardConfigRequest("PERIPHERALTYPE", p.peripheral_type), "card-config");
    for (int i = 0; i < kStatusTexts; ++i)
        if (!p.status_texts[size_t(i)].empty())
            pgp(asciiStatusRequest(i, p.status_texts[size_t(i)]), "ascii-status");
    pgp(asciiStatusRequest(4, p.deviceId()), "device-id");
    pgp(asyncStatusRequest(p.status), "async-status");
    pgp(mappingRequest(kMappingStream, 0, 0, 0), "mapping-stream");
    pgp(mappingRequest(kMappingDatagram, 0, p.dgram_min, p.dgram_max), "mapping-datagram");
    if (p.xip2)
        for (const PgpRequest& r : xip2_.mappings()) pgp(r, "mapping-xip2");
    // The first carrier tells the card it may register its channels.
    queueCarrier(kCgpChannelsReady);
}

// Needs mutex_ held. A packet without a tag gets the next one here, before it is posted; sendPgp
// brings its own so that it can return it. The wake-up makes the thread step again at once, even
// when the packet was queued within a step.
void Rings::queue(Outgoing out) {
    if (!out.header.tag) out.header.tag = next_tag_++;
    outgoing_.push_back(std::move(out));
    wake();
}

void Rings::queueAll(Packets* packets) {
    for (Outgoing& out : *packets) queue(std::move(out));
    packets->clear();
}

// A carrier is an empty buffer lent to the card, which returns it when it has a request of its
// own. The status also answers a registration: 0 accepts it and 1 refuses it.
void Rings::queueCarrier(uint8_t code, uint8_t status) {
    Outgoing out;
    out.header.cls = kClassCgp;
    out.header.code = code;
    out.header.status = status;
    out.capacity = kPgpBufferBytes;
    out.what = "carrier";
    queue(std::move(out));
}

// Moves packets from the queue into free ring slots until the queue is empty or a limit is
// reached. The slots and the lent_ records are written first and the fill index last, so the card
// never sees an index that covers an unwritten slot. The result tells step whether the card needs
// an interrupt.
bool Rings::postQueued() {
    if (info_.phase != LinkPhase::kRunning) return false;
    uint8_t entries = entries_;
    uint8_t* ring = static_cast<uint8_t*>(memory_.translate(p2c_ring_, entries * kHeaderBytes));
    bool posted = false;
    while (!outgoing_.empty()) {
        // Read again for each packet, as the card may take entries while this loop runs.
        uint16_t taken = crb_.get(crb::kPrinterToCardTaken);
        if (taken >= entries) break;   // the card broke its index; supervise() says so
        // One entry stays empty so that a full ring differs from an empty one; and the card
        // cannot tell how far we read its ring, so we never lend more than it holds.
        uint16_t used = uint16_t((producer_ + entries - taken) % entries);
        // With 16 entries, producer_ 2 and taken 14, used is (2 + 16 - 14) % 16 = 4. Posting stops
        // when used or the lent count reaches 15.
        if (used + 1 >= entries || lent_.size() + 1 >= entries) break;
        Outgoing out = std::move(outgoing_.front());
        outgoing_.pop_front();
        uint32_t buffer = 0;
        // A packet with keep_address goes out with the data address its maker set, and its lent
        // record holds buffer 0. Otherwise the buffer for a read comes from the streams, unless
        // the XIP2 client owns the channel, and other buffers come straight from printer memory.
        if (out.capacity && !out.keep_address) {
            auto block = out.header.cls == kClassRead && !xip2_.ownsStream(out.header.channel)
                             ? streams_.buffer(out.capacity)
                             : memory_.allocate(out.capacity);
            if (!block) {
                control_.violation("printer memory full");
                break;
            }
            buffer = *block;
            // An empty buffer (a credit) has no bytes to copy, and no data pointer either.
            if (!out.data.empty())
                memcpy(memory_.translate(buffer, out.capacity), out.data.data(),
                       std::min<size_t>(out.data.size(), out.capacity));
            out.header.data = buffer;
        }
        if (out.header.cls == kClassWrite && !xip2_.ownsStream(out.header.channel)) streams_.posting(out);
        // A packet with keep_length announces the length its maker chose; the others announce the
        // bytes they carry.
        if (!out.keep_length) out.header.length = uint32_t(out.data.size());
        auto bytes = out.header.encode();
        memcpy(ring + size_t(producer_) * kHeaderBytes, bytes.data(), kHeaderBytes);
        producer_ = uint16_t((producer_ + 1) % entries);
        // Recorded before the index is published, so the card's answer always finds its tag.
        lent_[out.header.tag] = Lent{out.header, buffer, out.capacity, out.what};
        posted = true;
    }
    // While the index is faked, entries are still written and producer_ still moves on;
    // restoreFilledIndexWord then publishes them together.
    if (posted && !filled_fault_) crb_.set(crb::kPrinterToCardFilled, producer_);
    info_.lent = lent_.size();
    info_.carriers_held = size_t(std::count_if(lent_.begin(), lent_.end(),
                                               [](auto& e) { return e.second.header.cls == kClassCgp; }));
    return posted;
}

// Reads the card's index once and handles entries up to it; what the card adds meanwhile waits for
// the next step. An index outside the ring must be refused before the loop, because consumer_
// stays below the entry count, would never equal it, and the loop would not end.
void Rings::consumeCardEntries(After* after) {
    uint8_t entries = entries_;
    const uint8_t* ring =
        static_cast<const uint8_t*>(memory_.translate(c2p_ring_, entries * kHeaderBytes));
    uint16_t done = crb_.get(crb::kCardToPrinterDone);
    if (done >= entries) {
        control_.violation("card-to-printer index " + std::to_string(done) + " outside the ring");
        return;
    }
    // With 16 entries, consumer_ 15 and done 1, slots 15 and 0 are handled and consumer_ ends at
    // 1.
    while (consumer_ != done) {
        PacketHeader h = PacketHeader::decode(ring + size_t(consumer_) * kHeaderBytes);
        consumer_ = uint16_t((consumer_ + 1) % entries);
        handleCardPacket(h, after);
    }
}

// Finds the lent packet by its tag and sends the answer down one of four ways: XIP2 streams, job
// streams, datagrams, or the remaining requests and carriers. Each way gives the lent packet back
// and logs the answer; an unknown tag is reported and logged too.
void Rings::handleCardPacket(const PacketHeader& h, After* after) {
    CardPacket cp;
    cp.seq = ++seq_;
    cp.header = h;
    auto it = lent_.find(h.tag);
    if (it == lent_.end()) {
        control_.violation("card sent tag " + hex(h.tag) + " that the printer never lent");
    } else {
        Lent& lent = it->second;
        cp.what = lent.what;
        if ((lent.header.cls == kClassRead || lent.header.cls == kClassWrite) && h.cls == lent.header.cls &&
            xip2_.ownsStream(lent.header.channel)) {
            // Stays empty for a write, for length 0 and for a length above the capacity. The bytes
            // are copied because the buffer is released before streamReply gets them.
            std::vector<uint8_t> data;
            if (lent.header.cls == kClassRead && h.length && h.length <= lent.capacity) {
                const auto* d = static_cast<const uint8_t*>(memory_.translate(lent.buffer, h.length));
                data.assign(d, d + h.length);
            }
            if (lent.buffer) {
                memory_.checkGuards(lent.buffer);
                // Released directly and not through releaseLent, which would hand a read or write
                // packet to streams_, while this buffer came from memory_.
                memory_.release(lent.buffer);
            }
            xip2_.streamReply(h, lent, data);
            lent_.erase(it);
            info_.lent = lent_.size();
            keepPacket(std::move(cp));
            return;
        }
        if ((lent.header.cls == kClassRead || lent.header.cls == kClassWrite) && h.cls == lent.header.cls) {
            // Stream data goes to the job files, not into the packet log.
            if (lent.buffer) memory_.checkGuards(lent.buffer);
            // The stream takes the buffer when its data is to be filed.
            if (streams_.reply(h, lent)) lent.buffer = 0;
            // If the stream took the buffer, lent.buffer is 0 by now, so the record passed to
            // streams_.released no longer names it.
            releaseLent(h.tag);
            keepPacket(std::move(cp));
            return;
        }
        // Data is accepted when the answer has the class of the request, still points at the lent
        // buffer and fits in it. For example, 300 bytes claimed in a 257-byte buffer give a
        // violation and leave cp.data empty.
        if (lent.buffer && h.cls == lent.header.cls && h.length) {
            if (h.data != lent.buffer)
                control_.violation("card moved the data address of tag " + hex(h.tag) + " to " + hex(h.data));
            else if (h.length > lent.capacity)
                control_.violation("card answered " + std::to_string(h.length) + " bytes into a buffer of " +
                                   std::to_string(lent.capacity));
            else {
                const uint8_t* d = static_cast<const uint8_t*>(memory_.translate(h.data, h.length));
                cp.data.assign(d, d + h.length);
            }
        }
        if (lent.buffer) memory_.checkGuards(lent.buffer);
        // Answers are collected in a list and queued here, because the datagrams do not call back
        // into this class.
        if ((lent.header.cls == kClassDgram4 || lent.header.cls == kClassDgram5) && h.cls == lent.header.cls) {
            Packets answers;
            if (xip2_.ownsSocket(lent.header.channel)) xip2_.reply(h, lent, cp.data);
            else datagrams_.reply(h, lent, cp.data, &answers);
            queueAll(&answers);
            releaseLent(h.tag);
            keepPacket(std::move(cp));
            return;
        }
        if (lent.what == "mapping-datagram" && h.cls == kClassPgp && h.status == 0)
            datagrams_.noteMapping(cp.data);
        if (lent.what == "mapping-xip2" && h.cls == kClassPgp && h.status == 0) xip2_.noteMapping(cp.data);
        // A returned carrier holds a request of the card. handleCardRequest gives the carrier back
        // itself in each of its cases, so there is no releaseLent here.
        if (h.cls == kClassCgp) {
            handleCardRequest(h, lent, after);
        } else {
            // The streams are told whatever status the card answered with.
            if (lent.what == "reset-channel" && h.cls == kClassPgp) streams_.resetAnswered(lent.header.channel);
            if (lent.what == "identify" && h.cls == kClassPgp) {
                // A nonzero status is reported as it is; the record is checked only when the
                // status is 0.
                std::string wrong = h.status ? "identify answered with status " + std::to_string(h.status)
                                             : checkCardIdentify(cp.data);
                if (wrong.empty()) info_.identified = true;
                else control_.violation(wrong);
            }
            releaseLent(h.tag);
        }
    }
    keepPacket(std::move(cp));
}

// Sequence numbers go on counting when old packets are dropped, so a caller of cardPackets can
// still ask for what came after a number.
void Rings::keepPacket(CardPacket packet) {
    log_.push_back(std::move(packet));
    if (log_.size() > kLogLimit) log_.pop_front();
}

// Each case releases the carrier the request came in, and a registration queues a new one with the
// verdict, so the card keeps a carrier for its next request. lent points into lent_ and is dead
// after releaseLent, so anything needed from it must be read before.
void Rings::handleCardRequest(const PacketHeader& h, const Lent& lent, After* after) {
    const auto profile = control_.profile();
    const Profile& p = *profile;
    uint32_t tag = h.tag;
    switch (h.code) {
    case kCgpConfigPageRegistration: {
        // Set even when the registration is refused; from now on step lends read buffers and
        // datagram credits.
        info_.registered = true;
        info_.config_page_registrations++;
        releaseLent(tag);
        queueCarrier(kCgpConfigPageRegistration, p.accept_config_page ? 0 : 1);
        return;
    }
    case kCgpMenuRegistration: {
        info_.registered = true;
        info_.menu_registrations++;
        // A modifier of 0 counts as menu type 1. With menu_types holding 1 and 2, an offer of 3 is
        // refused and the card may offer a lower type; a refused type 1 ends the registrations as
        // well.
        uint8_t type = h.modifier ? h.modifier : 1;
        bool accept = std::find(p.menu_types.begin(), p.menu_types.end(), type) != p.menu_types.end();
        if (accept) info_.menu_type = type;
        releaseLent(tag);
        queueCarrier(kCgpMenuRegistration, accept ? 0 : 1);
        // The registrations are over: lend the rest of the carriers for later card requests.
        if ((accept || type <= 1) && !extra_carriers_lent_) {
            // Holds for one link, until resetLinkLocked clears it. The loop starts at 1 to count
            // the carrier queued just above: with carriers at 4, three more are lent.
            extra_carriers_lent_ = true;
            for (int i = 1; i < p.carriers; ++i) queueCarrier(kCgpChannelsReady);
        }
        return;
    }
    case kCgpRestartReq:
        info_.restart_requests++;
        releaseLent(tag);
        // run calls reset_card_ after it has released the lock.
        after->reset_card = true;
        return;
    case kCgpRetrieveCsh:
        // The card is shutting its link down: no more buffers for its channels.
        streams_stopped_ = true;
        releaseLent(tag);
        return;
    case kCgpCarrierReturn:
        // The card gave the carrier back without a request, so no new one is queued.
        releaseLent(tag);
        return;
    default:
        // Must come before releaseLent, which destroys the record that lent.what is read from.
        control_.violation("card request with unknown code " + std::to_string(h.code) + " in " + lent.what);
        releaseLent(tag);
        return;
    }
}

// Read and write packets go back through the streams, the rest straight to printer memory. An
// unknown tag is ignored.
void Rings::releaseLent(uint32_t tag) {
    auto it = lent_.find(tag);
    if (it == lent_.end()) return;
    const uint8_t cls = it->second.header.cls;
    if (cls == kClassRead || cls == kClassWrite) streams_.released(it->second);
    else if (it->second.buffer) memory_.release(it->second.buffer);
    lent_.erase(it);
    info_.lent = lent_.size();
}

// Runs at the end of each step on a running link.
void Rings::supervise() {
    uint16_t taken = crb_.get(crb::kPrinterToCardTaken);
    if (taken >= entries_)
        control_.violation("printer-to-card index " + std::to_string(taken) + " outside the ring");
    uint16_t beat = crb_.get(crb::kHeartbeat);
    auto now = std::chrono::steady_clock::now();
    // Any change counts as a sign of life, so a counter that wraps to 0 does no harm.
    // heartbeat_late_ limits the report to one for each silence: it is cleared when the beat moves
    // again.
    if (beat != last_heartbeat_) {
        last_heartbeat_ = beat;
        heartbeat_seen_ = now;
        heartbeat_late_ = false;
    } else if (!heartbeat_late_ && now - heartbeat_seen_ > kHeartbeatLimit) {
        heartbeat_late_ = true;
        control_.violation("card heartbeat stopped");
    }
}

// ---- the control side ----

LinkInfo Rings::info() const {
    std::lock_guard<std::mutex> lk(mutex_);
    // The registers below are read at the time of the call, so they can be newer than the
    // counters, which date from the last step.
    LinkInfo i = info_;
    i.card_status = crb_.get(crb::kCardStatus);
    i.heartbeat = crb_.get(crb::kHeartbeat);
    i.card_error = crb_.get(crb::kCardError);
    i.card_task = crb_.get(crb::kCardTask);
    i.filled = producer_;
    i.taken = crb_.get(crb::kPrinterToCardTaken);
    return i;
}

bool Rings::running() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return info_.phase == LinkPhase::kRunning;
}

// make runs with mutex_ held, so it must not call a public method of this class that takes the
// lock; the mutex is not recursive.
bool Rings::queueWhileRunning(const std::function<void(Packets*)>& make) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (info_.phase != LinkPhase::kRunning) return false;
    Packets packets;
    make(&packets);
    queueAll(&packets);
    return true;
}

// Accepts a packet in any phase, unlike queueWhileRunning. It waits in the queue until the link
// runs, but a link reset before that drops it.
void Rings::queuePacket(Outgoing out) {
    std::lock_guard<std::mutex> lk(mutex_);
    queue(std::move(out));
}

// In kCardReset the thread neither reads the card's ring nor posts. Queued and lent packets stay
// as they are until the card writes its offset word and resetLinkLocked clears them.
void Rings::restartLink() {
    std::lock_guard<std::mutex> lk(mutex_);
    crb_.set(crb::kCardTask, 1);
    // The card clears the register block, so its offset register is the sign it acted.
    crb_.set(crb::kOffsetFirst, 0);
    info_.phase = LinkPhase::kCardReset;
    wake();
}

// Returns the tag to pass to waitReply. The packet can be queued before the link runs and is then
// sent after the startup packets only if no link reset comes between.
uint32_t Rings::sendPgp(const PgpRequest& request) {
    std::lock_guard<std::mutex> lk(mutex_);
    uint32_t tag = next_tag_++;
    queue(pgpPacket(request, "injected", tag));
    return tag;
}

// Searches the log before it waits, so an answer that came before the call is found at once. The
// result is empty on timeout.
std::optional<CardPacket> Rings::waitReply(uint32_t tag, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mutex_);
    std::optional<CardPacket> found;
    changed_.wait_for(lk, timeout, [&] {
        // Newest first, as a recent request has its answer near the end of the log.
        for (auto it = log_.rbegin(); it != log_.rend(); ++it)
            if (it->header.tag == tag) {
                found = *it;
                return true;
            }
        return false;
    });
    return found;
}

// Numbers start at 1, so 0 returns the whole log; passing the last number seen returns what is
// new.
std::vector<CardPacket> Rings::cardPackets(uint64_t after_seq) const {
    std::lock_guard<std::mutex> lk(mutex_);
    std::vector<CardPacket> out;
    for (const auto& p : log_)
        if (p.seq > after_seq) out.push_back(p);
    return out;
}

// Changes the card's view only; the printer goes on using entries_ for its own index arithmetic.
void Rings::setRingEntriesWord(uint8_t entries) {
    std::lock_guard<std::mutex> lk(mutex_);
    uint16_t g = crb_.get(crb::kRingGeometry);
    crb_.set(crb::kRingGeometry, uint16_t((g & 0xff00) | entries));
}

void Rings::restoreRingEntriesWord() { setRingEntriesWord(entries_); }

// The card is interrupted without our lock held: its task takes our lock (through the
// interrupt it sends back) while it holds the task lock that waking it needs.
void Rings::setFilledIndexWord(uint16_t index) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // Keeps postQueued from overwriting the false index with the real one.
        filled_fault_ = true;
        crb_.set(crb::kPrinterToCardFilled, index);
    }
    host::interruptCard();
}

void Rings::restoreFilledIndexWord() {
    std::lock_guard<std::mutex> lk(mutex_);
    filled_fault_ = false;
    // producer_ moved on while the index was faked, so this also publishes the entries posted
    // meanwhile.
    crb_.set(crb::kPrinterToCardFilled, producer_);
    wake();
}

// The printer still writes its headers to p2c_ring_; only the address the card reads is changed.
void Rings::setRingBaseWord(uint32_t address) {
    std::lock_guard<std::mutex> lk(mutex_);
    crb_.set32(crb::kPrinterToCardBase, address);
}

void Rings::restoreRingBaseWord() { setRingBaseWord(p2c_ring_); }

// Command 1 also needs the phase change that restartLink makes; it must be handed over before
// mutex_ is taken here, because restartLink locks it itself.
void Rings::setCardTask(uint16_t command) {
    if (command == 1) return restartLink();
    {
        std::lock_guard<std::mutex> lk(mutex_);
        crb_.set(crb::kCardTask, command);
    }
    host::interruptCard();
}

// The code is in the register before the interrupt, so the card finds it when it looks.
void Rings::setPeripheralError(uint16_t code) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        crb_.set(crb::kPeripheralError, code);
    }
    host::interruptCard();
}

// pred gets a copy and runs with no lock held, so it may call this class, and it is tested at
// least once even with a timeout of 0. A change between the test and the wait would go unnoticed,
// so each wait lasts at most 10 ms; the call can overrun its timeout by about that much.
bool Rings::waitFor(const std::function<bool(const LinkInfo&)>& pred,
                         std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred(info())) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::unique_lock<std::mutex> lk(mutex_);
        changed_.wait_for(lk, kStepPeriod);
    }
}

}  // namespace printer
