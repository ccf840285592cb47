// Print jobs from a job stream through "/dev/hlio" and the stream channels into the simulated
// printer's job files, with ends of job, the back channel and channel resets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "host/kernel/host_api.h"
#include "host/printer/printer_sim.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "services/zk/zk.h"
#include "printerlink/hlio/hlio.h"
#include "printerlink/iio/iio_mgr.h"
#include "printerlink/printerlink.h"
#include "printerlink/test/fake_keys.h"
#include "printerlink/test/link_boot.h"
#include "tests/support/test_host.h"

namespace printerlink {
namespace {

using namespace std::chrono_literals;
using printer::JobRecord;
using printer::LinkInfo;
using linktest::fileBytes;
using linktest::randomBytes;

// True once the channel has made the stream its active job (it selects writable), within 5 s.
bool writable(brantle_resource_t* r) {
    vx::fd_set set;
    vx::fdZero(&set);
    vx::fdSet(r->fd, &set);
    vx::timeval t{5, 0};
    return vx::select(r->fd + 1, nullptr, &set, nullptr, &t) == 1;
}

void boot() {
    ASSERT_TRUE(linktest::bootTaskLayer());
    hlioInit();
}

// A source that hands out the bytes of s in pieces of at most step.
std::function<int(char*, int)> from(const std::string& s, size_t step = 1u << 30) {
    auto at = std::make_shared<size_t>(0);
    return [&s, at, step](char* b, int n) {
        size_t k = std::min({size_t(n), s.size() - *at, step});
        memcpy(b, s.data() + *at, k);
        *at += k;
        return int(k);
    };
}

class JobStreams : public ::testing::Test {
protected:
    void SetUp() override {
        boot();
        bpUseKeys(&keys_);
        char tmpl[] = "/tmp/zjjobsXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        printer::PrinterSim::Options o;
        o.state_dir = dir_;
        tune(&o.profile);
        tuneOptions(&o);
        sim_ = linktest::attachPrinter(std::move(o));
        ASSERT_TRUE(sim_->waitFor([](const LinkInfo& i) { return i.registered; }, 15s));
        // The channels are there once the card registered them.
        for (int i = 0; i < 500 && hlio->channelCount("tcpip.0") == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(hlio->channelCount("tcpip.0"), 1);
    }
    void TearDown() override {
        linktest::detachPrinter(sim_.get());
        EXPECT_TRUE(sim_->brokenGuards().empty());
        // Whatever a test sent, the printer saw no rule broken.
        if (expect_clean_) {
            EXPECT_TRUE(sim_->violations().empty()) << sim_->violations().front();
        }
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    virtual void tune(printer::Profile*) {}
    virtual void tuneOptions(printer::PrinterSim::Options*) {}

    std::vector<JobRecord> ended(size_t count) {
        EXPECT_TRUE(sim_->waitJobsEnded(count, 20s)) << "jobs ended: " << sim_->jobs().size();
        std::vector<JobRecord> out;
        for (const JobRecord& j : sim_->jobs())
            if (!j.end.empty()) out.push_back(j);
        return out;
    }

    test::FakeKeys keys_;
    bool expect_clean_ = true;
    std::string dir_;
    std::unique_ptr<printer::PrinterSim> sim_;
};

TEST_F(JobStreams, TwentyMegabytesArriveByteIdentical) {
    std::string job = randomBytes(20u << 20, 1);
    JobSendResult r = jobSend(from(job), false, 60);
    ASSERT_EQ(r.status, 0) << std::hex << r.channel_errno;
    EXPECT_EQ(r.bytes, (long long)job.size());
    auto jobs = ended(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].end, "normal");
    EXPECT_EQ(jobs[0].channel, 3);
    EXPECT_EQ(jobs[0].bytes, job.size());
    EXPECT_TRUE(fileBytes(jobs[0].path) == job) << "the job file differs from what was sent";
    std::string record = fileBytes(jobs[0].path.substr(0, jobs[0].path.size() - 4) + ".json");
    EXPECT_NE(record.find("\"end\": \"normal\""), std::string::npos) << record;
    EXPECT_TRUE(sim_->violations().empty()) << sim_->violations().front();
}

TEST_F(JobStreams, TwoJobsAtOnceArriveAsTwoWholeJobs) {
    std::string a = randomBytes(3u << 20, 2), b = randomBytes(2u << 20, 3);
    JobSendResult ra, rb;
    // Small pieces, so that the two writers really take turns on the channel.
    std::thread other([&] { ra = jobSend(from(a, 4096), false, 60); });
    rb = jobSend(from(b, 4096), false, 60);
    other.join();
    ASSERT_EQ(ra.status, 0);
    ASSERT_EQ(rb.status, 0);
    auto jobs = ended(2);
    ASSERT_EQ(jobs.size(), 2u);
    std::string first = fileBytes(jobs[0].path), second = fileBytes(jobs[1].path);
    EXPECT_TRUE((first == a && second == b) || (first == b && second == a))
        << "sizes " << first.size() << " and " << second.size();
    EXPECT_NE(jobs[0].job_id, jobs[1].job_id);
}

TEST_F(JobStreams, ClassicCallsReportTheChannelStates) {
    brantle_resource_t* r = nullptr;
    ASSERT_EQ(zkJobStreamOpen(&r, 0), ZK_ST_OK);
    // Not selected yet: the channel has not made it the active job.
    EXPECT_EQ(zkJobStreamWrite(r, "x", 1), ZK_ST_JS_NOT_ACTIVE);
    char b[16];
    // Nor is there anything to read: the stream says so in its own status, not the channel's.
    EXPECT_EQ(zkJobStreamRead(r, b, sizeof b), ZK_ST_JS_NO_DATA);
    // A buffer the channel cannot take yet stays the caller's: nothing written.
    ZBUF_ID z = zbufCreate();
    ASSERT_EQ(zbufInsertCopy(z, "y", 1), 1);
    EXPECT_EQ(zkJobStreamWriteZbuf(r, z, 1), 0);
    EXPECT_EQ(zbufLength(z), 1);
    zbufDelete(z);
    EXPECT_EQ(zkJobStreamWriteEOJ(r, 3), ZK_ST_BAD_ARGUMENT);
    ASSERT_TRUE(writable(r));
    EXPECT_EQ(zkJobStreamWrite(r, "%!PS\n", 5), 5);
    EXPECT_EQ(zkJobStreamRead(r, b, sizeof b), ZK_ST_JS_NO_DATA);
    int size = 0;
    EXPECT_EQ(zkJobStreamGetWriteSize(r, &size), ZK_ST_OK);
    EXPECT_EQ(size, 1460);
    EXPECT_EQ(zkJobStreamWriteEOJ(r, ZK_JS_EOJ_NORMAL), ZK_ST_OK);
    EXPECT_EQ(zkJobStreamClose(&r), ZK_ST_OK);
    auto jobs = ended(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].bytes, 5u);
    EXPECT_EQ(jobs[0].end, "normal");
}

TEST_F(JobStreams, AbandonedJobEndsAsAbort) {
    brantle_resource_t* r = nullptr;
    ASSERT_EQ(zkJobStreamOpen(&r, 0), ZK_ST_OK);
    ASSERT_TRUE(writable(r));
    EXPECT_EQ(zkJobStreamWrite(r, "partial", 7), 7);
    EXPECT_EQ(zkJobStreamWriteEOJ(r, ZK_JS_EOJ_ABORT), ZK_ST_OK);
    EXPECT_EQ(zkJobStreamClose(&r), ZK_ST_OK);
    auto jobs = ended(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].end, "abort");
    EXPECT_EQ(jobs[0].bytes, 7u);
}

// Every request the device hands the link comes back: after jobs, and after link restarts
// under a running job (nothing of the old link's requests may stay out, or each restart
// would cost the card more of its memory).
TEST_F(JobStreams, RequestsComeBackAfterJobsAndLinkRestarts) {
    // The link's task answers the last requests of a job after its close.
    auto settled = [](size_t n) {
        for (int i = 0; i < 500 && hlio->requestsOut() != n; ++i) std::this_thread::sleep_for(10ms);
        return hlio->requestsOut();
    };
    const size_t before = hlio->requestsOut();
    for (uint32_t i = 0; i < 3; ++i) {
        std::string job = randomBytes(20000, 10 + i);
        ASSERT_EQ(jobSend(from(job), false, 30).status, 0);
    }
    EXPECT_EQ(settled(before), before);
    for (int round = 0; round < 3; ++round) {
        brantle_resource_t* r = nullptr;
        ASSERT_EQ(zkJobStreamOpen(&r, 0), ZK_ST_OK);
        ASSERT_TRUE(writable(r));
        EXPECT_EQ(zkJobStreamWrite(r, "%!PS\n", 5), 5);
        sim_->restartLink();
        ASSERT_TRUE(sim_->waitFor(
            [](const LinkInfo& i) { return i.phase == printer::LinkPhase::kRunning && i.registered; }, 15s));
        for (int i = 0; i < 500 && hlio->channelCount("tcpip.0") == 0; ++i) std::this_thread::sleep_for(10ms);
        zkJobStreamClose(&r);
        EXPECT_EQ(settled(before), before) << "round " << round;
    }
}

// Data that does not fill a printer buffer still reaches the printer: the read timer sends it
// within two ticks, a flush at once.
TEST_F(JobStreams, PartlyFilledBuffersAreSentByTimerAndFlush) {
    brantle_resource_t* r = nullptr;
    ASSERT_EQ(zkJobStreamOpen(&r, 0), ZK_ST_OK);
    vx::fd_set set;
    vx::timeval t{5, 0};
    std::string block(500, 'a');
    auto bytesAtPrinter = [&] {
        uint64_t n = 0;
        for (const JobRecord& j : sim_->jobs()) n += j.bytes;
        return n;
    };
    auto waitBytes = [&](uint64_t n) {
        for (int i = 0; i < 300 && bytesAtPrinter() != n; ++i) std::this_thread::sleep_for(10ms);
        return bytesAtPrinter();
    };
    for (int i = 0; i < 3; ++i) {
        vx::fdZero(&set);
        vx::fdSet(r->fd, &set);
        ASSERT_EQ(vx::select(r->fd + 1, nullptr, &set, nullptr, &t), 1);
        ASSERT_EQ(zkJobStreamWrite(r, block.data(), int(block.size())), 500);
    }
    EXPECT_EQ(waitBytes(1500), 1500u);
    ASSERT_EQ(sim_->jobs().size(), 1u);
    EXPECT_EQ(sim_->jobs()[0].end, "");   // the job goes on
    ASSERT_EQ(zkJobStreamWrite(r, "tail", 4), 4);
    EXPECT_EQ(zkJobStreamWriteFlush(r), ZK_ST_OK);
    EXPECT_EQ(waitBytes(1504), 1504u);
    EXPECT_EQ(zkJobStreamWriteEOJ(r, ZK_JS_EOJ_NORMAL), ZK_ST_OK);
    EXPECT_EQ(zkJobStreamClose(&r), ZK_ST_OK);
    auto jobs = ended(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].bytes, 1504u);
    EXPECT_EQ(fileBytes(jobs[0].path), block + block + block + "tail");
}

