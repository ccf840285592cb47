// Zero-copy requests of the channel device against the simulated printer: network buffers of
// many segments written across printer buffers, the checks of the write, back-channel data
// read as network buffers (coalesced when the channel asks), and buffers reclaimed when the
// printer resets the channel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "host/printer/printer_sim.h"
#include "platform/io/io.h"
#include "platform/zbuf/zbuf.h"
#include "printerlink/hlio/hlio.h"
#include "printerlink/common/link_common.h"
#include "printerlink/printerlink.h"
#include "printerlink/test/fake_keys.h"
#include "printerlink/test/link_boot.h"
#include "tests/support/eventually.h"

namespace printerlink {
namespace {

using namespace std::chrono_literals;
using printer::JobRecord;
using printer::LinkInfo;
using linktest::fileBytes;
using linktest::randomBytes;

std::string zbufBytes(ZBUF_ID z) {
    std::string s(size_t(std::max(zbufLength(z), 0)), '\0');
    zbufExtractCopy(z, 0, s.data(), int(s.size()));
    return s;
}

// Blocks of the test's own, so that the test sees each given back.
struct OwnBlocks {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::atomic<int> back{0};
    static void rtn(uint8_t*, void* self) { ++static_cast<OwnBlocks*>(self)->back; }
    void append(ZBUF_ID z, const std::string& bytes) {
        blocks.push_back(std::make_unique<uint8_t[]>(bytes.size()));
        memcpy(blocks.back().get(), bytes.data(), bytes.size());
        ASSERT_EQ(zbufInsertBuf(z, blocks.back().get(), int(bytes.size()), int(bytes.size()), rtn, this),
                  int(bytes.size()));
    }
};

class ZeroCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(linktest::bootTaskLayer());
        hlioInit();
        bpUseKeys(&keys_);
        char tmpl[] = "/tmp/zjzcopyXXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        printer::PrinterSim::Options o;
        o.state_dir = dir_;
        tune(&o.profile);
        sim_ = linktest::attachPrinter(std::move(o));
        ASSERT_TRUE(sim_->waitFor([](const LinkInfo& i) { return i.registered; }, 15s));
        for (int i = 0; i < 500 && hlio->channelCount("tcpip.0") == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(hlio->channelCount("tcpip.0"), 1);
        buffers_ = zbufCount();
    }
    void TearDown() override {
        for (int fd : fds_) vx::close(fd);
        linktest::detachPrinter(sim_.get());
        EXPECT_TRUE(sim_->brokenGuards().empty());
        EXPECT_EQ(zbufCount(), buffers_) << "network buffers left behind";
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    virtual void tune(printer::Profile*) {}

    int open(const char* name, int flags = 0) {
        int fd = vx::open(name, 2 | flags, 0);
        if (fd > 0) fds_.push_back(fd);
        return fd;
    }
    void close(int fd) {
        fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
        vx::close(fd);
    }
    // Selects (which activates the handle) and says whether it became ready.
    bool ready(int fd, bool write, int seconds = 5) {
        vx::fd_set set;
        vx::fdZero(&set);
        vx::fdSet(fd, &set);
        vx::timeval t{seconds, 0};
        return vx::select(fd + 1, write ? nullptr : &set, write ? &set : nullptr, nullptr, &t) == 1;
    }
    int writeZbuf(int fd, ZBUF_ID z, int length) {
        ZbufWrite w{z, length};
        return vx::ioctl(fd, hlioctl::kWriteZbuf, reinterpret_cast<intptr_t>(&w));
    }
    // Waits for writability, then writes the whole buffer.
    void put(int fd, ZBUF_ID z) {
        ASSERT_TRUE(ready(fd, true));
        ASSERT_EQ(writeZbuf(fd, z, zbufLength(z)), zbufLength(z)) << std::hex << errno;
    }
    std::vector<JobRecord> ended(size_t count) {
        EXPECT_TRUE(sim_->waitJobsEnded(count, 20s));
        std::vector<JobRecord> out;
        for (const JobRecord& j : sim_->jobs())
            if (!j.end.empty()) out.push_back(j);
        return out;
    }
    template <typename F>
    bool eventually(F f) {
        return zjtest::eventually(f, 5000ms, 10ms);
    }

    test::FakeKeys keys_;
    std::string dir_;
    std::unique_ptr<printer::PrinterSim> sim_;
    std::vector<int> fds_;
    int buffers_ = 0;
};

TEST_F(ZeroCopy, ChainsOfSegmentsCrossPrinterBuffersAndArriveWhole) {
    int fd = open("/dev/hlio/tcpip.0");
    ASSERT_GT(fd, 0);
    OwnBlocks own;
    std::string job;
    // Segments from one byte to more than two printer buffers (32768 bytes each), in
    // buffers of the test and in pooled clusters, over two writes.
    const size_t sizes[][4] = {{1, 1459, 40000, 3}, {70000, 7, 32768, 32769}};
    int seed = 20;
    for (const auto& chain : sizes) {
        ZBUF_ID z = zbufCreate();
        bool mine = true;
        for (size_t n : chain) {
            std::string part = randomBytes(n, uint32_t(seed++));
            if (mine) own.append(z, part);
            else ASSERT_EQ(zbufInsertCopy(z, part.data(), int(n)), int(n));
            mine = !mine;
            job += part;
        }
        put(fd, z);
    }
    ASSERT_EQ(vx::ioctl(fd, hlioctl::kEoj, 0), 0);
    close(fd);
    auto jobs = ended(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].end, "normal");
    EXPECT_TRUE(fileBytes(jobs[0].path) == job) << "the job file differs from the chains written";
    EXPECT_TRUE(eventually([&] { return own.back == 4; })) << own.back << " of 4 blocks given back";
    EXPECT_TRUE(sim_->violations().empty()) << sim_->violations().front();
}

TEST_F(ZeroCopy, AWriteTheChannelCannotTakeLeavesTheBufferWithTheCaller) {
    int job = open("/dev/hlio/tcpip.0");
    int pml = open("/dev/hlio/pmlRequest.0");
    ASSERT_GT(job, 0);
    ASSERT_GT(pml, 0);
    ZBUF_ID big = zbufCreate();
    std::string bytes = randomBytes(chan::kDatagramMax + 1, 30);
    ASSERT_EQ(zbufInsertCopy(big, bytes.data(), int(bytes.size())), int(bytes.size()));
    ZBUF_ID stale = zbufCreate();
    zbufDelete(stale);
    // Before the select the handle is not started.
    EXPECT_EQ(writeZbuf(job, big, 10), -1);
    EXPECT_EQ(errno, hlioerr::kIoctlNotActive);
    ASSERT_TRUE(ready(job, true));
    ASSERT_TRUE(ready(pml, true));
    const struct {
        const char* name;
        int fd;
        ZBUF_ID zbuf;
        int length;
        bool null;
        int error;
    } rows[] = {
        {"no argument", job, big, 10, true, hlioerr::kZbufWriteNoArg},
        {"a buffer that is gone", job, stale, 10, false, hlioerr::kZbufWriteNoArg},
        {"a negative length", job, big, -1, false, hlioerr::kZbufWriteNoArg},
        {"longer than the datagram channel takes", pml, big, int(bytes.size()), false, hlioerr::kZbufTooLong},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ZbufWrite w{r.zbuf, r.length};
        errno = 0;
        EXPECT_EQ(vx::ioctl(r.fd, hlioctl::kWriteZbuf, r.null ? 0 : reinterpret_cast<intptr_t>(&w)), -1);
        EXPECT_EQ(errno, r.error);
        EXPECT_EQ(zbufLength(big), int(bytes.size())) << "the caller keeps its buffer";
    }
    zbufDelete(big);
}

class BackChannelZeroCopy : public ZeroCopy {
protected:
    // A handle opened for zero-copy reads with a job of a few bytes written.
    int openWithJob() {
        int fd = open("/dev/hlio/tcpip.0", kHlioZeroCopy);
        EXPECT_GT(fd, 0);
        EXPECT_TRUE(ready(fd, true));
        EXPECT_EQ(vx::write(fd, "job", 3), 3);
        return fd;
    }
    uint32_t jobOf(int fd) { return uint32_t(vx::ioctl(fd, hlioctl::kGetJobId, 0)); }
    // Waits for data, then takes one buffer: its bytes, or the errno of a refusal.
    std::string take(int fd, int* error) {
        *error = 0;
        if (!ready(fd, false)) return "(nothing)";
        int length = 0;
        errno = 0;
        int z = vx::ioctl(fd, hlioctl::kReadZbuf, reinterpret_cast<intptr_t>(&length));
        if (!z) {
            *error = errno;
            EXPECT_EQ(length, -1);
            return "";
        }
        std::string s = zbufBytes(ZBUF_ID(z));
        EXPECT_EQ(length, int(s.size()));
        zbufDelete(ZBUF_ID(z));
        return s;
    }
};

TEST_F(BackChannelZeroCopy, PrinterDataArrivesAsNetworkBuffersAndTheEndAfterIt) {
    int fd = openWithJob();
    int error = 0, length = 0;
    EXPECT_EQ(vx::ioctl(fd, hlioctl::kReadZbuf, 0), 0);
    EXPECT_EQ(errno, hlioerr::kZbufNullArg);
    EXPECT_EQ(vx::ioctl(fd, hlioctl::kReadZbuf, reinterpret_cast<intptr_t>(&length)), 0);
    EXPECT_EQ(errno, hlioerr::kZbufNothing);
    EXPECT_EQ(length, -1);
    // More than one write buffer (1460 bytes) in one packet: the block size cuts it.
    std::string status = "@PJL USTATUS DEVICE\r\nCODE=10001\r\n" + std::string(1500, 's');
    sim_->sendBackChannel(3, jobOf(fd), status, 2);
    std::string got = take(fd, &error);
    got += take(fd, &error);
    EXPECT_EQ(got, status);
    EXPECT_EQ(take(fd, &error), "");
    EXPECT_EQ(error, hlioerr::kPrinterEoj);
    // A copying read on a zero-copy handle is refused.
    char b[8];
    sim_->sendBackChannel(3, jobOf(fd), "late", 0);
    ASSERT_TRUE(ready(fd, false));
    EXPECT_EQ(vx::read(fd, b, sizeof b), -1);
    EXPECT_EQ(errno, hlioerr::kReadZeroCopy);
}

TEST_F(BackChannelZeroCopy, ACoalescingChannelJoinsPacketsUpToItsBlock) {
    int fd = openWithJob();
    ASSERT_EQ(vx::ioctl(fd, 0x1210, 0), 0);
    std::string a(1000, 'a'), b(1000, 'b');
    sim_->sendBackChannel(3, jobOf(fd), a, 0);
    sim_->sendBackChannel(3, jobOf(fd), b, 0);
    int error = 0;
    // The first buffer fills its 1460-byte block from both packets; the write timer brings
    // the rest without waiting for more.
    EXPECT_EQ(take(fd, &error), a + b.substr(0, 460));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(take(fd, &error), b.substr(460));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

class ResetZeroCopy : public ZeroCopy {
    void tune(printer::Profile* p) override {
        p->stream_rate = 128 * 1024;
        p->stream_buffer = 4096;
    }
};

TEST_F(ResetZeroCopy, BuffersQueuedAtAResetGoBack) {
    int fd = open("/dev/hlio/tcpip.0");
    ASSERT_TRUE(ready(fd, true));
    ASSERT_EQ(vx::ioctl(fd, hlioctl::kMaxWrites, 3), 0);
    OwnBlocks own;
    for (int i = 0; i < 3; ++i) {
        ZBUF_ID z = zbufCreate();
        own.append(z, randomBytes(300000, uint32_t(40 + i)));
        put(fd, z);
    }
    ASSERT_TRUE(eventually([&] {
        for (const JobRecord& j : sim_->jobs())
            if (j.bytes > 16 * 1024) return true;
        return false;
    }));
    sim_->resetChannel(3);
    EXPECT_TRUE(eventually([&] { return own.back == 3; })) << own.back << " of 3 blocks given back";
    // A failed handle answers every call with the channel's error.
    EXPECT_TRUE(eventually([&] { return vx::ioctl(fd, hlioctl::kLastError, 0) == -1 && errno == hlioerr::kChannelReset; }));
    ZBUF_ID z = zbufCreate();
    EXPECT_EQ(writeZbuf(fd, z, 0), -1) << "a failed handle takes nothing more";
    EXPECT_EQ(errno, hlioerr::kChannelReset);
    zbufDelete(z);
    close(fd);
    auto jobs = ended(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].end, "reset");
}

}  // namespace
}  // namespace printerlink
