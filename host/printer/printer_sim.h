// The simulated printer on the far side of the card's backplane: it owns the printer memory
// with the register block and the two rings, plays the printer's half of the protocol from a
// profile, and lets tests and the control socket drive it (status changes, link restarts,
// malformed packets) and read what the card sent.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel/host_internal.h"
#include "host/printer/printer_memory.h"
#include "host/printer/printer_pml.h"
#include "host/printer/printer_profile.h"
#include "host/printer/printer_wire.h"

namespace printer {

// Printer-originated request codes.
enum PgpCode : uint8_t {
    kPgpAllocatedMemory = 0, kPgpAsciiStatus = 1, kPgpAsyncStatus = 2, kPgpChannelDesc = 3,
    kPgpChannelMapping = 4, kPgpConfigPageData = 5, kPgpIdentify = 6, kPgpMenuData = 7,
    kPgpReclaim = 8, kPgpSetCardConfig = 9, kPgpSetNls = 10, kPgpIoDesc = 11, kPgpIoControl = 12,
};
// Card-originated request codes (in the carriers the printer lends).
enum CgpCode : uint8_t {
    kCgpConfigPageRegistration = 0, kCgpMenuRegistration = 1, kCgpChannelsReady = 2,
    kCgpRestartReq = 3, kCgpRetrieveCsh = 4, kCgpCarrierReturn = 5,
};

constexpr int kStreamChannels = 8;   // print channels 1 to 8 get read requests

enum class LinkPhase { kDown, kOffset, kWaitCard, kRunning, kCardReset };
const char* phaseName(LinkPhase phase);

// A printer-originated request as the injector wants it. Unset overrides mean "as a
// well-behaved printer would send it".
struct PgpRequest {
    uint8_t cls = kClassPgp;     // a carrier (class 3) can be injected the same way
    uint8_t code = 0;
    uint8_t modifier = 0;
    std::vector<uint8_t> data;
    uint16_t channel = 0;
    uint32_t word16 = 0;     // a read request's buffer capacity
    uint16_t word20 = 0;
    uint32_t word24 = 0;     // the 32-bit word at offset 24; its low byte is the byte at 24
    uint32_t word28 = 0;
    uint32_t capacity = 0;   // buffer to lend; 0: max(257, data size)
    std::optional<uint32_t> length;    // header length word instead of the data size
    std::optional<uint32_t> address;   // header data address instead of the lent buffer
};

// One packet the card sent back (a reply, a card request, a returned packet).
struct CardPacket {
    uint64_t seq = 0;
    PacketHeader header;
    std::vector<uint8_t> data;   // the reply bytes the card wrote into the lent buffer
    std::string what;            // what the printer had lent it as
};

struct LinkInfo {
    LinkPhase phase = LinkPhase::kDown;
    uint16_t card_status = 0, heartbeat = 0, card_error = 0, card_task = 0;
    uint8_t ring_entries = 0;
    uint16_t filled = 0, taken = 0;   // printer-to-card ring: what we filled, what the card took
    size_t lent = 0;              // packets the card holds
    size_t carriers_held = 0;     // of them, carriers for card requests
    bool identified = false;      // the card answered Identify correctly
    bool registered = false;      // the card registered its channels (made a card request)
    uint8_t menu_type = 0;        // the menu type the printer accepted, 0 none yet
    int config_page_registrations = 0;
    int menu_registrations = 0;
    int restart_requests = 0;
};

// The answer of the card to one control-panel or configuration-page request.
struct PanelReply {
    bool answered = false;
    uint8_t status = 0;
    uint32_t length = 0;
    uint16_t flags = 0;     // menu and page flags at data offset 0
    std::string text;       // from data offset 4 up to its zero
};

struct DgramInfo {
    uint16_t headers = 0;         // what the card's datagram mapping asked for
    uint32_t size = 0;
    int credits_lent = 0;         // credits and replies the card holds
    bool credits_stopped = false; // the card reclaimed its credits: none lent until a reset
    uint64_t requests = 0;        // PML requests the card sent
    uint64_t traps_sent = 0, traps_acked = 0, traps_refused = 0;
};

// One print job as the printer received it on a stream channel.
struct JobRecord {
    uint64_t number = 0;       // job-NNNNNN.prn in the jobs folder
    uint16_t channel = 0;
    uint32_t job_id = 0;       // the card's job identifier
    uint64_t bytes = 0;
    std::string end;           // empty while it runs; "normal", "abort" or "reset"
    double started = 0, ended = 0;   // seconds since the epoch
    std::string path;          // the data file; empty without a state folder
};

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