class BackChannel : public JobStreams {
    void tune(printer::Profile* p) override { p->backchannel_on_eoj = "@PJL USTATUS JOB\r\nEND\r\n"; }
};

TEST_F(BackChannel, BytesAfterTheEndOfJobAreReadBack) {
    std::string job = "@PJL JOB\r\nhello\r\n@PJL EOJ\r\n";
    JobSendResult r = jobSend(from(job), true, 20);
    ASSERT_EQ(r.status, 0) << std::hex << r.channel_errno;
    EXPECT_EQ(r.back, "@PJL USTATUS JOB\r\nEND\r\n");
    auto jobs = ended(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(fileBytes(jobs[0].path), job);
}

// The printer's history keeps the latest jobs only; the count of ended jobs goes on.
class ShortHistory : public JobStreams {
    void tuneOptions(printer::PrinterSim::Options* o) override { o->jobs_kept = 2; }
};

TEST_F(ShortHistory, KeepsTheLatestJobsAndCountsThemAll) {
    for (int k = 0; k < 4; ++k) {
        std::string job = "job " + std::to_string(k);
        ASSERT_EQ(jobSend(from(job), false, 20).status, 0);
        ASSERT_TRUE(sim_->waitJobsEnded(size_t(k + 1), 20s));
    }
    auto jobs = sim_->jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(fileBytes(jobs[0].path), "job 2");
    EXPECT_EQ(fileBytes(jobs[1].path), "job 3");
    EXPECT_EQ(sim_->jobsEnded(), 4u);
}

// A printer that lends more stream reads than its ring holds keeps room for its other
// packets, so jobs still complete.
class ManyReads : public JobStreams {
    void tune(printer::Profile* p) override { p->stream_reads = 8; }
};

TEST_F(ManyReads, AJobCompletesWhenReadsWouldFillTheRing) {
    std::string job = randomBytes(2u << 20, 3);
    JobSendResult r = jobSend(from(job), false, 30);
    ASSERT_EQ(r.status, 0) << std::hex << r.channel_errno;
    auto jobs = ended(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].end, "normal");
    EXPECT_TRUE(fileBytes(jobs[0].path) == job);
}

