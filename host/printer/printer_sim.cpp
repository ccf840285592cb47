#include "host/printer/printer_sim.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/printer/printer_requests.h"

namespace printer {

namespace {

constexpr auto kStepPeriod = std::chrono::milliseconds(10);
// A link with nothing moving is looked at less often, so an idle card costs no CPU; the
// first change of the card's registers or a wake-up brings the short period back.
constexpr auto kQuietStepPeriod = std::chrono::milliseconds(200);
constexpr int kQuietSteps = 50;
// The card must show it is alive at least every 5 s; allow for a loaded machine.
constexpr auto kHeartbeatLimit = std::chrono::seconds(8);
constexpr size_t kLogLimit = 4096;   // card packets kept for the control interface
constexpr size_t kViolationsKept = 100;

std::string hex(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", v);
    return text;
}

}  // namespace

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

PrinterSim::PrinterSim(Options options) : opts_(std::move(options)), memory_(opts_.memory_bytes) {
    crb_address_ = *memory_.allocate(crb::kBlockBytes);
    uint32_t ring_bytes = uint32_t(ringEntries()) * kHeaderBytes;
    p2c_ring_ = *memory_.allocate(ring_bytes);
    c2p_ring_ = *memory_.allocate(ring_bytes);
    crb_ = CrbView(memory_.translate(crb_address_, crb::kBlockBytes));
    info_.ring_entries = ringEntries();
    // The state folder may hold another printer's objects; the built-in table otherwise.
    std::string error;
    std::string own = opts_.state_dir.empty() ? "" : opts_.state_dir + "/pml-objects";
    struct stat st {};
    if (own.empty() || stat(own.c_str(), &st) != 0 || !pml_.loadFile(own, &error)) {
        if (!error.empty()) fprintf(stderr, "printer: %s; the built-in objects instead\n", error.c_str());
        pml_.load(builtinPmlObjects(), &error);
    }
}

PrinterSim::~PrinterSim() { detach(); }

host::PrinterPort PrinterSim::port() {
    host::PrinterPort p;
    p.crb = [this] { return memory_.translate(crb_address_, crb::kBlockBytes); };
    p.crb_ready = [this] {
        {
            std::lock_guard<std::mutex> lk(mutex_);
            ready_ = true;
        }
        wake();
    };
    p.card_interrupt = [this] { wake(); };
    p.memory = memory_.bytes();
    p.memory_address = PrinterMemory::kBase;
    p.memory_bytes = uint32_t(memory_.size());
    return p;
}

void PrinterSim::attach() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (attached_) return;
        attached_ = true;
        info_.phase = LinkPhase::kOffset;
    }
    {
        std::lock_guard<std::mutex> wl(wake_mutex_);
        stop_ = false;
    }
    host::attachPrinter(port());
    thread_ = std::thread([this] { run(); });
}

void PrinterSim::detach() {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        if (!attached_) return;
        attached_ = false;
    }
    {
        std::lock_guard<std::mutex> wl(wake_mutex_);
        stop_ = true;
        wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    host::detachPrinter();
}

void PrinterSim::wake() {
    std::lock_guard<std::mutex> wl(wake_mutex_);
    wake_pending_ = true;
    wake_.notify_all();
}

void PrinterSim::run() {
    host::adoptThread("tPrinter");
    {
        std::lock_guard<std::mutex> lk(mutex_);
        heartbeat_seen_ = std::chrono::steady_clock::now();
    }
    int quiet = 0;
    uint64_t seen = 0;
    std::vector<Filing> filing;
    for (;;) {
        const auto period = quiet >= kQuietSteps ? kQuietStepPeriod : kStepPeriod;
        bool woken;
        {
            std::unique_lock<std::mutex> wl(wake_mutex_);
            wake_.wait_for(wl, period, [this] { return wake_pending_ || stop_; });
            woken = wake_pending_;
            wake_pending_ = false;
            if (stop_) break;
        }
        std::unique_lock<std::mutex> lk(mutex_);
        const uint64_t before = activityMark();
        After after;
        // The step lends new buffers before the data of the returned ones is filed.
        step(&after);
        filing.swap(filing_);
        changed_.notify_all();
        const uint64_t now = activityMark();
        const bool still = !woken && before == seen && now == before && acks_.empty() &&
                           filing.empty() && !after.interrupt_card && !after.reset_card;
        quiet = still ? quiet + 1 : 0;
        seen = now;
        lk.unlock();
        if (after.reset_card && opts_.reset_card) opts_.reset_card();
        if (after.interrupt_card) host::interruptCard();
        if (!filing.empty()) {
            file(&filing);
            lk.lock();
            filed(filing);
            changed_.notify_all();
            lk.unlock();
            filing.clear();
        }
    }
    // Whatever the last step left is written before the printer stops.
    std::lock_guard<std::mutex> lk(mutex_);
    file(&filing_);
    filed(filing_);
    filing_.clear();
}