    // ---- stream channels ----
    std::vector<JobRecord> jobs() const;
    // Waits until at least count jobs have ended; false after the time-out.
    bool waitJobsEnded(size_t count, std::chrono::milliseconds timeout);
    void setStreamRate(uint64_t bytes_per_second);
    void setBackChannelOnEoj(const std::string& bytes);
    // The printer resets a print channel (IoControl); the job on it ends as "reset".
    void resetChannel(uint16_t channel);
    // Back-channel bytes for a job, with an end-of-job marker (0 none, 2 end of job).
    void sendBackChannel(uint16_t channel, uint32_t job_id, const std::string& bytes, uint8_t marker);
    uint64_t lateBytes() const;         // data for jobs that had already ended
    uint64_t discardedWrites() const;   // back-channel packets the card answered unread
    uint64_t jobsEnded() const;   // jobs ended and filed since the printer started

    // ---- PML agent and datagram channels (printer_dgram.cpp) ----
    std::optional<PmlObject> pmlGet(const Oid& oid) const;
    bool pmlSet(const Oid& oid, const PmlObject& object);
    std::vector<std::pair<Oid, PmlObject>> pmlDump(const Oid& prefix) const;
    std::set<Oid> pmlRegisteredTraps() const;
    // Sends the trap of a registered object; false when the card has not registered it.
    bool raiseTrap(const Oid& oid);
    DgramInfo dgramInfo() const;
    bool waitTrapsAcked(uint64_t count, std::chrono::milliseconds timeout);

    // ---- control panel and configuration page (printer_panel.cpp) ----
    // A MenuData request: the command in the modifier, the display's lines and columns.
    PanelReply menuRequest(uint8_t modifier, const std::string& text, std::chrono::milliseconds timeout);
    PanelReply configPageLine(uint32_t line, uint32_t page, std::chrono::milliseconds timeout);
    // Asks for lines 0, 1, ... until the end reply (at most max_lines); written to
    // config-page-N.txt of the state folder. False when a line went unanswered.
    bool printConfigPage(uint32_t page, std::vector<std::string>* lines, size_t max_lines,
                         std::chrono::milliseconds timeout);

    // ---- faults ----
    void setRingEntriesWord(uint8_t entries);   // what the card reads; the rings stay as built
    void restoreRingEntriesWord();
    void setFilledIndexWord(uint16_t index);    // printer-to-card index the card reads
    void restoreFilledIndexWord();
    void setRingBaseWord(uint32_t address);     // printer-to-card ring base the card reads
    void restoreRingBaseWord();
    void setCardTask(uint16_t command);
    void setPeripheralError(uint16_t code);

    // ---- checks ----
    bool guardsIntact();                         // checks every live block now
    std::vector<std::string> brokenGuards() const;
    std::vector<std::string> violations() const; // protocol rules the card broke
    // Waits until pred(info()) holds; false after the time-out.
    bool waitFor(const std::function<bool(const LinkInfo&)>& pred, std::chrono::milliseconds timeout);

private:
    struct Outgoing {
        PacketHeader header;
        std::vector<uint8_t> data;
        uint32_t capacity = 0;        // buffer to lend, 0: none
        bool keep_address = false;    // the injector chose header.data itself
        bool keep_length = false;     // the injector chose header.length itself
        std::string what;
    };
    struct Lent {
        PacketHeader header;
        uint32_t buffer = 0;
        uint32_t capacity = 0;
        std::string what;
    };
    // Data of a job written to its file once the lock is given up: the card's interrupt
    // call and the control side never wait for the disk.
    struct Filing {
        FILE* file = nullptr;
        uint32_t buffer = 0;      // the lent buffer holding the data (recycled after)
        uint32_t length = 0;
        bool close = false;       // the job ended: close the file, write its record
        bool failed = false;      // the data could not be written
        JobRecord record;
    };
    // What a step leaves to do once the lock is given up.
    struct After {
        bool interrupt_card = false;
        bool reset_card = false;
    };

