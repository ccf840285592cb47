// The simulated printer on the far side of the card's backplane: it owns the printer memory
// with the register block and the two rings, plays the printer's half of the protocol from a
// profile, and lets tests and the control socket drive it (status changes, link restarts,
// malformed packets) and read what the card sent.
// Included by the host (cardhost, the control socket's commands), the printer link's tests
// and the job-stream bench.
//
// PrinterSim owns the printer's parts and wires them; each has its own state and lock: the
// link engine and its thread (Rings, printer_rings.h), the job channels and their files
// (Streams, printer_streams.h), the datagrams and the PML agent (Datagrams, printer_dgram.h),
// the panel (Panel, printer_panel.h), and the control state: profile, status, settings and
// the violations the printer flags (Control, printer_control_state.h). Lock order: the rings'
// lock first; with it held they call the streams, the datagrams and the control state; those
// call only the control state and the memory; none calls up. The face here holds no lock of
// its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/kernel/host_internal.h"
#include "host/printer/printer_control_state.h"
#include "host/printer/printer_web.h"
#include "host/printer/printer_dgram.h"
#include "host/printer/printer_memory.h"
#include "host/printer/printer_panel.h"
#include "host/printer/printer_panel_keys.h"
#include "host/printer/printer_pml.h"
#include "host/printer/printer_profile.h"
#include "host/printer/printer_records.h"
#include "host/printer/printer_rings.h"
#include "host/printer/printer_streams.h"
#include "host/printer/printer_xip2.h"

namespace printer {

class PrinterSim {
public:
    struct Options {
        Profile profile;
        std::string state_dir;                   // printer/ of the card's state; empty: none
        size_t memory_bytes = 4u << 20;
        std::function<void()> reset_card;        // the printer resets the card (cardhost)
        size_t jobs_kept = 1024;                 // ended jobs in the history; the oldest go
    };

    explicit PrinterSim(Options options);
    ~PrinterSim();
    PrinterSim(const PrinterSim&) = delete;
    PrinterSim& operator=(const PrinterSim&) = delete;

    // Joins the host's printer registry and starts the printer's thread.
    void attach();
    // Leaves the registry and stops the thread.
    void detach();
    // The card is reset under the printer (the host reloads it): the printer stops serving
    // the link, and the jobs still open end as "reset" and are filed with their records. The
    // memory stays, for the card's tasks until the reload.
    void stopForReset();
    host::PrinterPort port();

    // ---- the printer's state ----
    LinkInfo info() const;
    Profile profile() const;
    // Changes one status byte and tells the card (an asynchronous status request).
    void setStatusByte(int index, uint8_t value);
    void setStatusText(int modifier, const std::string& text);   // 0-3 texts, 4 device id
    // Remembers NAME = VALUE in printer/overrides so that it survives a card reset.
    bool applySetting(const std::string& line, std::string* error);
    // Asks the card to re-initialise (card-task command 1); the printer then resets the card.
    void restartLink();

    // ---- requests ----
    uint32_t sendPgp(const PgpRequest& request);            // returns the packet's tag
    std::optional<CardPacket> waitReply(uint32_t tag, std::chrono::milliseconds timeout);
    std::vector<CardPacket> cardPackets(uint64_t after_seq = 0) const;

    // ---- stream channels (Streams) ----
    std::vector<JobRecord> jobs() const;
    // Waits until at least count jobs have ended; false after the time-out.
    bool waitJobsEnded(size_t count, std::chrono::milliseconds timeout, int channel = -1);
    void setStreamRate(uint64_t bytes_per_second);
    void setBackChannelOnEoj(const std::string& bytes);
    // The printer resets a print channel (IoControl); the job on it ends as "reset".
    void resetChannel(uint16_t channel);
    // Back-channel bytes for a job, with an end-of-job marker (0 none, 2 end of job).
    void sendBackChannel(uint16_t channel, uint32_t job_id, const std::string& bytes, uint8_t marker);
    uint64_t lateBytes() const;         // data for jobs that had already ended
    uint64_t discardedWrites() const;   // back-channel packets the card answered unread
    uint64_t jobsEnded() const;   // jobs ended and filed since the printer started