void PrinterSim::step(After* after) {
    switch (info_.phase) {
    case LinkPhase::kDown:
        return;
    case LinkPhase::kCardReset:
        // The card acknowledged the re-initialisation by writing its offset register again;
        // now the printer resets it.
        if (crb_.get(crb::kOffsetFirst) != crb::kOffsetFirstValue) return;
        resetLinkLocked();
        ready_ = false;
        after->reset_card = true;
        info_.phase = LinkPhase::kOffset;
        return;
    case LinkPhase::kOffset:
        if (!ready_ || crb_.get(crb::kOffsetFirst) != crb::kOffsetFirstValue ||
            crb_.get(crb::kOffsetSecond) != crb::kOffsetSecondValue)
            return;
        resetLinkLocked();
        crb_.set(crb::kOffsetFirst, 0);
        crb_.set(crb::kOffsetSecond, 0);
        info_.phase = LinkPhase::kWaitCard;
        after->interrupt_card = true;   // the card need not wait for its next poll
        return;
    case LinkPhase::kWaitCard:
        if (!(crb_.get(crb::kCardStatus) & crb::kCardReady)) return;
        configureRings();
        queueStartup();
        heartbeat_seen_ = std::chrono::steady_clock::now();
        last_heartbeat_ = crb_.get(crb::kHeartbeat);
        info_.phase = LinkPhase::kRunning;
        break;
    case LinkPhase::kRunning:
        break;
    }
    consumeCardEntries(after);
    serviceAcks();
    postBackChannel();
    postStreamReads();
    postDgramCredits();
    if (postQueued()) after->interrupt_card = true;
    supervise();
}

uint64_t PrinterSim::activityMark() const {
    // Everything the card writes but its heartbeat, and what the printer has under way.
    uint64_t mark = 1469598103934665603ull;
    auto mix = [&mark](uint64_t v) { mark = (mark ^ v) * 1099511628211ull; };
    for (uint32_t offset = 0; offset < crb::kBlockBytes; offset += 2)
        if (offset != crb::kHeartbeat) mix(crb_.get(offset));
    mix(uint64_t(info_.phase));
    mix(outgoing_.size());
    mix(lent_.size());
    return mark;
}

void PrinterSim::resetLinkLocked() {
    while (!lent_.empty()) releaseLent(lent_.begin()->first);
    outgoing_.clear();
    endAllJobs("reset");
    reads_out_.fill(0);
    reads_refused_.fill(false);
    acks_.clear();
    ack_owed_.fill(std::nullopt);
    back_waiting_.clear();
    writes_lent_ = 0;
    streams_stopped_ = false;
    // The mapping and the credits were the old link's; the counts run on.
    dgram_.headers = 0;
    dgram_.size = 0;
    dgram_.credits_lent = 0;
    dgram_.credits_stopped = false;
    pml_.clearTraps();   // a new card registers what it wants again
    producer_ = consumer_ = 0;
    filled_fault_ = false;
    extra_carriers_lent_ = false;
    heartbeat_late_ = false;
    LinkInfo fresh;
    fresh.phase = info_.phase;
    fresh.ring_entries = ringEntries();
    fresh.restart_requests = info_.restart_requests;
    info_ = fresh;
}