    void run();
    void step(After* after);
    // Writes the data and records of ended jobs taken from the step (without the lock).
    void file(std::vector<Filing>* filing);
    void filed(const std::vector<Filing>& filing);
    void resetLinkLocked();
    // Changes whenever the card or the printer moved something on the link.
    uint64_t activityMark() const;
    void configureRings();
    void queueStartup();
    void consumeCardEntries(After* after);
    bool postQueued();
    void handleCardPacket(const PacketHeader& h, After* after);
    void handleCardRequest(const PacketHeader& h, Lent& lent, After* after);
    void supervise();
    void violation(const std::string& text);
    void queue(Outgoing out);
    void queuePgp(const PgpRequest& request, const std::string& what, uint32_t tag);
    void queueCarrier(uint8_t code, uint8_t status = 0);
    void queueAsyncStatus();
    void releaseLent(uint32_t tag);
    void persistSetting(const std::string& line);
    void wake();
    // ---- datagram engine (printer_dgram.cpp) ----
    void postDgramCredits();
    void noteDatagramMapping(const std::vector<uint8_t>& reply);
    void handleDgramReply(const PacketHeader& h, const Lent& lent, const std::vector<uint8_t>& data);
    // A data packet on the PML socket, in a buffer of at least the mapped datagram size.
    void queuePmlData(uint8_t cls, uint16_t sub, std::vector<uint8_t> data, const char* what);
    PanelReply panelRequest(const PgpRequest& r, std::chrono::milliseconds timeout);
    // ---- stream engine (printer_streams.cpp) ----
    static constexpr const char* kEojAckWhat = "eoj-ack";
    using JobKey = std::pair<uint16_t, uint32_t>;
    struct OpenJob {
        JobRecord record;
        FILE* file = nullptr;
        bool ustatus = false;      // the job turned PJL job status on
        std::string pjl_line;      // the job's last line not yet ended
    };
    struct PendingAck {
        std::chrono::steady_clock::time_point due;
        uint16_t channel;
        uint32_t job_id;
    };
    void postStreamReads();
    void postBackChannel();
    void serviceAcks();
    // A buffer for a stream read: a recycled one of the same size, else a fresh block.
    std::optional<uint32_t> streamBuffer(uint32_t capacity);
    void recycle(uint32_t buffer);
    void handleStreamReply(const PacketHeader& h, Lent& lent);
    OpenJob* openJob(const JobKey& key);
    void endJob(const JobKey& key, const char* end);
    void endAllJobs(const char* end);
    // Answers the PJL end-of-job requests in a job's data (pjl-ustatus).
    void scanPjl(OpenJob* job, const JobKey& key, const uint8_t* data, size_t length);
    void queueWrite(uint16_t channel, uint32_t job_id, const std::string& bytes, uint8_t marker,
                    const char* what = "stream-write");
    std::string jobsDir() const;
    uint8_t ringEntries() const { return opts_.profile.ring_entries; }

    Options opts_;
    PrinterMemory memory_;
    uint32_t crb_address_ = 0, p2c_ring_ = 0, c2p_ring_ = 0;
    CrbView crb_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;    // the printer's state changed (waiters)
    // The thread's wake-up has a lock of its own, held only for a flag: waking the printer
    // (the card's interrupt) never waits while the printer works.
    std::mutex wake_mutex_;
    std::condition_variable wake_;       // work for the printer's thread
    bool wake_pending_ = false;          // under wake_mutex_
    bool stop_ = false;                  // under wake_mutex_
    bool ready_ = false;                 // the card said the register block is set up
    bool attached_ = false;
    std::thread thread_;

    LinkInfo info_;
    uint16_t producer_ = 0;              // our printer-to-card fill index
    uint16_t consumer_ = 0;              // our card-to-printer read index
    uint32_t next_tag_ = 0x50000001;
    std::deque<Outgoing> outgoing_;
    std::map<uint32_t, Lent> lent_;
    std::deque<CardPacket> log_;
    uint64_t seq_ = 0;
    std::vector<std::string> violations_;
    bool filled_fault_ = false;          // the filled index word is being faked
    bool extra_carriers_lent_ = false;
    uint16_t last_heartbeat_ = 0;
    bool heartbeat_late_ = false;
    std::chrono::steady_clock::time_point heartbeat_seen_;

    std::map<JobKey, OpenJob> open_jobs_;
    std::set<JobKey> ended_jobs_;         // the last kEndedKept jobs that ended
    std::deque<JobKey> ended_order_;
    std::deque<JobRecord> done_jobs_;     // the last jobs_kept
    uint64_t jobs_ended_ = 0;             // ended and filed
    std::vector<Filing> filing_;
    std::map<uint32_t, std::vector<uint32_t>> spare_buffers_;   // capacity -> buffers
    std::map<JobKey, uint8_t> job_types_;   // the type flag a job's first data came with
    std::array<int, kStreamChannels + 1> reads_out_{};
    std::array<bool, kStreamChannels + 1> reads_refused_{};
    int next_read_channel_ = 1;           // lending goes round the channels from here
    // In the modes where the card waits for acknowledgements: the job whose end of job the
    // printer has not acknowledged yet, per channel.
    std::array<std::optional<uint32_t>, kStreamChannels + 1> ack_owed_{};
    std::deque<Outgoing> back_waiting_;   // back-channel writes beyond what may be lent
    int writes_lent_ = 0;
    uint64_t next_job_number_ = 0;     // 0: not yet read from the jobs folder
    std::chrono::steady_clock::time_point busy_until_{};
    std::deque<PendingAck> acks_;
    uint64_t late_bytes_ = 0;
    uint64_t discarded_writes_ = 0;
    bool streams_stopped_ = false;

    PmlAgent pml_;
    DgramInfo dgram_;
};

}  // namespace printer
