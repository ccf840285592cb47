// The channel device against a handler that records its requests: activation by select,
// the queue of waiting handles, open modes, write limits and held ioctls.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "platform/io/io.h"
#include "platform/os/test/os_test_support.h"
#include "printerlink/hlio/hlio.h"
#include "printerlink/printerlink.h"

namespace printerlink {
namespace {

// Answers opens, starts and ioctls at once; keeps writes and reads until told.
class Handler : public Backplane {
public:
    // Returning the request answers it on the spot. A nullptr means the handler keeps it and owes
    // a later handleResponse, which answerWrite, answerRead and giveBack deliver. Keeping writes
    // and reads lets a test choose the moment a request completes.
    Irp* handleIrp(Irp* irp) override {
        log.push_back(irp->kind);
        if (irp->kind == IRP_IOCTL) ioctls.push_back(irp->arg);
        if (irp->kind == IRP_WRITE_BUF) {
            writes.push_back(irp);
            return nullptr;
        }
        if (irp->kind == IRP_READ_BUF) {
            reads.push_back(irp);
            return nullptr;
        }
        if (irp->kind == IRP_START) irp->arg = start_answer;
        // The ioctl's result travels in status: this 1460 is what the kGetWriteSize call returns
        // in IoctlsBeforeActivation.
        if (irp->kind == IRP_IOCTL && irp->arg == 0x2201) irp->status = 1460;
        return irp;
    }
    void dump(int) override {}
    void answerWrite() {
        Irp* w = writes.front();
        writes.pop_front();
        handleResponse(w);
    }
    void answerRead(const std::string& data, uint32_t status = 0) {
        Irp* r = reads.front();
        reads.pop_front();
        // The request gets only a pointer to these bytes, so they stay in buffers for the
        // handler's lifetime. A deque does not move its elements as it grows.
        buffers.emplace_back(data.begin(), data.end());
        r->data = buffers.back().data();
        r->length = uint32_t(data.size());
        r->status = status;
        handleResponse(r);
    }
    // Every request still held goes back unanswered, as a handler that goes must do.
    void giveBack() {
        for (auto* q : {&writes, &reads})
            while (!q->empty()) {
                Irp* r = q->front();
                // The request leaves the queue before it is answered, so it cannot be handed back
                // twice.
                q->pop_front();
                handleResponse(r);
            }
    }
    int count(uint32_t kind) const { return int(std::count(log.begin(), log.end(), kind)); }
    std::vector<uint32_t> log, ioctls;
    std::deque<Irp*> writes, reads;
    std::deque<std::vector<uint8_t>> buffers;
    uint32_t start_answer = 0;
};

// Waits at most 20 ms on one descriptor, so false means not ready within that time. The call is
// also what activates a handle, which is why tests select before their first write.
bool selectFor(int fd, bool write) {
    vx::fd_set set;
    vx::fdZero(&set);
    vx::fdSet(fd, &set);
    vx::timeval t{0, 20000};
    return vx::select(fd + 1, write ? nullptr : &set, write ? &set : nullptr, nullptr, &t) == 1;
}

class HlioDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ostest::boot();
        hlioInit();
        // Taken before the channel is registered, so TearDown can ask for the same figure back
        // whatever was outstanding earlier.
        requests_before = hlio->requestsOut();
        ASSERT_EQ(hlio->registerHandler("tcpip.0", 3, &handler, 0, true), 0);
    }
    void TearDown() override {
        // Handles are closed first, then their channels go, and the requests the handler still
        // holds come back last. Only after that can the request count be compared.
        for (int fd : fds) vx::close(fd);
        hlio->unregisterHandler("tcpip.0", 3);
        for (uint32_t id : extra) hlio->unregisterChannel(id);
        // What the handler gives back frees the handles that waited for it, and every
        // request with them.
        handler.giveBack();
        EXPECT_EQ(hlio->requestsOut(), requests_before);
    }
    int open(const char* name, int flags = O_RDWR_FW) {
        int fd = vx::open(name, flags, 0);
        if (fd >= 0) fds.push_back(fd);
        return fd;
    }
    void close(int fd) {
        vx::close(fd);
        // The descriptor leaves the list so that TearDown does not close it again. It must have
        // come from open() above, because erase needs a valid position.
        fds.erase(std::find(fds.begin(), fds.end(), fd));
    }
    Handler handler;
    std::vector<int> fds;
    std::vector<uint32_t> extra;
    size_t requests_before = 0;
};