void PrinterSim::configureRings() {
    // The card zeroed the bases during its own start-up, so they are written after it.
    uint16_t geometry = crb_.get(crb::kRingGeometry);
    crb_.set(crb::kRingGeometry, uint16_t((geometry & 0xff00) | ringEntries()));
    crb_.set32(crb::kPrinterToCardBase, p2c_ring_);
    crb_.set32(crb::kCardToPrinterBase, c2p_ring_);
    crb_.set(crb::kPrinterToCardFilled, 0);
    crb_.set(crb::kInterrupt, opts_.profile.interrupt_card ? 1 : 0);
}

void PrinterSim::queueStartup() {
    const Profile& p = opts_.profile;
    auto pgp = [this](const PgpRequest& r, const std::string& what) { queuePgp(r, what, 0); };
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
    // The first carrier tells the card it may register its channels.
    queueCarrier(kCgpChannelsReady);
}

void PrinterSim::queue(Outgoing out) {
    outgoing_.push_back(std::move(out));
    wake();
}

void PrinterSim::queuePgp(const PgpRequest& r, const std::string& what, uint32_t tag) {
    Outgoing out;
    out.header.tag = tag ? tag : next_tag_++;
    out.header.cls = r.cls;
    out.header.code = r.code;
    out.header.modifier = r.modifier;
    out.header.channel = r.channel;
    out.header.word16 = r.word16;
    out.header.word20 = r.word20;
    out.header.byte24 = uint8_t(r.word24);
    out.header.eoj = uint8_t(r.word24 >> 8);
    out.header.word26 = uint16_t(r.word24 >> 16);
    out.header.word28 = r.word28;
    out.data = r.data;
    out.capacity = r.capacity ? r.capacity
                              : std::max<uint32_t>(kPgpBufferBytes, uint32_t(r.data.size()));
    if (r.length) {
        out.header.length = *r.length;
        out.keep_length = true;
    }
    if (r.address) {
        out.header.data = *r.address;
        out.keep_address = true;
    }
    out.what = what;
    queue(std::move(out));
}

void PrinterSim::queueCarrier(uint8_t code, uint8_t status) {
    Outgoing out;
    out.header.tag = next_tag_++;
    out.header.cls = kClassCgp;
    out.header.code = code;
    out.header.status = status;
    out.capacity = kPgpBufferBytes;
    out.what = "carrier";
    queue(std::move(out));
}

void PrinterSim::queueAsyncStatus() { queuePgp(asyncStatusRequest(opts_.profile.status), "async-status", 0); }

bool PrinterSim::postQueued() {
    if (info_.phase != LinkPhase::kRunning) return false;
    uint8_t entries = ringEntries();
    uint8_t* ring = static_cast<uint8_t*>(memory_.translate(p2c_ring_, entries * kHeaderBytes));
    bool posted = false;
    while (!outgoing_.empty()) {
        uint16_t taken = crb_.get(crb::kPrinterToCardTaken);
        if (taken >= entries) break;   // the card broke its index; supervise() says so
        // One entry stays empty so that a full ring differs from an empty one; and the card
        // cannot tell how far we read its ring, so we never lend more than it holds.
        uint16_t used = uint16_t((producer_ + entries - taken) % entries);
        if (used + 1 >= entries || lent_.size() + 1 >= entries) break;
        Outgoing out = std::move(outgoing_.front());
        outgoing_.pop_front();
        uint32_t buffer = 0;
        if (out.capacity && !out.keep_address) {
            auto block = out.header.cls == kClassRead ? streamBuffer(out.capacity)
                                                      : memory_.allocate(out.capacity);
            if (!block) {
                violation("printer memory full");
                break;
            }
            buffer = *block;
            // An empty buffer (a credit) has no bytes to copy, and no data pointer either.
            if (!out.data.empty())
                memcpy(memory_.translate(buffer, out.capacity), out.data.data(),
                       std::min<size_t>(out.data.size(), out.capacity));
            out.header.data = buffer;
        }
        // The card may take the next job once it can see the acknowledgement.
        uint16_t ch = out.header.channel;
        if (out.what == kEojAckWhat && ch <= kStreamChannels && ack_owed_[ch] == out.header.word28)
            ack_owed_[ch].reset();
        if (!out.keep_length) out.header.length = uint32_t(out.data.size());
        auto bytes = out.header.encode();
        memcpy(ring + size_t(producer_) * kHeaderBytes, bytes.data(), kHeaderBytes);
        producer_ = uint16_t((producer_ + 1) % entries);
        lent_[out.header.tag] = Lent{out.header, buffer, out.capacity, out.what};
        posted = true;
    }
    if (posted && !filled_fault_) crb_.set(crb::kPrinterToCardFilled, producer_);
    info_.lent = lent_.size();
    info_.carriers_held = size_t(std::count_if(lent_.begin(), lent_.end(),
                                               [](auto& e) { return e.second.header.cls == kClassCgp; }));
    return posted;
}

