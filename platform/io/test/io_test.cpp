// The I/O system: name resolution, descriptors, the classic interface and the helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/io/io.h"
#include "platform/io/test/test_device.h"
#include "tests/support/test_host.h"

namespace {

using iotest::TestDevice;

// Drives the public I/O calls against a TestDevice, a small classic driver and a generic device,
// and checks results, errno and the open count. The tests start by booting the shared host and
// initialising the I/O system. Because the device and descriptor tables are shared by the whole
// process, tests use device names of their own and compare iosOpenCount with a value taken earlier
// rather than with a fixed number.
void boot() {
    testsupport::TestHost::get();
    vxwInit();
}

// One path resolution: the devices to add, the path to open, and which device must get it with
// what remainder.
struct PrefixCase {
    const char* name;
    std::vector<const char*> devices;   // in the order added
    const char* path;
    int expected;                       // index into devices, -1 for no device
    const char* rest;
};

class IosPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(IosPrefix, OpenReachesTheLastAddedMatchingDevice) {
    boot();
    const PrefixCase& c = GetParam();
    std::vector<std::unique_ptr<TestDevice>> devs;
    // Constructing a TestDevice is enough to add it, so the vector's order is the order of adding.
    for (const char* n : c.devices) devs.push_back(std::make_unique<TestDevice>(n));
    int fd = vx::open(c.path, 0, 0);
    if (c.expected < 0) {
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, 2);
        // Leaves before expected is used as an index, which -1 cannot be.
        return;
    }
    ASSERT_GE(fd, 0);
    // Exactly the expected device may hold a context; a second one would mean that the open
    // reached two devices.
    for (size_t i = 0; i < devs.size(); ++i)
        EXPECT_EQ(devs[i]->contexts.size(), i == size_t(c.expected) ? 1u : 0u) << devs[i]->name();
    EXPECT_EQ(devs[size_t(c.expected)]->lastRest, c.rest);
    const char* rest = nullptr;
    // iosDevFind must resolve the path just as open did, to the same device and the same
    // remainder.
    EXPECT_EQ(iosDevFind(c.path, &rest), devs[size_t(c.expected)]->header());
    EXPECT_STREQ(rest, c.rest);
    EXPECT_EQ(vx::close(fd), 0);
}