// One job on a channel named as the device knows it; false when a step failed.
bool sendOn(const std::string& channel, const std::string& bytes) {
    int fd = vx::open(("/dev/hlio/" + channel).c_str(), O_RDWR_FW, 0);
    if (fd < 0) return false;
    size_t at = 0;
    bool ok = true;
    for (int i = 0; ok && at < bytes.size() && i < 100000; ++i) {
        vx::fd_set set;
        vx::fdZero(&set);
        vx::fdSet(fd, &set);
        vx::timeval t{10, 0};
        ok = vx::select(fd + 1, nullptr, &set, nullptr, &t) == 1;
        int n = ok ? vx::write(fd, bytes.data() + at, int(bytes.size() - at)) : -1;
        if (n > 0) at += size_t(n);
        else ok = ok && errno == hlioerr::kWriteBusy;
    }
    ok = ok && at == bytes.size() && vx::ioctl(fd, hlioctl::kEoj, 0) == 0;
    vx::close(fd);
    return ok;
}

// A printer that would lend more reads than its ring has room for shares the room among the
// channels, so a job prints on every one of them, the last included.
class FourReads : public JobStreams {
    void tune(printer::Profile* p) override { p->stream_reads = 4; }
};

TEST_F(FourReads, EveryChannelPrints) {
    struct Row {
        const char* name;
        uint16_t channel;
    } rows[] = {{"tcpip.0", 3}, {"dmode.0", 7}, {"ipp.0", 8}, {"novell.0", 1}};
    size_t count = 0;
    for (const Row& r : rows) {
        std::string job = randomBytes(300000, r.channel);
        ASSERT_TRUE(sendOn(r.name, job)) << r.name;
        auto jobs = ended(++count);
        ASSERT_EQ(jobs.size(), count) << r.name;
        EXPECT_EQ(jobs.back().channel, r.channel) << r.name;
        EXPECT_EQ(jobs.back().end, "normal") << r.name;
        EXPECT_TRUE(fileBytes(jobs.back().path) == job) << r.name;
    }
}