void PrinterSim::consumeCardEntries(After* after) {
    uint8_t entries = ringEntries();
    const uint8_t* ring =
        static_cast<const uint8_t*>(memory_.translate(c2p_ring_, entries * kHeaderBytes));
    uint16_t done = crb_.get(crb::kCardToPrinterDone);
    if (done >= entries) {
        violation("card-to-printer index " + std::to_string(done) + " outside the ring");
        return;
    }
    while (consumer_ != done) {
        PacketHeader h = PacketHeader::decode(ring + size_t(consumer_) * kHeaderBytes);
        consumer_ = uint16_t((consumer_ + 1) % entries);
        handleCardPacket(h, after);
    }
}

void PrinterSim::handleCardPacket(const PacketHeader& h, After* after) {
    CardPacket cp;
    cp.seq = ++seq_;
    cp.header = h;
    auto it = lent_.find(h.tag);
    if (it == lent_.end()) {
        violation("card sent tag " + hex(h.tag) + " that the printer never lent");
    } else {
        Lent& lent = it->second;
        cp.what = lent.what;
        if ((lent.header.cls == kClassRead || lent.header.cls == kClassWrite) && h.cls == lent.header.cls) {
            // Stream data goes to the job files, not into the packet log.
            if (lent.buffer) memory_.checkGuards(lent.buffer);
            handleStreamReply(h, lent);   // takes the buffer when its data is to be filed
            releaseLent(h.tag);
            log_.push_back(std::move(cp));
            if (log_.size() > kLogLimit) log_.pop_front();
            return;
        }
        if (lent.buffer && h.cls == lent.header.cls && h.length) {
            if (h.data != lent.buffer)
                violation("card moved the data address of tag " + hex(h.tag) + " to " + hex(h.data));
            else if (h.length > lent.capacity)
                violation("card answered " + std::to_string(h.length) + " bytes into a buffer of " +
                          std::to_string(lent.capacity));
            else {
                const uint8_t* d = static_cast<const uint8_t*>(memory_.translate(h.data, h.length));
                cp.data.assign(d, d + h.length);
            }
        }
        if (lent.buffer) memory_.checkGuards(lent.buffer);
        if ((lent.header.cls == kClassDgram4 || lent.header.cls == kClassDgram5) && h.cls == lent.header.cls) {
            handleDgramReply(h, lent, cp.data);
            releaseLent(h.tag);
            log_.push_back(std::move(cp));
            if (log_.size() > kLogLimit) log_.pop_front();
            return;
        }
        if (lent.what == "mapping-datagram" && h.cls == kClassPgp && h.status == 0) noteDatagramMapping(cp.data);
        if (h.cls == kClassCgp) {
            handleCardRequest(h, lent, after);
        } else {
            if (lent.what == "identify" && h.cls == kClassPgp) {
                std::string wrong = h.status ? "identify answered with status " + std::to_string(h.status)
                                             : checkCardIdentify(cp.data);
                if (wrong.empty()) info_.identified = true;
                else violation(wrong);
            }
            releaseLent(h.tag);
        }
    }
    log_.push_back(std::move(cp));
    if (log_.size() > kLogLimit) log_.pop_front();
}

