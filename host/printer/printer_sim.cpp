/*
 * Joins the printer's parts into one object and passes outside calls on to them. A status change
 * takes one path: the profile is edited, the new bytes are queued for the card if the link runs,
 * the PML status objects are brought in line, and a trap is raised for a byte that has just become
 * set. Finished jobs and storage results come back from the streams through two callbacks set in
 * the constructor. attach claims the link before it hands the port to the host, and detach joins
 * the thread before it withdraws the port.
 */
#include "host/printer/printer_sim.h"

#include "host/printer/printer_requests.h"
#include "host/printer/printer_status_objects.h"

namespace printer {

namespace {
constexpr uint8_t kIoControlResetChannel = 0;
// Index of the status byte that noteStoreOutcome sets and clears.
constexpr int kStatusMemoryOut = 11;
}  // namespace

// rings_ keeps references to the five parts before it, so they must be built earlier and outlive
// it.
PrinterSim::PrinterSim(Options options)
    : memory_(options.memory_bytes),
      control_(options.profile, options.state_dir),
      streams_(memory_, control_, options.profile.ring_entries, options.jobs_kept),
      datagrams_(control_),
      xip2_(options.state_dir),
      rings_(memory_, control_, streams_, datagrams_, xip2_, options.profile.ring_entries,
             std::move(options.reset_card)),
      panel_(rings_, control_),
      web_(control_, options.profile.web_port, options.profile.xml_password) {
    // The job-accounting table: pages printed (1.1.6.5.13), simplex and duplex sheets
    // (1.1.6.5.28.4 and .5) under each PJL job id.
    streams_.onJobAccounted([this](uint32_t id, uint32_t pages) {
        uint8_t type = 0;
        pmlTypeOf("signed", &type);
        // Takes the Oid by value because the job id is appended to it: job 7 has its pages under
        // 1.1.6.5.13.7.
        auto put = [&](Oid oid, uint32_t value) {
            PmlObject o;
            o.type = type;
            pmlParseValue(type, std::to_string(value), &o.value);
            oid.push_back(id);
            datagrams_.pmlSet(oid, o);
        };
        put({1, 1, 6, 5, 13}, pages);
        // Each page counts as a simplex sheet: a job of 3 pages stores 3 here and 0 duplex sheets.
        put({1, 1, 6, 5, 28, 4}, pages);
        put({1, 1, 6, 5, 28, 5}, 0);
    });
    streams_.onStoreOutcome([this](const Streams::StoreOutcome& o) { noteStoreOutcome(o); });
    // Brings the PML objects in line with the status bytes the profile starts with.
    syncStatusObjects();
}

// The printer's thread uses the members, so it must be joined before they are destroyed.
PrinterSim::~PrinterSim() { detach(); }

// The callbacks hold this and the memory pointer belongs to memory_, so the port must not be used
// after the object is gone. The card's interrupt does no more than wake the thread.
host::PrinterPort PrinterSim::port() {
    host::PrinterPort p;
    p.crb = [this] { return rings_.crb(); };
    p.crb_ready = [this] { rings_.crbReady(); };
    p.card_interrupt = [this] { rings_.wake(); };
    p.memory = memory_.bytes();
    p.memory_address = PrinterMemory::kBase;
    p.memory_bytes = uint32_t(memory_.size());
    return p;
}

// The claim comes before the port is handed out, so a crbReady from the card finds the link in its
// first phase. A second call while attached does nothing.
void PrinterSim::attach() {
    if (!rings_.claim()) return;
    host::attachPrinter(port());
    rings_.start();
    web_.start();
}

// The port is withdrawn after the thread has been joined, because a step may still interrupt the
// card. If the link was already stopped, the port is left alone.
void PrinterSim::detach() {
    web_.stop();
    if (rings_.stop()) host::detachPrinter();
}

// The thread files job data too, so it is joined before the streams are reset and the remaining
// data is filed on the calling thread. The host's port and the web part are not touched.
void PrinterSim::stopForReset() {
    rings_.stop();
    streams_.reset();
    streams_.fileWaiting();
}

// ---- the printer's state ----

LinkInfo PrinterSim::info() const { return rings_.info(); }

Profile PrinterSim::profile() const { return *control_.profile(); }

// An index out of range is ignored. The old bytes are copied inside the edit, so the later
// comparison uses exactly the state that was replaced. If the link is down no packet is queued,
// since queueStartup sends the whole status when the link next starts.
void PrinterSim::setStatusByte(int index, uint8_t value) {
    if (index < 0 || index >= kStatusBytes) return;
    std::array<uint8_t, kStatusBytes> before{};
    control_.edit([&](Profile& p) {
        before = p.status;
        p.status[size_t(index)] = value;
    });
    rings_.queueWhileRunning([this](Packets* out) {
        out->push_back(pgpPacket(asyncStatusRequest(control_.profile()->status), "async-status"));
    });
    syncStatusObjects();
    raiseStatusEvents(before, control_.profile()->status);
}

namespace {

// The bits of the printer's event mask and the status byte whose setting raises each.
struct StatusEvent {
    int byte;
    int bit;
};
const StatusEvent kStatusEvents[] = {
    {2, 14},   // the paper ran out
};
// The object that holds the event mask and whose trap announces it.
const Oid kEventTrap = {1, 4, 1, 2, 1};
constexpr uint8_t kTypeBinary = 0x14;

}  // namespace

// Derives the device status, the printer status and the error bits from the status bytes. It must
// run after each profile change that can touch them.
void PrinterSim::syncStatusObjects() {
    const StatusObjects now = statusObjects(control_.profile()->status);
    // Skips an object that does not exist or already has this value, and keeps the type of the one
    // it changes.
    auto put = [&](const Oid& oid, const std::vector<uint8_t>& value) {
        auto o = datagrams_.pmlGet(oid);
        if (!o || o->value == value) return;
        o->value = value;
        datagrams_.pmlSet(oid, *o);
    };
    // Encodes the number with the type the stored object already has; a missing object or a failed
    // conversion leaves things as they are.
    auto number = [&](const Oid& oid, uint32_t v) {
        std::vector<uint8_t> value;
        if (auto o = datagrams_.pmlGet(oid); o && pmlParseValue(o->type, std::to_string(v), &value))
            put(oid, value);
    };
    number(kHrDeviceStatus, now.device);
    number(kHrPrinterStatus, now.printer);
    put(kHrPrinterErrorState, now.errors);
}

// Reacts to a byte that goes from zero to nonzero; a change from 1 to 2, or back to 0, raises
// nothing. Several bytes set at once share one mask and one trap.
void PrinterSim::raiseStatusEvents(const std::array<uint8_t, kStatusBytes>& before,
                                   const std::array<uint8_t, kStatusBytes>& after) {
    uint32_t mask = 0;
    for (const StatusEvent& e : kStatusEvents)
        if (!before[size_t(e.byte)] && after[size_t(e.byte)]) mask |= 1u << e.bit;
    if (!mask) return;
    PmlObject o;
    o.type = kTypeBinary;
    // Highest byte first: bit 14 gives 0x00004000, stored as 00 00 40 00.
    o.value = {uint8_t(mask >> 24), uint8_t(mask >> 16), uint8_t(mask >> 8), uint8_t(mask)};
    o.max = 4;
    // Stored before the trap is raised, so the object already holds the new mask when the trap is
    // built.
    datagrams_.pmlSet(kEventTrap, o);
    raiseTrap(kEventTrap);   // nothing when the card has not registered it
}

// Modifiers below kStatusTexts choose a status text, and kStatusTexts itself stands for the device
// id; others are ignored. The text is kept in the profile, so a later link start sends it again.
void PrinterSim::setStatusText(int modifier, const std::string& text) {
    if (modifier < 0 || modifier > kStatusTexts) return;
    control_.edit([&](Profile& p) {
        if (modifier < kStatusTexts) p.status_texts[size_t(modifier)] = text;
        else p.device_id = text;
    });
    rings_.queueWhileRunning([&](Packets* out) {
        out->push_back(pgpPacket(asciiStatusRequest(modifier, text),
                                 modifier == kStatusTexts ? "device-id" : "ascii-status"));
    });
}

// control_ returns the profile from before and after the change, and only the parts that differ
// are sent. On failure nothing is queued and no object changes.
bool PrinterSim::applySetting(const std::string& line, std::string* error) {
    Profile before, after;
    if (!control_.applySetting(line, &before, &after, error)) return false;
    rings_.queueWhileRunning([&](Packets* out) {
        if (after.status != before.status)
            out->push_back(pgpPacket(asyncStatusRequest(after.status), "async-status"));
        for (int i = 0; i < kStatusTexts; ++i)
            if (after.status_texts[size_t(i)] != before.status_texts[size_t(i)])
                out->push_back(
                    pgpPacket(asciiStatusRequest(i, after.status_texts[size_t(i)]), "ascii-status"));
        if (after.deviceId() != before.deviceId())
            out->push_back(pgpPacket(asciiStatusRequest(4, after.deviceId()), "device-id"));
    });
    syncStatusObjects();
    raiseStatusEvents(before.status, after.status);
    return true;
}

void PrinterSim::restartLink() { rings_.restartLink(); }

// ---- requests ----

uint32_t PrinterSim::sendPgp(const PgpRequest& request) { return rings_.sendPgp(request); }

std::optional<CardPacket> PrinterSim::waitReply(uint32_t tag, std::chrono::milliseconds timeout) {
    return rings_.waitReply(tag, timeout);
}

std::vector<CardPacket> PrinterSim::cardPackets(uint64_t after_seq) const {
    return rings_.cardPackets(after_seq);
}

// ---- stream channels ----

std::vector<JobRecord> PrinterSim::jobs() const { return streams_.jobs(); }

bool PrinterSim::waitJobsEnded(size_t count, std::chrono::milliseconds timeout, int channel) {
    return streams_.waitJobsEnded(count, timeout, channel);
}

void PrinterSim::setStreamRate(uint64_t bytes_per_second) {
    control_.edit([&](Profile& p) { p.stream_rate = bytes_per_second; });
    // Follows the edit, so that pacing starts over with the new rate in place.
    streams_.resetPace();
}

void PrinterSim::setBackChannelOnEoj(const std::string& bytes) {
    control_.edit([&](Profile& p) { p.backchannel_on_eoj = bytes; });
}

// The streams learn of the reset before the request is queued; the card's answer reaches them
// later through resetAnswered.
void PrinterSim::resetChannel(uint16_t channel) {
    streams_.resetChannel(channel);
    queueChannelReset(channel);
}

// The exchange turns repeated results into single changes: after failure, failure, success, the
// status byte is set once and cleared once. The channel reset is queued for each failure on a
// channel that is still open. Must be called without the rings' lock, which both paths take.
void PrinterSim::noteStoreOutcome(const Streams::StoreOutcome& o) {
    if (!o.stored && o.open) queueChannelReset(o.channel);
    if (!o.stored && !storage_error_.exchange(true)) setStatusByte(kStatusMemoryOut, 1);
    if (o.stored && storage_error_.exchange(false)) setStatusByte(kStatusMemoryOut, 0);
}

void PrinterSim::queueChannelReset(uint16_t channel) {
    PgpRequest r;
    r.code = kPgpIoControl;
    r.modifier = kIoControlResetChannel;
    r.channel = channel;
    // handleCardPacket looks for this exact name to report the answer to the streams. The packet
    // is queued even when the link is not running.
    rings_.queuePacket(pgpPacket(r, "reset-channel"));
}

// The bytes go to the streams here; the wake-up makes the thread ask the streams for writes
// without waiting out its sleep.
void PrinterSim::sendBackChannel(uint16_t channel, uint32_t job_id, const std::string& bytes,
                                 uint8_t marker) {
    streams_.sendBackChannel(channel, job_id, bytes, marker);
    rings_.wake();
}

uint64_t PrinterSim::lateBytes() const { return streams_.lateBytes(); }
uint64_t PrinterSim::discardedWrites() const { return streams_.discardedWrites(); }
uint64_t PrinterSim::jobsEnded() const { return streams_.jobsEnded(); }

// ---- PML agent and datagram channels ----

std::optional<PmlObject> PrinterSim::pmlGet(const Oid& oid) const { return datagrams_.pmlGet(oid); }

bool PrinterSim::pmlSet(const Oid& oid, const PmlObject& object) { return datagrams_.pmlSet(oid, object); }

std::vector<std::pair<Oid, PmlObject>> PrinterSim::pmlDump(const Oid& prefix) const {
    return datagrams_.pmlDump(prefix);
}

std::set<Oid> PrinterSim::pmlRegisteredTraps() const { return datagrams_.pmlRegisteredTraps(); }

void PrinterSim::pmlStickNextAt(const Oid& oid) { datagrams_.pmlStickNextAt(oid); }

// False when the link is not running or the datagrams have no trap to send for this object. The
// lambda runs within the call, so raised is settled before the return.
bool PrinterSim::raiseTrap(const Oid& oid) {
    bool raised = false;
    rings_.queueWhileRunning([&](Packets* out) {
        if (auto trap = datagrams_.trap(oid)) {
            out->push_back(std::move(*trap));
            raised = true;
        }
    });
    return raised;
}

DgramInfo PrinterSim::dgramInfo() const { return datagrams_.info(); }

bool PrinterSim::waitTrapsAcked(uint64_t count, std::chrono::milliseconds timeout) {
    return datagrams_.waitTrapsAcked(count, timeout);
}

// ---- control panel and configuration page ----

PanelReply PrinterSim::menuRequest(uint8_t modifier, const std::string& text, std::chrono::milliseconds timeout) {
    return panel_.menuRequest(modifier, text, timeout);
}

// Each menu request the key press makes gets the full timeout, so a press that needs several can
// take longer than one timeout.
std::string PrinterSim::pressPanelKey(const std::string& key, const std::string& value,
                                      std::chrono::milliseconds timeout) {
    const size_t columns = control_.profile()->display_columns;
    return panel_keys_.press(info().menu_type, columns, key, value, [this, timeout](uint8_t m, const std::string& t) {
        return panel_.menuRequest(m, t, timeout);
    });
}

PanelReply PrinterSim::configPageLine(uint32_t line, uint32_t page, std::chrono::milliseconds timeout) {
    return panel_.configPageLine(line, page, timeout);
}

bool PrinterSim::printConfigPage(uint32_t page, std::vector<std::string>* lines, size_t max_lines,
                                 std::chrono::milliseconds timeout) {
    return panel_.printConfigPage(page, lines, max_lines, timeout);
}

// ---- faults ----

void PrinterSim::setRingEntriesWord(uint8_t entries) { rings_.setRingEntriesWord(entries); }
void PrinterSim::restoreRingEntriesWord() { rings_.restoreRingEntriesWord(); }
void PrinterSim::setFilledIndexWord(uint16_t index) { rings_.setFilledIndexWord(index); }
void PrinterSim::restoreFilledIndexWord() { rings_.restoreFilledIndexWord(); }
void PrinterSim::setRingBaseWord(uint32_t address) { rings_.setRingBaseWord(address); }
void PrinterSim::restoreRingBaseWord() { rings_.restoreRingBaseWord(); }
void PrinterSim::setCardTask(uint16_t command) { rings_.setCardTask(command); }
void PrinterSim::setPeripheralError(uint16_t code) { rings_.setPeripheralError(code); }

// ---- checks ----

bool PrinterSim::guardsIntact() { return memory_.checkGuards(); }

std::vector<std::string> PrinterSim::brokenGuards() const { return memory_.brokenGuards(); }

std::vector<std::string> PrinterSim::violations() const { return control_.violations(); }

bool PrinterSim::waitFor(const std::function<bool(const LinkInfo&)>& pred, std::chrono::milliseconds timeout) {
    return rings_.waitFor(pred, timeout);
}

}  // namespace printer

namespace printer {

void PrinterSim::xip2Wake() { rings_.wake(); }

// The wake-up brings the next step forward; that step posts XIP2 packets only if the card has
// registered and has not taken its buffers back.
void PrinterSim::xip2Send(uint16_t socket, std::vector<uint8_t> bytes) {
    xip2_.send(socket, std::move(bytes));
    rings_.wake();
}

}  // namespace printer