// A slow printer whose read count changes while a job runs still takes the whole job.
class SlowPrinter : public JobStreams {
    void tune(printer::Profile* p) override {
        p->stream_rate = 256 * 1024;
        p->stream_buffer = 4096;
    }
};

TEST_F(SlowPrinter, ResetInTheMiddleAbortsTheJobAndTheNextPrintsWhole) {
    std::string big = randomBytes(4u << 20, 4);
    JobSendResult first;
    std::thread sender([&] { first = jobSend(from(big), false, 30); });
    // Reset once the printer has part of the job.
    bool started = false;
    for (int i = 0; i < 500 && !started; ++i) {
        for (const JobRecord& j : sim_->jobs()) started = started || j.bytes > 64 * 1024;
        if (!started) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(started);
    sim_->resetChannel(3);
    sender.join();
    EXPECT_EQ(first.status, ZK_ST_JS_FAILURE);
    EXPECT_EQ(first.channel_errno, hlioerr::kChannelReset);
    EXPECT_LT(first.bytes, (long long)big.size());

    sim_->setStreamRate(0);
    std::string next = randomBytes(300000, 5);
    JobSendResult second = jobSend(from(next), false, 30);
    ASSERT_EQ(second.status, 0) << std::hex << second.channel_errno;
    auto jobs = ended(2);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].end, "reset");
    EXPECT_EQ(jobs[1].end, "normal");
    EXPECT_TRUE(fileBytes(jobs[1].path) == next);
}

