// The printer's stream engine: it lends read buffers on the print channels, files the data
// the card puts in them job by job under printer/jobs/, acknowledges ends of job and sends
// back-channel data.
// Included by the printer's parts (host/printer) only; the host and tests use printer_sim.h.
//
// Lock order: the rings call in with their lock held (everything under "called by the
// rings"); the control side calls in with no lock. With the stream lock held, only the
// control state (violations, the profile) and the memory are called; never the rings, nor
// the datagrams. Job data is written to its file with no lock held (fileWaiting).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/printer/printer_control_state.h"
#include "host/printer/printer_memory.h"
#include "host/printer/printer_records.h"

namespace printer {

class Streams {
public:
    Streams(PrinterMemory& memory, Control& control, uint8_t ring_entries, size_t jobs_kept);
    Streams(const Streams&) = delete;
    Streams& operator=(const Streams&) = delete;

    // ---- called by the rings ----
    // The end-of-job acknowledgements that are due, and back-channel writes up to what may be
    // lent at once.
    void postWrites(Packets* out);
    // New read buffers on the channels the card wants (only while the link lends buffers).
    void postReads(Packets* out);
    // A buffer for a stream read: a recycled one of the same size, else a fresh block.
    std::optional<uint32_t> buffer(uint32_t capacity);
    // A write goes into the ring: the card may take the next job once it sees the
    // acknowledgement of the last.
    void posting(const Outgoing& out);
    // The card answered a read or a write; true when the stream took the buffer for its
    // job's data (it is filed and recycled later).
    bool reply(const PacketHeader& h, const Lent& lent);
    // The card gave back a read or a write packet.
    void released(const Lent& lent);
    // The link restarts: the jobs end as "reset", nothing stays lent or owed.
    void reset();
    bool idle() const;   // no acknowledgement is due and no data waits to be filed
    // Writes the data and records of ended jobs taken from the last step, with no lock held.
    void fileWaiting();

    // ---- the control side ----
    std::vector<JobRecord> jobs() const;
    // Until count jobs ended and were filed: of one channel, or of all (channel -1).
    bool waitJobsEnded(size_t count, std::chrono::milliseconds timeout, int channel = -1);
    uint64_t jobsEnded() const;
    void resetPace();   // the stream rate changed: the next data is taken at once
    // The printer reset a print channel; the job on it ends as "reset". Data the card sent for
    // that job before it knew (until it answers the reset, and in the buffers it held then)
    // is dropped.
    void resetChannel(uint16_t channel);
    void resetAnswered(uint16_t channel);
    void sendBackChannel(uint16_t channel, uint32_t job_id, const std::string& bytes, uint8_t marker);
    uint64_t lateBytes() const;
    uint64_t discardedWrites() const;
    // A job that asked for PJL job ids ended: its id and its pages (the printer's accounting
    // table records them). Called with the streams' lock held.
    void onJobAccounted(std::function<void(uint32_t id, uint32_t pages)> accounted) {
        accounted_ = std::move(accounted);
    }
    // How the printer kept a job that ended or could not be stored: stored is false when its
    // file could not be made or written (a job still running then ended as "error" and its
    // channel wants a reset: open). Called by fileWaiting with no lock held.
    struct StoreOutcome {
        uint16_t channel = 0;
        bool stored = true;
        bool open = false;
    };
    void onStoreOutcome(std::function<void(const StoreOutcome&)> outcome) { outcome_ = std::move(outcome); }

private:
    using JobKey = std::pair<uint16_t, uint32_t>;
    struct OpenJob {
        JobRecord record;
        FILE* file = nullptr;
        bool ustatus = false;      // the job turned PJL job status on
        bool jobid = false;        // the job asked for job ids in its status replies
        uint32_t form_feeds = 0;   // pages of the job: one a form feed (at least one)
        std::string pjl_line;      // the job's last line not yet ended
        // PJL stands at the job's start and after a universal exit; a line that is not PJL
        // begins the page description, where only the next universal exit counts.
        bool in_pdl = false;
        uint8_t uel_matched = 0;   // bytes of a universal exit at the end of the last buffer
    };
    struct PendingAck {
        std::chrono::steady_clock::time_point due;
        uint16_t channel;
        uint32_t job_id;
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

    void postBackChannel(Packets* out);
    void queueWrite(uint16_t channel, uint32_t job_id, const std::string& bytes, uint8_t marker,
                    const char* what, Packets* out);
    void recycle(uint32_t buffer);
    // Answers the PJL end-of-job requests in a job's data (profile "pjl-ustatus").
    void scanPjl(OpenJob* job, const JobKey& key, const uint8_t* data, size_t length);
    void pjlCommand(OpenJob* job, const JobKey& key, std::string line);
    OpenJob* openJob(const JobKey& key);
    void endJob(const JobKey& key, const char* end);
    void endAllJobs(const char* end);
    // The job's data could not be stored: it ends as "error" when it still runs (once).
    void storeFailed(const JobKey& key);
    void file(std::vector<Filing>* filing);
    void filed(const std::vector<Filing>& filing);
    std::string jobsDir() const;

    PrinterMemory& memory_;
    Control& control_;
    const uint8_t ring_entries_;
    const size_t jobs_kept_;

    mutable std::mutex mutex_;
    std::condition_variable ended_;   // a job ended and was filed
    std::map<JobKey, OpenJob> open_jobs_;
    std::set<JobKey> ended_jobs_;         // the last kEndedKept jobs that ended
    std::deque<JobKey> ended_order_;
    std::deque<JobRecord> done_jobs_;     // the last jobs_kept
    uint64_t jobs_ended_ = 0;             // ended and filed
    std::map<uint16_t, uint64_t> ended_on_channel_;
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
    // Jobs ended by a printer's reset of their channel. Data the card sends for one in a read
    // buffer lent before it answered the reset was on its way before it knew (a buffer it had
    // partly filled comes back with the job's abandoned end), and is dropped as late.
    struct ResetJob {
        bool answered = false;
        std::set<uint32_t> earlier;   // read buffers lent before the answer, not back yet
    };
    std::map<JobKey, ResetJob> reset_jobs_;
    std::set<uint32_t> reads_lent_;   // read buffers the card holds
    // A read buffer came back: it carries no more data sent before a reset's answer.
    void readReturned(uint32_t buffer);
    uint32_t accounted_jobs_ = 0;      // the last PJL job id given
    std::function<void(uint32_t, uint32_t)> accounted_;
    uint64_t discarded_writes_ = 0;
    std::function<void(const StoreOutcome&)> outcome_;
    std::vector<JobKey> unopened_;          // jobs whose file could not be created
    std::set<JobKey> unstored_;             // jobs that lost data (the ended ones kept)
    std::set<JobKey> discarded_jobs_;       // jobs whose back-channel data the card discarded
    std::vector<StoreOutcome> outcomes_;    // for the next fileWaiting
};

}  // namespace printer