void PrinterSim::handleCardRequest(const PacketHeader& h, Lent& lent, After* after) {
    const Profile& p = opts_.profile;
    uint32_t tag = h.tag;
    switch (h.code) {
    case kCgpConfigPageRegistration: {
        info_.registered = true;
        info_.config_page_registrations++;
        releaseLent(tag);
        queueCarrier(kCgpConfigPageRegistration, p.accept_config_page ? 0 : 1);
        return;
    }
    case kCgpMenuRegistration: {
        info_.registered = true;
        info_.menu_registrations++;
        uint8_t type = h.modifier ? h.modifier : 1;
        bool accept = std::find(p.menu_types.begin(), p.menu_types.end(), type) != p.menu_types.end();
        if (accept) info_.menu_type = type;
        releaseLent(tag);
        queueCarrier(kCgpMenuRegistration, accept ? 0 : 1);
        // The registrations are over: lend the rest of the carriers for later card requests.
        if ((accept || type <= 1) && !extra_carriers_lent_) {
            extra_carriers_lent_ = true;
            for (int i = 1; i < p.carriers; ++i) queueCarrier(kCgpChannelsReady);
        }
        return;
    }
    case kCgpRestartReq:
        info_.restart_requests++;
        releaseLent(tag);
        after->reset_card = true;
        return;
    case kCgpRetrieveCsh:
        // The card is shutting its link down: no more buffers for its channels.
        streams_stopped_ = true;
        releaseLent(tag);
        return;
    case kCgpCarrierReturn:
        releaseLent(tag);
        return;
    default:
        violation("card request with unknown code " + std::to_string(h.code) + " in " + lent.what);
        releaseLent(tag);
        return;
    }
}

void PrinterSim::releaseLent(uint32_t tag) {
    auto it = lent_.find(tag);
    if (it == lent_.end()) return;
    if (it->second.header.cls == kClassWrite && writes_lent_ > 0) --writes_lent_;
    if (it->second.buffer) {
        if (it->second.header.cls == kClassRead) recycle(it->second.buffer);
        else memory_.release(it->second.buffer);
    }
    lent_.erase(it);
    info_.lent = lent_.size();
}

void PrinterSim::supervise() {
    uint16_t taken = crb_.get(crb::kPrinterToCardTaken);
    if (taken >= ringEntries()) violation("printer-to-card index " + std::to_string(taken) + " outside the ring");
    uint16_t beat = crb_.get(crb::kHeartbeat);
    auto now = std::chrono::steady_clock::now();
    if (beat != last_heartbeat_) {
        last_heartbeat_ = beat;
        heartbeat_seen_ = now;
        heartbeat_late_ = false;
    } else if (!heartbeat_late_ && now - heartbeat_seen_ > kHeartbeatLimit) {
        heartbeat_late_ = true;
        violation("card heartbeat stopped");
    }
}

void PrinterSim::violation(const std::string& text) {
    for (const auto& v : violations_)
        if (v == text) return;
    if (violations_.size() >= kViolationsKept) return;   // the first ones tell the story
    violations_.push_back(text);
    fprintf(stderr, "printer: %s\n", text.c_str());
}

// ---- the control side ----

LinkInfo PrinterSim::info() const {
    std::lock_guard<std::mutex> lk(mutex_);
    LinkInfo i = info_;
    i.card_status = crb_.get(crb::kCardStatus);
    i.heartbeat = crb_.get(crb::kHeartbeat);
    i.card_error = crb_.get(crb::kCardError);
    i.card_task = crb_.get(crb::kCardTask);
    i.filled = producer_;
    i.taken = crb_.get(crb::kPrinterToCardTaken);
    return i;
}

Profile PrinterSim::profile() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return opts_.profile;
}

void PrinterSim::setStatusByte(int index, uint8_t value) {
    if (index < 0 || index >= kStatusBytes) return;
    std::lock_guard<std::mutex> lk(mutex_);
    opts_.profile.status[size_t(index)] = value;
    if (info_.phase == LinkPhase::kRunning) queueAsyncStatus();
}

void PrinterSim::setStatusText(int modifier, const std::string& text) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (modifier >= 0 && modifier < kStatusTexts) opts_.profile.status_texts[size_t(modifier)] = text;
    else if (modifier == kStatusTexts) opts_.profile.device_id = text;
    else return;
    if (info_.phase == LinkPhase::kRunning)
        queuePgp(asciiStatusRequest(modifier, text), modifier == 4 ? "device-id" : "ascii-status", 0);
}