TEST_F(SlowPrinter, AChangeOfTheReadCountWhileAJobRunsDoesNotStallIt) {
    std::string big = randomBytes(1u << 20, 6);
    JobSendResult r;
    std::thread sender([&] { r = jobSend(from(big), false, 60); });
    std::string error;
    for (const char* line : {"stream-reads = 4", "stream-reads = 1", "stream-reads = 3"}) {
        uint64_t before = 0;
        for (const JobRecord& j : sim_->jobs()) before += j.bytes;
        for (int i = 0; i < 500; ++i) {
            uint64_t now = 0;
            for (const JobRecord& j : sim_->jobs()) now += j.bytes;
            if (now >= before + 64 * 1024) break;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(sim_->applySetting(line, &error)) << error;
    }
    sender.join();
    ASSERT_EQ(r.status, 0) << std::hex << r.channel_errno;
    auto jobs = ended(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].end, "normal");
    EXPECT_TRUE(fileBytes(jobs[0].path) == big);
}

// Every interface version picks its end-of-job modes; each must let a job (and the next) end.
struct VersionCase {
    const char* name;
    uint16_t version;
};
class EojModes : public JobStreams, public ::testing::WithParamInterface<VersionCase> {
    void tune(printer::Profile* p) override { p->identify_version = GetParam().version; }
};

