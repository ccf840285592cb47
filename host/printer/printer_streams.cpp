// The printer's stream engine: it lends read buffers on the print channels, files the data
// the card puts in them job by job under printer/jobs/, acknowledges ends of job and sends
// back-channel data.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "host/printer/printer_requests.h"
#include "host/printer/printer_sim.h"

namespace printer {

namespace {
constexpr uint8_t kMarkerFlushEnd = 1;   // last data of a job, no acknowledgement wanted
constexpr uint8_t kMarkerEoj = 2;        // last data of a job, acknowledgement wanted
constexpr uint8_t kErrorAbandoned = 3;
constexpr uint16_t kErrorDiscarded = 4;
constexpr uint8_t kIoControlResetChannel = 0;

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

uint64_t highestJobNumber(const std::string& dir) {
    uint64_t best = 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        unsigned long long n = 0;
        if (sscanf(e->d_name, "job-%llu.prn", &n) == 1) best = std::max<uint64_t>(best, n);
    }
    closedir(d);
    return best;
}

void writeRecord(const std::string& path, const JobRecord& r) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return;
    fprintf(f,
            "{\"number\": %" PRIu64 ", \"channel\": %u, \"job_id\": %u, \"bytes\": %" PRIu64
            ", \"end\": \"%s\", \"started\": %.6f, \"ended\": %.6f}\n",
            r.number, unsigned(r.channel), unsigned(r.job_id), r.bytes, r.end.c_str(), r.started,
            r.ended);
    fclose(f);
}
}  // namespace

// Ring entries kept free of stream reads.
constexpr int kRingReserve = 8;

std::string PrinterSim::jobsDir() const {
    return opts_.state_dir.empty() ? std::string() : opts_.state_dir + "/jobs";
}

void PrinterSim::postStreamReads() {
    if (!info_.registered || streams_stopped_) return;
    const Profile& p = opts_.profile;
    if (p.stream_rate && std::chrono::steady_clock::now() < busy_until_) return;
    // Reads never take the whole ring: requests, carriers and datagram buffers need room too,
    // or a profile with many reads per channel would leave the card waiting for them forever.
    const int ringRoom = int(ringEntries()) - 1 - kRingReserve;
    int total = 0;
    for (int c = 1; c <= kStreamChannels; ++c) total += reads_out_[size_t(c)];
    for (int c = 1; c <= kStreamChannels; ++c) {
        while (!reads_refused_[size_t(c)] && reads_out_[size_t(c)] < p.stream_reads &&
               total < ringRoom) {
            ++total;
            Outgoing out;
            out.header.tag = next_tag_++;
            out.header.cls = kClassRead;
            out.header.channel = uint16_t(c);
            out.header.word16 = p.stream_buffer;
            out.capacity = p.stream_buffer;
            out.what = "stream-read";
            queue(std::move(out));
            ++reads_out_[size_t(c)];
        }
    }
}

void PrinterSim::serviceAcks() {
    auto now = std::chrono::steady_clock::now();
    while (!acks_.empty() && acks_.front().due <= now) {
        PendingAck a = acks_.front();
        acks_.pop_front();
        queueWrite(a.channel, a.job_id, opts_.profile.backchannel_on_eoj, kMarkerEoj);
    }
}

void PrinterSim::queueWrite(uint16_t channel, uint32_t job_id, const std::string& bytes, uint8_t marker) {
    Outgoing out;
    out.header.tag = next_tag_++;
    out.header.cls = kClassWrite;
    out.header.channel = channel;
    out.header.word28 = job_id;
    out.header.eoj = marker;
    out.data.assign(bytes.begin(), bytes.end());
    out.capacity = std::max<uint32_t>(1, uint32_t(bytes.size()));
    out.what = "stream-write";
    queue(std::move(out));
}

PrinterSim::OpenJob* PrinterSim::openJob(const JobKey& key) {
    auto it = open_jobs_.find(key);
    if (it != open_jobs_.end()) return &it->second;
    std::string dir = jobsDir();
    if (!next_job_number_) {
        if (!dir.empty()) {
            mkdir(opts_.state_dir.c_str(), 0700);
            mkdir(dir.c_str(), 0700);
        }
        next_job_number_ = dir.empty() ? 1 : highestJobNumber(dir) + 1;
    }
    OpenJob job;
    job.record.number = next_job_number_++;
    job.record.channel = key.first;
    job.record.job_id = key.second;
    job.record.started = wallSeconds();
    if (!dir.empty()) {
        char name[32];
        snprintf(name, sizeof name, "/job-%06" PRIu64 ".prn", job.record.number);
        job.record.path = dir + name;
        job.file = fopen(job.record.path.c_str(), "wb");
        if (!job.file) violation("cannot create " + job.record.path);
    }
    return &open_jobs_.emplace(key, job).first->second;
}