// In ShorterAddedLast, "/tdev/hlio" is tried first because it is newer, and it wins with "/x.0"
// left although "/tdev/hlio/x" matches more of the path. LongerAddedLast turns the order round and
// leaves ".0".
INSTANTIATE_TEST_SUITE_P(
    Cases, IosPrefix,
    ::testing::Values(
        PrefixCase{"ShorterAddedLast", {"/tdev/hlio/x", "/tdev/hlio"}, "/tdev/hlio/x.0", 1, "/x.0"},
        PrefixCase{"LongerAddedLast", {"/tdev/hlio", "/tdev/hlio/x"}, "/tdev/hlio/x.0", 1, ".0"},
        PrefixCase{"ExactName", {"/tpipe/inform"}, "/tpipe/inform", 0, ""},
        PrefixCase{"OnlyWholeNamesMatch", {"/tdev/hliox"}, "/tdev/hlio/a", -1, ""},
        PrefixCase{"NoDevice", {}, "/nothing/here", -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ios, DeletedDeviceIsNoLongerFound) {
    boot();
    auto* dev = new TestDevice("/tgone");
    DEV_HDR* h = iosDevFind("/tgone/x", nullptr);
    // Shows that the device was found before the delete; without this the null result afterwards
    // would prove nothing.
    ASSERT_NE(h, nullptr);
    iosDevDelete(h);
    EXPECT_EQ(iosDevFind("/tgone/x", nullptr), nullptr);
    EXPECT_EQ(vx::open("/tgone", 0, 0), -1);
    (void)dev;
}

TEST(Ios, DescriptorIsAnEventfdAndFreedOnClose) {
    boot();
    TestDevice dev("/tfd");
    int before = iosOpenCount();
    int fd = vx::open("/tfd", 0, 0);
    // Numbers 0, 1 and 2 belong to the standard streams, so a device must come out above them.
    ASSERT_GE(fd, 3);
    EXPECT_EQ(iosOpenCount(), before + 1);
    EXPECT_EQ(vx::iosFdKind(fd), vx::FdKind::Device);
    EXPECT_EQ(VxwDriver::mapFd(fd), dev.contexts.at(0));
    EXPECT_EQ(vx::close(fd), 0);
    EXPECT_EQ(iosOpenCount(), before);
    // After the close, both the kind and the context mapping must be gone for the same number.
    EXPECT_EQ(vx::iosFdKind(fd), vx::FdKind::None);
    EXPECT_EQ(VxwDriver::mapFd(fd), nullptr);
}

// The number is reserved before the driver is asked, so a refused open has to undo the
// reservation. An unchanged count shows that it did.
TEST(Ios, FailedOpenGivesTheDescriptorBack) {
    boot();
    TestDevice dev("/tfail");
    dev.failOpen = true;
    int before = iosOpenCount();
    EXPECT_EQ(vx::open("/tfail", 0, 0), -1);
    EXPECT_EQ(iosOpenCount(), before);
}

TEST(Ios, CallsOnUnopenedDescriptorsGiveBadDescriptor) {
    boot();
    char b[4];
    struct Call {
        const char* name;
        int (*call)(int, char*);
    };
    const Call calls[] = {
        {"read", [](int fd, char* p) { return vx::read(fd, p, 4); }},
        {"write", [](int fd, char* p) { return vx::write(fd, p, 4); }},
        {"ioctl", [](int fd, char*) { return vx::ioctl(fd, FIONREAD, 0); }},
        {"close", [](int fd, char*) { return vx::close(fd); }},
    };
    for (const Call& c : calls) {
        // Covers a negative number, numbers that were not opened, and one so large that indexing a
        // table with it unchecked would run far outside.
        for (int fd : {-1, 1000, 1999, 5000, 1 << 30}) {
            // Cleared each time, so that a 9 left by the previous call cannot pass for this one's.
            errno = 0;
            EXPECT_EQ(c.call(fd, b), -1) << c.name << " " << fd;
            EXPECT_EQ(errno, 9) << c.name << " " << fd;
        }
    }
    EXPECT_EQ(iosFdValue(4000), -1);
    EXPECT_EQ(errno, 9);
}

TEST(Ios, TheOpenPastTheTableIsRefused) {
    boot();
    TestDevice dev("/tmany");
    testsupport::TestHost::get().console();
    std::vector<int> fds;
    // Fills up from whatever is open already, so the test does not depend on how many descriptors
    // the host holds.
    while (iosOpenCount() < IOS_MAX_OPEN) {
        int fd = vx::open("/tmany", 0, 0);
        ASSERT_GE(fd, 0) << "open " << fds.size();
        fds.push_back(fd);
    }
    EXPECT_EQ(vx::open("/tmany", 0, 0), -1);
    EXPECT_NE(testsupport::TestHost::get().console().find("vxwIfaceOpen: out of free Contexts!\n"),
              std::string::npos);
    for (int fd : fds) vx::close(fd);
    // The table must be usable again once the descriptors are closed.
    int fd = vx::open("/tmany", 0, 0);
    EXPECT_GE(fd, 0);
    vx::close(fd);
}

TEST(Ios, LseekByWhence) {
    boot();
    TestDevice dev("/tseek");
    int fd = vx::open("/tseek", 0, 0);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* name;
        long offset;
        int whence;
        long expected;
    };
    // The cases build on each other, so their order matters. The position goes to 30, stays at 30,
    // then moves to 35; there 65 of the 100 bytes are available, so the end is 35 + 65 = 100 and
    // -10 gives 90.
    const Case cases[] = {
        {"SetTo30", 30, 0, 30},
        {"CurrentPlusZeroIsWhere", 0, 1, 30},
        {"CurrentPlusFive", 5, 1, 35},
        {"EndIsWherePlusAvailable", -10, 2, 90},
        {"BadWhence", 0, 7, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(vx::lseek(fd, c.offset, c.whence), c.expected) << c.name;
    vx::close(fd);
}

// With a limit of 3, the first vector writes 3 of its 5 bytes and the second must not be tried:
// dev.written would otherwise be 5. With the limit at 100, both go out whole, 5 + 2 = 7.
TEST(Ios, WritevStopsAtAShortWrite) {
    boot();
    TestDevice dev("/twritev");
    dev.writeLimit = 3;
    int fd = vx::open("/twritev", 0, 0);
    char a[] = "abcde", b[] = "xy";
    vx::iovec v[] = {{a, 5}, {b, 2}};
    EXPECT_EQ(vx::writev(fd, v, 2), 3);
    EXPECT_EQ(dev.written, 3);
    dev.writeLimit = 100;
    EXPECT_EQ(vx::writev(fd, v, 2), 7);
    vx::close(fd);
}

TEST(Ios, CreatOnADeviceWithoutCreateFails) {
    boot();
    TestDevice dev("/tnocreat");
    int before = iosOpenCount();
    EXPECT_EQ(vx::creat("/tnocreat/f", 0), -1);
    EXPECT_EQ(errno, 35);
    // The failed creat must not keep a descriptor reserved.
    EXPECT_EQ(iosOpenCount(), before);
    EXPECT_EQ(vx::remove("/tnocreat/f"), -1);
}

// A classic driver: one device holding one counter.
struct ClassicDev {
    // Must stay the first member: cOpen casts the DEV_HDR pointer it gets to a ClassicDev pointer.
    DEV_HDR hdr;
    int opens = 0;
    int value = 0;
};
ClassicDev g_classic;
// Gets the path without the device name and accepts only "/c". The returned pointer is the value
// that the other routines receive; -1 refuses the open.
intptr_t cOpen(DEV_HDR* h, const char* name, int, int) {
    if (strcmp(name, "/c") != 0) return -1;
    auto* d = reinterpret_cast<ClassicDev*>(h);
    ++d->opens;
    return reinterpret_cast<intptr_t>(d);
}
// The comma expression lowers the count and then returns 0 for success.
int cClose(intptr_t v) { return --reinterpret_cast<ClassicDev*>(v)->opens, 0; }
// Gives the counter as decimal text: 42 in an 8-byte buffer returns 2, without the terminator.
int cRead(intptr_t v, char* b, int n) {
    snprintf(b, size_t(n), "%d", reinterpret_cast<ClassicDev*>(v)->value);
    return int(strlen(b));
}
int cWrite(intptr_t v, const char* b, int n) {
    // The bytes come with a length and no terminator, so they are copied into a string before atoi
    // reads them.
    reinterpret_cast<ClassicDev*>(v)->value = atoi(std::string(b, size_t(n)).c_str());
    return n;
}
// FIONREAD hands out the counter itself, not a number of bytes; other commands fail with errno 35.
int cIoctl(intptr_t v, int cmd, intptr_t arg) {
    if (cmd != FIONREAD) { errno = 35; return -1; }
    *reinterpret_cast<int*>(arg) = reinterpret_cast<ClassicDev*>(v)->value;
    return 0;
}

TEST(Ios, ClassicDriverIsReachedThroughItsWrapper) {
    boot();
    int drv = iosDrvInstall(nullptr, nullptr, cOpen, cClose, cRead, cWrite, cIoctl);
    // Number 1 is the class driver, so a classic driver has to get a higher one.
    ASSERT_GT(drv, 1);
    ASSERT_EQ(iosDevAdd(&g_classic.hdr, "/tclassic", drv), 0);
    const char* rest = nullptr;
    // The caller must get back the very header it passed to iosDevAdd, not one belonging to the
    // wrapper.
    EXPECT_EQ(iosDevFind("/tclassic/c", &rest), &g_classic.hdr);
    EXPECT_EQ(g_classic.hdr.drvNum, drv);
    // cOpen turns "/d" down, and its -1 must come out as a failed open.
    EXPECT_EQ(vx::open("/tclassic/d", 0, 0), -1);
    int fd = vx::open("/tclassic/c", 2, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(g_classic.opens, 1);
    // The value cOpen returned is what iosFdValue reports for the descriptor.
    EXPECT_EQ(iosFdValue(fd), reinterpret_cast<intptr_t>(&g_classic));
    EXPECT_EQ(vx::write(fd, "42", 2), 2);
    char b[8] = {};
    EXPECT_EQ(vx::read(fd, b, sizeof b), 2);
    EXPECT_STREQ(b, "42");
    int n = 0;
    EXPECT_EQ(vx::ioctl(fd, FIONREAD, reinterpret_cast<intptr_t>(&n)), 0);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(vx::creat("/tclassic/c", 0), -1);   // the driver has no create
    EXPECT_EQ(vx::close(fd), 0);
    EXPECT_EQ(g_classic.opens, 0);
    iosDevDelete(&g_classic.hdr);
    EXPECT_EQ(iosDevFind("/tclassic/c", nullptr), nullptr);
}

TEST(Ios, GenericDeviceCallsItsRoutines) {
    boot();
    // Static, so that the lambda below can use it without a capture; a lambda with a capture does
    // not convert to a function pointer.
    static std::string out;
    ASSERT_EQ(GenericIfaceDeviceInit(
                  "/tdev/tstdout", nullptr,
                  [](const char* b, int n) { return out.append(b, size_t(n)), n; }, nullptr),
              0);
    int fd = vx::open("/tdev/tstdout", 1, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vx::write(fd, "hello", 5), 5);
    EXPECT_EQ(out, "hello");
    char b[2];
    // The device was given no read routine, which must show as an error with errno 35 and not as a
    // call through null.
    EXPECT_EQ(vx::read(fd, b, 2), -1);
    EXPECT_EQ(errno, 35);
    vx::close(fd);
}

}  // namespace