TEST_P(EojModes, JobsComplete) {
    for (int k = 0; k < 2; ++k) {
        std::string job = randomBytes(5000 + size_t(k), uint32_t(10 + k));
        JobSendResult r = jobSend(from(job), false, 20);
        ASSERT_EQ(r.status, 0) << std::hex << r.channel_errno;
        auto jobs = ended(size_t(k + 1));
        ASSERT_EQ(jobs.size(), size_t(k + 1));
        EXPECT_EQ(jobs[size_t(k)].end, "normal");
        EXPECT_TRUE(fileBytes(jobs[size_t(k)].path) == job);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, EojModes,
                         ::testing::Values(VersionCase{"v0_sync_local_ack", 0},
                                           VersionCase{"v100_sync", 0x100},
                                           VersionCase{"v101_no_sync", 0x101},
                                           VersionCase{"v108_sync_local_ack", 0x108},
                                           VersionCase{"v109_sync", 0x109},
                                           VersionCase{"v112_sync_local_ack", 0x112},
                                           VersionCase{"v201_no_sync", 0x201}),
                         [](const auto& info) { return std::string(info.param.name); });


// Two jobs one after the other on one channel. A back-channel line of the first arrives while
// the second's bytes wait in a partly filled printer buffer, and the first closes before the
// read timer sends that buffer: every byte must still be filed under its own job.
struct EojModeCase {
    const char* name;
    uint16_t version;
    bool phantom_ack;   // the card acknowledges its ends of job itself
};
class ConsecutiveJobs : public JobStreams, public ::testing::WithParamInterface<EojModeCase> {
    void tune(printer::Profile* p) override {
        p->identify_version = GetParam().version;
        p->backchannel_on_eoj = "@PJL USTATUS JOB\r\nEND\r\n";
    }
};

TEST_P(ConsecutiveJobs, EveryByteIsFiledUnderItsOwnJob) {
    if (GetParam().phantom_ack) keys_.setUint32(key::kPhantomEojAck, 1);
    auto waitWritable = [](brantle_resource_t* r) {
        vx::fd_set set;
        vx::fdZero(&set);
        vx::fdSet(r->fd, &set);
        vx::timeval t{10, 0};
        return vx::select(r->fd + 1, nullptr, &set, nullptr, &t) == 1;
    };
    const std::string a(500, 'a'), b(700, 'b'), c(300, 'c');
    brantle_resource_t* ra = nullptr;
    ASSERT_EQ(zkJobStreamOpen(&ra, 0), ZK_ST_OK);
    ASSERT_TRUE(waitWritable(ra));
    ASSERT_EQ(zkJobStreamWrite(ra, a.data(), int(a.size())), int(a.size()));
    ASSERT_EQ(zkJobStreamWriteEOJ(ra, ZK_JS_EOJ_NORMAL), ZK_ST_OK);
    auto first = ended(1);
    ASSERT_EQ(first.size(), 1u);
    const uint32_t jobA = first[0].job_id;

    // The second job's bytes go into a buffer the read timer is to send.
    brantle_resource_t* rb = nullptr;
    ASSERT_EQ(zkJobStreamOpen(&rb, 0), ZK_ST_OK);
    ASSERT_TRUE(waitWritable(rb));
    ASSERT_EQ(zkJobStreamWrite(rb, b.data(), int(b.size())), int(b.size()));
    sim_->sendBackChannel(3, jobA, "@PJL USTATUS PAGE\r\n", 0);
    // The first job takes its line (the one it may still have from the acknowledgement too).
    std::string back;
    for (int i = 0; i < 500 && back.find("PAGE") == std::string::npos; ++i) {
        char buf[256];
        int n = zkJobStreamRead(ra, buf, sizeof buf);
        if (n > 0) back.append(buf, size_t(n));
        else std::this_thread::sleep_for(5ms);
    }
    EXPECT_NE(back.find("@PJL USTATUS PAGE\r\n"), std::string::npos) << back;
    EXPECT_EQ(zkJobStreamClose(&ra), ZK_ST_OK);
    // Once the timer sent the second job's bytes, more of them join the same job.
    for (int i = 0; i < 300; ++i) {
        uint64_t got = 0;
        for (const JobRecord& j : sim_->jobs())
            if (j.job_id != jobA) got += j.bytes;
        if (got + sim_->lateBytes() >= b.size()) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(waitWritable(rb));
    ASSERT_EQ(zkJobStreamWrite(rb, c.data(), int(c.size())), int(c.size()));
    ASSERT_EQ(zkJobStreamWriteEOJ(rb, ZK_JS_EOJ_NORMAL), ZK_ST_OK);
    EXPECT_EQ(zkJobStreamClose(&rb), ZK_ST_OK);

    auto jobs = ended(2);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].job_id, jobA);
    EXPECT_TRUE(fileBytes(jobs[0].path) == a) << fileBytes(jobs[0].path).size() << " bytes";
    EXPECT_NE(jobs[1].job_id, jobA);
    EXPECT_TRUE(fileBytes(jobs[1].path) == b + c) << fileBytes(jobs[1].path).size() << " bytes";
    EXPECT_EQ(jobs[1].end, "normal");
    EXPECT_EQ(sim_->lateBytes(), 0u);
    EXPECT_TRUE(sim_->violations().empty()) << sim_->violations().front();
}