TEST_F(HlioDevice, SecondHandleWaitsUntilTheFirstEndsItsJob) {
    int a = open("/dev/hlio/tcpip.0"), b = open("/dev/hlio/tcpip.0");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(vx::write(a, "x", 1), -1);
    EXPECT_EQ(errno, hlioerr::kWriteNotActive);   // not selected yet
    EXPECT_TRUE(selectFor(a, true));
    EXPECT_FALSE(selectFor(b, true));             // queued behind a
    EXPECT_EQ(vx::write(a, "x", 1), 1);
    EXPECT_EQ(vx::write(b, "y", 1), -1);
    EXPECT_EQ(errno, hlioerr::kWriteNotActive);
    // The select on b only queued it: the handler has seen one open, the one for a.
    EXPECT_EQ(handler.count(IRP_OPEN), 1);
    EXPECT_EQ(vx::ioctl(a, hlioctl::kEoj, 0), 0);   // the next handle starts at once
    EXPECT_EQ(handler.count(IRP_OPEN), 2);
    EXPECT_TRUE(selectFor(b, true));
    EXPECT_EQ(vx::write(b, "y", 1), 1);
}

TEST_F(HlioDevice, WritesAreCutAndLimitedToTwoOutstanding) {
    handler.start_answer = 100;   // the start answer sets the channel's write size
    int a = open("/dev/hlio/tcpip.0");
    ASSERT_TRUE(selectFor(a, true));
    std::string big(250, 'z');
    // The write size of 100 cuts the 250 bytes: the call takes the first 100 and reports that, and
    // the rest stays with the caller.
    EXPECT_EQ(vx::write(a, big.data(), int(big.size())), 100);
    EXPECT_EQ(vx::write(a, big.data(), 10), 10);
    // The limit counts writes, not bytes: the 100 bytes and the 10 bytes each hold a slot, so a
    // third write is refused until one is answered.
    EXPECT_EQ(vx::write(a, big.data(), 10), -1);
    EXPECT_EQ(errno, hlioerr::kWriteBusy);
    EXPECT_FALSE(selectFor(a, true));
    handler.answerWrite();
    EXPECT_TRUE(selectFor(a, true));
    EXPECT_EQ(vx::ioctl(a, hlioctl::kFreeWriteSlots, 0), 1);
}

TEST_F(HlioDevice, FailedWriteFailsTheHandle) {
    int a = open("/dev/hlio/tcpip.0");
    ASSERT_TRUE(selectFor(a, true));
    EXPECT_EQ(vx::write(a, "abc", 3), 3);
    // The write has already returned 3 to its caller, so a failure set on the kept request can
    // only show in later calls on the handle.
    handler.writes.front()->status = uint32_t(hlioerr::kChannelReset);
    handler.answerWrite();
    EXPECT_EQ(vx::write(a, "abc", 3), -1);
    EXPECT_EQ(errno, hlioerr::kChannelReset);
    // The error stays with the handle: having failed the write, it fails the end of job with the
    // same code.
    EXPECT_EQ(vx::ioctl(a, hlioctl::kEoj, 0), -1);
    EXPECT_EQ(errno, hlioerr::kChannelReset);
}

TEST_F(HlioDevice, ReadsTakeBlocksPieceByPieceThenTheStatus) {
    int a = open("/dev/hlio/tcpip.0");
    ASSERT_TRUE(selectFor(a, true));
    ASSERT_EQ(handler.reads.size(), 2u);   // the read credit is posted on start
    char b[8];
    EXPECT_EQ(vx::read(a, b, sizeof b), -1);
    EXPECT_EQ(errno, hlioerr::kReadNothing);
    handler.answerRead("0123456789");
    EXPECT_TRUE(selectFor(a, false));
    int ready = 0;
    EXPECT_EQ(vx::ioctl(a, hlioctl::kBytesReady, reinterpret_cast<intptr_t>(&ready)), 0);
    EXPECT_EQ(ready, 10);
    EXPECT_EQ(vx::read(a, b, 4), 4);
    EXPECT_EQ(std::string(b, 4), "0123");
    EXPECT_EQ(vx::read(a, b, sizeof b), 6);
    EXPECT_EQ(std::string(b, 6), "456789");
    // The block went out in pieces of 4 and 6 bytes, yet its buffer is returned once, not once per
    // read.
    EXPECT_EQ(handler.count(IRP_RETURN_BUFFER), 1);
    // An answer without data carries only its status, which the next read reports through errno.
    handler.answerRead("", uint32_t(hlioerr::kPrinterEoj));
    EXPECT_EQ(vx::read(a, b, sizeof b), -1);
    EXPECT_EQ(errno, hlioerr::kPrinterEoj);
}