void PrinterSim::endJob(const JobKey& key, const char* end) {
    auto it = open_jobs_.find(key);
    if (it == open_jobs_.end()) return;
    OpenJob& job = it->second;
    if (job.file) fclose(job.file);
    job.record.end = end;
    job.record.ended = wallSeconds();
    if (!job.record.path.empty())
        writeRecord(job.record.path.substr(0, job.record.path.size() - 4) + ".json", job.record);
    done_jobs_.push_back(job.record);
    ended_jobs_[key] = true;
    open_jobs_.erase(it);
}

void PrinterSim::endAllJobs(const char* end) {
    while (!open_jobs_.empty()) endJob(open_jobs_.begin()->first, end);
}

void PrinterSim::handleStreamReply(const PacketHeader& h, const Lent& lent) {
    if (h.cls == kClassWrite) {
        if (h.word26 == kErrorDiscarded) ++discarded_writes_;
        return;
    }
    uint16_t channel = lent.header.channel;
    if (channel <= kStreamChannels && reads_out_[channel] > 0) --reads_out_[channel];
    if (h.channel != channel) violation("card answered a read of channel " + std::to_string(channel) +
                                        " on channel " + std::to_string(h.channel));
    if (h.length > lent.capacity) {
        violation("card filled " + std::to_string(h.length) + " bytes into a read buffer of " +
                  std::to_string(lent.capacity));
        return;
    }
    if (!h.length && !h.eoj && !(h.word26 & 0xff)) {
        // A buffer given back unused: the card does not want buffers on this channel now
        // (it is shutting down, or has no such channel). None more until the link restarts.
        if (channel <= kStreamChannels) reads_refused_[channel] = true;
        return;
    }
    JobKey key{channel, h.word28};
    bool ended = ended_jobs_.count(key) != 0;
    if (h.length) {
        if (ended) {
            late_bytes_ += h.length;
        } else {
            OpenJob* job = openJob(key);
            const void* d = memory_.translate(lent.buffer, h.length);
            if (job->file && d && fwrite(d, 1, h.length, job->file) != h.length)
                violation("cannot write " + job->record.path);
            job->record.bytes += h.length;
        }
        if (uint64_t rate = opts_.profile.stream_rate) {
            auto now = std::chrono::steady_clock::now();
            busy_until_ = std::max(busy_until_, now) +
                          std::chrono::microseconds(uint64_t(h.length) * 1000000 / rate);
        }
    }
    if (h.eoj == kMarkerEoj || h.eoj == kMarkerFlushEnd) {
        if (!ended) {
            openJob(key);
            endJob(key, (h.word26 & 0xff) == kErrorAbandoned ? "abort" : "normal");
        }
        if (h.eoj == kMarkerEoj)
            acks_.push_back(PendingAck{std::chrono::steady_clock::now() +
                                           std::chrono::milliseconds(opts_.profile.eoj_ack_delay_ms),
                                       channel, h.word28});
    }
}

std::vector<JobRecord> PrinterSim::jobs() const {
    std::lock_guard<std::mutex> lk(mutex_);
    std::vector<JobRecord> out = done_jobs_;
    for (const auto& [key, job] : open_jobs_) out.push_back(job.record);
    return out;
}

bool PrinterSim::waitJobsEnded(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lk(mutex_);
    return changed_.wait_for(lk, timeout, [&] { return done_jobs_.size() >= count; });
}

void PrinterSim::setStreamRate(uint64_t bytes_per_second) {
    std::lock_guard<std::mutex> lk(mutex_);
    opts_.profile.stream_rate = bytes_per_second;
    busy_until_ = {};
}

void PrinterSim::setBackChannelOnEoj(const std::string& bytes) {
    std::lock_guard<std::mutex> lk(mutex_);
    opts_.profile.backchannel_on_eoj = bytes;
}

void PrinterSim::resetChannel(uint16_t channel) {
    std::lock_guard<std::mutex> lk(mutex_);
    for (auto it = open_jobs_.begin(); it != open_jobs_.end();) {
        auto next = std::next(it);
        if (it->first.first == channel) endJob(it->first, "reset");
        it = next;
    }
    PgpRequest r;
    r.code = kPgpIoControl;
    r.modifier = kIoControlResetChannel;
    r.channel = channel;
    queuePgp(r, "reset-channel", 0);
}

void PrinterSim::sendBackChannel(uint16_t channel, uint32_t job_id, const std::string& bytes,
                                 uint8_t marker) {
    std::lock_guard<std::mutex> lk(mutex_);
    queueWrite(channel, job_id, bytes, marker);
}

uint64_t PrinterSim::lateBytes() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return late_bytes_;
}

uint64_t PrinterSim::discardedWrites() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return discarded_writes_;
}

}  // namespace printer