    // ---- PML agent and datagram channels (Datagrams) ----
    std::optional<PmlObject> pmlGet(const Oid& oid) const;
    bool pmlSet(const Oid& oid, const PmlObject& object);
    std::vector<std::pair<Oid, PmlObject>> pmlDump(const Oid& prefix) const;
    std::set<Oid> pmlRegisteredTraps() const;
    // Plays a printer whose get-next of oid answers oid itself (empty: none).
    void pmlStickNextAt(const Oid& oid);
    // Sends the trap of a registered object; false when the card has not registered it.
    bool raiseTrap(const Oid& oid);
    DgramInfo dgramInfo() const;
    bool waitTrapsAcked(uint64_t count, std::chrono::milliseconds timeout);

    // ---- control panel and configuration page (Panel) ----
    // A MenuData request: the command in the modifier, the display's lines and columns.
    PanelReply menuRequest(uint8_t modifier, const std::string& text, std::chrono::milliseconds timeout);
    PanelReply configPageLine(uint32_t line, uint32_t page, std::chrono::milliseconds timeout);
    // One key of the panel (PanelKeys) on the menu the printer accepted: the display after it.
    std::string pressPanelKey(const std::string& key, const std::string& value, std::chrono::milliseconds timeout);
    // Asks for lines 0, 1, ... until the end reply (at most max_lines); written to
    // config-page-N.txt of the state folder. False when a line went unanswered.
    bool printConfigPage(uint32_t page, std::vector<std::string>* lines, size_t max_lines,
                         std::chrono::milliseconds timeout);

    // ---- faults of the register block (Rings) ----
    void setRingEntriesWord(uint8_t entries);   // what the card reads; the rings stay as built
    void restoreRingEntriesWord();
    void setFilledIndexWord(uint16_t index);    // printer-to-card index the card reads
    void restoreFilledIndexWord();
    void setRingBaseWord(uint32_t address);     // printer-to-card ring base the card reads
    void restoreRingBaseWord();
    void setCardTask(uint16_t command);
    void setPeripheralError(uint16_t code);

    // ---- the printer's Xip2 client (Xip2Client) ----
    Xip2Client& xip2() { return xip2_; }
    // Sends one Xip2 message on a socket and wakes the link.
    void xip2Send(uint16_t socket, std::vector<uint8_t> bytes);
    // Wakes the link for what the Xip2 client queued on its stream channels.
    void xip2Wake();

    // ---- the printer's own web server (PrinterWeb) ----
    PrinterWeb& web() { return web_; }

    // ---- checks ----
    bool guardsIntact();                         // checks every live block now
    std::vector<std::string> brokenGuards() const;
    std::vector<std::string> violations() const; // protocol rules the card broke
    // Waits until pred(info()) holds; false after the time-out.
    bool waitFor(const std::function<bool(const LinkInfo&)>& pred, std::chrono::milliseconds timeout);

private:
    // The printer's event trap (PML 1.4.1.2.1) for the conditions the status change set.
    void raiseStatusEvents(const std::array<uint8_t, kStatusBytes>& before,
                           const std::array<uint8_t, kStatusBytes>& after);
    // The Host Resources status objects follow the status bytes (those the table holds).
    void syncStatusObjects();
    // Asks the card to reset a print channel (IoControl).
    void queueChannelReset(uint16_t channel);
    // A job the printer could not store is a printer error (memory out) until one is stored.
    void noteStoreOutcome(const Streams::StoreOutcome& outcome);

    PrinterMemory memory_;
    Control control_;
    Streams streams_;
    Datagrams datagrams_;
    Xip2Client xip2_;
    Rings rings_;
    Panel panel_;
    PanelKeys panel_keys_;
    PrinterWeb web_;
    std::atomic<bool> storage_error_{false};   // the printer set memory out for a lost job
};

}  // namespace printer