TEST_F(HlioDevice, IoctlsBeforeActivation) {
    int a = open("/dev/hlio/tcpip.0");
    int w = -1;
    // This ioctl is refused at once on a handle that is not active, whereas the read size below is
    // accepted and kept for later.
    EXPECT_EQ(vx::ioctl(a, hlioctl::kWritable, reinterpret_cast<intptr_t>(&w)), -1);
    EXPECT_EQ(errno, hlioerr::kIoctlNotActive);
    EXPECT_EQ(vx::ioctl(a, hlioctl::kSetReadSize, 3), 0);   // held until the open is answered
    EXPECT_TRUE(handler.ioctls.empty());
    ASSERT_TRUE(selectFor(a, true));
    ASSERT_EQ(handler.ioctls.size(), 1u);
    EXPECT_EQ(handler.ioctls[0], uint32_t(hlioctl::kSetReadSize));
    EXPECT_EQ(vx::ioctl(a, hlioctl::kGetWriteSize, 0), 1460);
    handler.answerRead("abcdef");
    char b[8];
    // The block has 6 bytes and the buffer room for 8, but the read size of 3 set before
    // activation caps the read.
    EXPECT_EQ(vx::read(a, b, sizeof b), 3);   // the read size holds
}

TEST_F(HlioDevice, ExclusiveAndSoleOpens) {
    int a = open("/dev/hlio/tcpip.0");
    ASSERT_GE(a, 0);
    // Handle a is merely open and was never selected, and that is already enough to refuse an
    // exclusive or a sole open.
    EXPECT_EQ(open("/dev/hlio/tcpip.0", O_RDWR_FW | kHlioExclusive), -1);
    EXPECT_EQ(errno, hlioerr::kCannotExclusive);
    EXPECT_EQ(open("/dev/hlio/tcpip.0", O_RDWR_FW | kHlioSole), -1);
    EXPECT_EQ(errno, hlioerr::kSoleRefused);
    close(a);
    int x = open("/dev/hlio/tcpip.0", O_RDWR_FW | kHlioExclusive);
    ASSERT_GE(x, 0);
    // Exclusion works in both directions: while x is held, even an ordinary open fails, and it
    // succeeds again once x is closed.
    EXPECT_EQ(open("/dev/hlio/tcpip.0"), -1);
    EXPECT_EQ(errno, hlioerr::kHeldExclusively);
    close(x);
    EXPECT_GE(open("/dev/hlio/tcpip.0"), 0);
}

TEST_F(HlioDevice, NamesMatchByPrefixAndTheLeastUsedWins) {
    for (uint32_t i = 0; i < 6; ++i) {
        // The six channels share one name and differ only in their id. Each id goes into extra so
        // that TearDown unregisters it.
        ASSERT_EQ(hlio->registerHandler("generic", 0x13000001 + i, &handler, 0, false), 0);
        extra.push_back(0x13000001 + i);
    }
    for (int i = 0; i < 6; ++i) ASSERT_GE(open("/dev/hlio/generic"), 0);
    // Every one of the six got one handle: a seventh open starts a second round.
    for (int fd : std::vector<int>(fds.end() - 6, fds.end())) ASSERT_TRUE(selectFor(fd, true));
    // Two handles on one channel would leave the second waiting and its select false, so six
    // successful selects show that the opens were spread over six channels.
    EXPECT_EQ(handler.count(IRP_OPEN), 6);   // six channels, six first handles
    EXPECT_EQ(open("/dev/hlio/nosuch.0"), -1);
    EXPECT_EQ(errno, hlioerr::kNoChannel);
    // The name is known but the id was never registered with it, so the pair is refused.
    EXPECT_EQ(hlio->unregisterHandler("generic", 0x99), -1);
    EXPECT_EQ(errno, hlioerr::kBadRegistration);
}

TEST_F(HlioDevice, UnregisteredChannelFailsItsHandles) {
    int a = open("/dev/hlio/tcpip.0");
    ASSERT_TRUE(selectFor(a, true));
    handler.answerRead("not taken");
    ASSERT_EQ(hlio->unregisterHandler("tcpip.0", 3), 0);
    // The data nobody read goes, and its buffer back to the handler that lent it.
    EXPECT_EQ(handler.count(IRP_RETURN_BUFFER), 1);
    EXPECT_EQ(vx::write(a, "x", 1), -1);
    EXPECT_EQ(errno, hlioerr::kChannelGone);
    // A handle whose channel is gone counts as readable, so a task waiting in select wakes up and
    // meets the error.
    EXPECT_TRUE(selectFor(a, false));   // the next call reports it
    // The same name and id can be registered again after the removal, which also gives TearDown a
    // channel to unregister.
    ASSERT_EQ(hlio->registerHandler("tcpip.0", 3, &handler, 0, true), 0);
}

}  // namespace
}  // namespace printerlink