bool PrinterSim::applySetting(const std::string& line, std::string* error) {
    Profile before = profile();
    Profile after = before;
    if (!applyProfileLine(line, &after, error)) return false;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // The physical rings were laid out at start; their size changes with the next printer.
        after.ring_entries = before.ring_entries;
        opts_.profile = after;
        if (info_.phase == LinkPhase::kRunning) {
            if (after.status != before.status) queueAsyncStatus();
            for (int i = 0; i < kStatusTexts; ++i)
                if (after.status_texts[size_t(i)] != before.status_texts[size_t(i)])
                    queuePgp(asciiStatusRequest(i, after.status_texts[size_t(i)]), "ascii-status", 0);
            if (after.deviceId() != before.deviceId())
                queuePgp(asciiStatusRequest(4, after.deviceId()), "device-id", 0);
        }
    }
    persistSetting(line);
    return true;
}

void PrinterSim::persistSetting(const std::string& line) {
    if (opts_.state_dir.empty()) return;
    mkdir(opts_.state_dir.c_str(), 0700);
    std::ofstream out(opts_.state_dir + "/overrides", std::ios::app);
    out << line << "\n";
}

void PrinterSim::restartLink() {
    std::lock_guard<std::mutex> lk(mutex_);
    crb_.set(crb::kCardTask, 1);
    // The card clears the register block, so its offset register is the sign it acted.
    crb_.set(crb::kOffsetFirst, 0);
    info_.phase = LinkPhase::kCardReset;
    wake();
}

uint32_t PrinterSim::sendPgp(const PgpRequest& request) {
    std::lock_guard<std::mutex> lk(mutex_);
    uint32_t tag = next_tag_++;
    queuePgp(request, "injected", tag);
    return tag;
}

std::optional<CardPacket> PrinterSim::waitReply(uint32_t tag, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mutex_);
    std::optional<CardPacket> found;
    changed_.wait_for(lk, timeout, [&] {
        for (auto it = log_.rbegin(); it != log_.rend(); ++it)
            if (it->header.tag == tag) {
                found = *it;
                return true;
            }
        return false;
    });
    return found;
}

std::vector<CardPacket> PrinterSim::cardPackets(uint64_t after_seq) const {
    std::lock_guard<std::mutex> lk(mutex_);
    std::vector<CardPacket> out;
    for (const auto& p : log_)
        if (p.seq > after_seq) out.push_back(p);
    return out;
}

void PrinterSim::setRingEntriesWord(uint8_t entries) {
    std::lock_guard<std::mutex> lk(mutex_);
    uint16_t g = crb_.get(crb::kRingGeometry);
    crb_.set(crb::kRingGeometry, uint16_t((g & 0xff00) | entries));
}

void PrinterSim::restoreRingEntriesWord() { setRingEntriesWord(ringEntries()); }

// The card is interrupted without our lock held: its task takes our lock (through the
// interrupt it sends back) while it holds the task lock that waking it needs.
void PrinterSim::setFilledIndexWord(uint16_t index) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        filled_fault_ = true;
        crb_.set(crb::kPrinterToCardFilled, index);
    }
    host::interruptCard();
}

void PrinterSim::restoreFilledIndexWord() {
    std::lock_guard<std::mutex> lk(mutex_);
    filled_fault_ = false;
    crb_.set(crb::kPrinterToCardFilled, producer_);
    wake();
}

void PrinterSim::setRingBaseWord(uint32_t address) {
    std::lock_guard<std::mutex> lk(mutex_);
    crb_.set32(crb::kPrinterToCardBase, address);
}

void PrinterSim::restoreRingBaseWord() { setRingBaseWord(p2c_ring_); }

void PrinterSim::setCardTask(uint16_t command) {
    if (command == 1) return restartLink();
    {
        std::lock_guard<std::mutex> lk(mutex_);
        crb_.set(crb::kCardTask, command);
    }
    host::interruptCard();
}

void PrinterSim::setPeripheralError(uint16_t code) {
    {
        std::lock_guard<std::mutex> lk(mutex_);
        crb_.set(crb::kPeripheralError, code);
    }
    host::interruptCard();
}

bool PrinterSim::guardsIntact() { return memory_.checkGuards(); }

std::vector<std::string> PrinterSim::brokenGuards() const { return memory_.brokenGuards(); }

std::vector<std::string> PrinterSim::violations() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return violations_;
}

bool PrinterSim::waitFor(const std::function<bool(const LinkInfo&)>& pred,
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
