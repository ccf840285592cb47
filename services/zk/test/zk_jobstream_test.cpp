// Job streams over a stand-in channel device: the channel chosen by type and the requests
// each call sends.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/io/io.h"
#include "platform/os/test/os_test_support.h"
#include "services/zk/zk.h"

namespace {

// Checks job streams against a fake channel device at /dev/hlio that records what it is sent.
// Opening a stream turns a type into a channel name, which lands in opened; writes gather in data,
// control calls line up in requests, and reads fail with a chosen errno. Both tests, one for the
// descriptor calls and one for the classic resource calls, share the single device returned by
// channels(), so what one leaves behind is visible to the other.
struct Request {
    int command;
    intptr_t argument;
    bool operator==(const Request&) const = default;
};

class Channels : public VxwDevice {
public:
    Channels() : VxwDevice("/dev/hlio") {}
    VxwDeviceContext* open(const char* rest, int, int) override {
        // The I/O system passes on only what follows the device name, so opening /dev/hlio/menu.0
        // is logged as "/menu.0".
        opened.push_back(rest);
        return new VxwDeviceContext(this);
    }
    int close(VxwDeviceContext* c) override {
        delete c;
        return 0;
    }
    int write(VxwDeviceContext*, const char* b, int n) override {
        data.append(b, size_t(n));
        return n;
    }
    int ioctl(VxwDeviceContext* c, int cmd, intptr_t arg) override {
        // Select bookkeeping goes to the base class and stays out of requests, so the expected
        // lists hold only the stream's own commands.
        if (cmd == FIOSELECT || cmd == FIOUNSELECT) return VxwDevice::ioctl(c, cmd, arg);
        requests.push_back({cmd, arg});
        if (cmd == 0x2203 || cmd == 0x2201) return sizeAnswer;   // a "get" answers in its result
        return 0;
    }
    int read(VxwDeviceContext*, char*, int) override {
        errno = readErrno;
        return -1;
    }
    std::vector<std::string> opened;
    std::vector<Request> requests;
    std::string data;
    // With 0 here the size getters fall back to the size last set, or to 0 if none was set; any
    // other value tried here is returned as it is.
    int sizeAnswer = 0;
    int readErrno = 0;
};

Channels& channels() {
    ostest::boot();
    vxwInit();
    // Built on the first call, after both start-up calls have run; later calls return the same
    // object with its logs intact.
    static Channels c;
    return c;
}

TEST(ZkJobStream, ChannelByTypeAndTheRequestsOfEachCall) {
    // The leading :: is needed because the new variable already hides the function of the same
    // name inside its own initialiser.
    Channels& channels = ::channels();
    // Types 25, 26 and 27 have channels of their own; 0 and the unknown 99 both end up on
    // /tcpip.0.
    struct Case {
        int type;
        const char* channel;
    } cases[] = {{25, "/menu.0"}, {26, "/config.0"}, {27, "/print.0"}, {0, "/tcpip.0"},
                 {99, "/tcpip.0"}};
    for (const Case& c : cases) {
        int fd = -1;
        ASSERT_EQ(zkNgJobStreamOpen(c.type, &fd), 0) << c.type;
        EXPECT_EQ(channels.opened.back(), c.channel) << c.type;
        EXPECT_EQ(zkNgJobStreamClose(fd), 0);
    }

    int fd = -1;
    ASSERT_EQ(zkNgJobStreamOpen(0, &fd), 0);
    EXPECT_EQ(zkNgJobStreamWrite(fd, "%!PS", 4), 4);
    EXPECT_EQ(channels.data, "%!PS");
    // Drops whatever earlier opens and closes may have logged, so the comparison below covers only
    // the calls that follow.
    channels.requests.clear();
    EXPECT_EQ(zkNgJobStreamWriteEOJ(fd, ZK_EOJ_NORMAL), 0);
    EXPECT_EQ(zkNgJobStreamWriteEOJ(fd, ZK_EOJ_ABORT), 0);
    // A mode that is neither normal nor abort is refused before the device sees it, which is why
    // expected has no entry for it.
    EXPECT_EQ(zkNgJobStreamWriteEOJ(fd, 3), -1);
    EXPECT_EQ(errno, ZK_NG_EINVAL);
    EXPECT_EQ(zkNgJobStreamWriteFlush(fd), 0);
    EXPECT_EQ(zkNgJobStreamSetJobType(fd, 1), 0);
    EXPECT_EQ(zkNgJobStreamSetWriteSize(fd, 4096), 0);
    // One entry for each accepted call, in call order: normal end, abort, flush, job type, write
    // size.
    std::vector<Request> expected = {
        {0xA3, 0}, {0xA4, 0}, {0xA2, 4}, {0x1112, 1}, {0x1200, 4096},
    };
    EXPECT_EQ(channels.requests, expected);

    // A channel that answers 0 leaves the size last set.
    int size = -1;
    ASSERT_EQ(zkNgJobStreamGetWriteSize(fd, &size), 0);
    EXPECT_EQ(size, 4096);
    // No read size was ever set on this stream, so there is nothing to fall back on but 0.
    ASSERT_EQ(zkNgJobStreamGetReadSize(fd, &size), 0);
    EXPECT_EQ(size, 0);
    // A nonzero answer from the channel wins over the remembered size.
    channels.sizeAnswer = 1500;
    ASSERT_EQ(zkNgJobStreamGetReadSize(fd, &size), 0);
    EXPECT_EQ(size, 1500);

    EXPECT_EQ(zkNgJobStreamClose(fd), 0);
    // Closed: no longer a job stream.
    EXPECT_EQ(zkNgJobStreamWrite(fd, "x", 1), -1);
    EXPECT_EQ(errno, ZK_NG_EBADF);
    EXPECT_EQ(zkNgJobStreamClose(fd), -1);
}

// The classic flavour: the same channels, its own end-of-job numbering and status codes.
TEST(ZkJobStream, ClassicFlavourMapsModesAndChannelErrors) {
    Channels& channels = ::channels();
    // The shared device may still hold 1500 from the other test, which would replace the 2048 and
    // 0 expected further down.
    channels.sizeAnswer = 0;
    // 0x19 and 0x1a are 25 and 26 and choose the same channels as before, but 27 has no print
    // channel in this flavour and goes to /tcpip.0.
    struct Case {
        int type;
        const char* channel;
    } cases[] = {{0x19, "/menu.0"}, {0x1a, "/config.0"}, {0, "/tcpip.0"}, {27, "/tcpip.0"}};
    for (const Case& c : cases) {
        brantle_resource_t* r = nullptr;
        ASSERT_EQ(zkJobStreamOpen(&r, c.type), ZK_ST_OK) << c.type;
        EXPECT_EQ(channels.opened.back(), c.channel) << c.type;
        // Closing takes the address of the pointer so that it can set the caller's copy to null.
        EXPECT_EQ(zkJobStreamClose(&r), ZK_ST_OK);
        EXPECT_EQ(r, nullptr);
    }
    brantle_resource_t* r = nullptr;
    ASSERT_EQ(zkJobStreamOpen(&r, 0), ZK_ST_OK);
    channels.requests.clear();
    EXPECT_EQ(zkJobStreamWriteEOJ(r, ZK_JS_EOJ_NORMAL), ZK_ST_OK);
    EXPECT_EQ(zkJobStreamWriteEOJ(r, ZK_JS_EOJ_ABORT), ZK_ST_OK);
    EXPECT_EQ(zkJobStreamWriteEOJ(r, 3), ZK_ST_BAD_ARGUMENT);
    EXPECT_EQ(zkJobStreamSetJobType(r, 2), ZK_ST_BAD_ARGUMENT);
    EXPECT_EQ(zkJobStreamSetJobType(r, ZK_JS_JOB_TYPE_CLEAR), ZK_ST_OK);
    EXPECT_EQ(zkJobStreamWriteFlush(r), ZK_ST_OK);
    EXPECT_EQ(zkJobStreamSetWriteSize(r, 2048), ZK_ST_OK);
    // Job type is set before the flush here, so 0x1112 comes ahead of 0xA2. The refused mode 3 and
    // job type 2 leave no entry.
    std::vector<Request> expected = {{0xA3, 0}, {0xA4, 0}, {0x1112, 0}, {0xA2, 4}, {0x1200, 2048}};
    EXPECT_EQ(channels.requests, expected);
    int size = -1;
    EXPECT_EQ(zkJobStreamGetWriteSize(r, &size), ZK_ST_OK);
    EXPECT_EQ(size, 2048);
    EXPECT_EQ(zkJobStreamGetReadSize(r, &size), ZK_ST_OK);
    EXPECT_EQ(size, 0);

    // The fake's read always fails, so the status depends on errno alone: two of these values have
    // a status of their own and the third becomes the general failure.
    struct ReadCase {
        const char* name;
        int channel_errno;
        int status;
    } reads[] = {{"nothing queued", 0x031f0005, ZK_ST_JS_NO_DATA},
                 {"printer ended the job", 0x031faaa1, ZK_ST_JS_PRINTER_EOJ},
                 {"channel reset", 0x031faaa5, ZK_ST_JS_FAILURE}};
    char b[8];
    for (const ReadCase& c : reads) {
        channels.readErrno = c.channel_errno;
        EXPECT_EQ(zkJobStreamRead(r, b, sizeof b), c.status) << c.name;
    }
    EXPECT_EQ(zkJobStreamClose(&r), ZK_ST_OK);
    // The first close set r to null, so the second is refused as an invalid resource.
    EXPECT_EQ(zkJobStreamClose(&r), ZK_ST_INVALID_RESOURCE);
}

}  // namespace