INSTANTIATE_TEST_SUITE_P(Modes, ConsecutiveJobs,
                         ::testing::Values(EojModeCase{"sync", 0x109, false},
                                           EojModeCase{"no_sync", 0x101, false},
                                           EojModeCase{"sync_local_ack", 0x108, false},
                                           EojModeCase{"version0", 0, false},
                                           EojModeCase{"phantom_ack", 0x109, true}),
                         [](const auto& info) { return std::string(info.param.name); });


// A card that breaks a rule of the stream channels on purpose: the printer names it.
struct FaultCase {
    const char* name;
    uint32_t fault;
    uint16_t version;
    const char* violation;   // part of the printer's text
};
class PrinterCatches : public JobStreams, public ::testing::WithParamInterface<FaultCase> {
    void tune(printer::Profile* p) override {
        p->identify_version = GetParam().version;
        // The acknowledgement comes late, so a card that does not wait for it is seen.
        p->eoj_ack_delay_ms = 300;
    }
};

TEST_P(PrinterCatches, TheFaultOfACardThatBreaksARule) {
    expect_clean_ = false;
    IioMgrPtr->faults = GetParam().fault;
    const std::string a = randomBytes(100000, 20), b = randomBytes(5000, 21);
    brantle_resource_t* ra = nullptr;
    ASSERT_EQ(zkJobStreamOpen(&ra, 0), ZK_ST_OK);
    size_t at = 0;
    for (int i = 0; i < 10000 && at < a.size(); ++i) {
        vx::fd_set set;
        vx::fdZero(&set);
        vx::fdSet(ra->fd, &set);
        vx::timeval t{10, 0};
        ASSERT_EQ(vx::select(ra->fd + 1, nullptr, &set, nullptr, &t), 1);
        int n = zkJobStreamWrite(ra, a.data() + at, int(a.size() - at));
        if (n > 0) at += size_t(n);
    }
    // The printer answers the running job on its back channel.
    std::optional<uint32_t> id;
    for (int i = 0; i < 500 && !id; ++i) {
        for (const JobRecord& j : sim_->jobs())
            if (j.bytes) id = j.job_id;
        if (!id) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(id);
    sim_->sendBackChannel(3, *id, "@PJL INFO STATUS\r\n", 0);
    if (GetParam().fault == IioMgr::kFaultDiscardBackChannel) {
        // The card throws the first answer away while its reader is there, and hands the next
        // one to it: what the printer sees of a discard that was no close.
        for (int i = 0; i < 500 && !sim_->discardedWrites(); ++i) std::this_thread::sleep_for(10ms);
        sim_->sendBackChannel(3, *id, "@PJL INFO STATUS\r\n", 0);
        char back[64];
        int n = 0;
        for (int i = 0; i < 500 && n <= 0; ++i) {
            n = zkJobStreamRead(ra, back, sizeof back);
            if (n <= 0) std::this_thread::sleep_for(10ms);
        }
        EXPECT_GT(n, 0);
    }
    EXPECT_EQ(zkJobStreamWriteEOJ(ra, ZK_JS_EOJ_NORMAL), ZK_ST_OK);
    EXPECT_EQ(zkJobStreamClose(&ra), ZK_ST_OK);
    jobSend(from(b), false, 10);
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
        for (const std::string& v : sim_->violations()) seen = seen || v.find(GetParam().violation) != std::string::npos;
        if (!seen) std::this_thread::sleep_for(10ms);
    }
    std::string all;
    for (const std::string& v : sim_->violations()) all += v + "; ";
    EXPECT_TRUE(seen) << "violations: " << all;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PrinterCatches,
    ::testing::Values(FaultCase{"late_data", IioMgr::kFaultEarlyEoj, 0x109, "after the job ended"},
                      FaultCase{"next_job_before_ack", IioMgr::kFaultNoAckWait, 0x109,
                                "was acknowledged"},
                      FaultCase{"type_flag", IioMgr::kFaultTypeFlag, 0x109, "type flag 2"},
                      FaultCase{"discarded_back_channel", IioMgr::kFaultDiscardBackChannel, 0x109,
                                "after discarding some of it"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace printerlink
