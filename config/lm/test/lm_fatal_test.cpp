// The fatal path as users see it: the failing task stops, the dump reaches the console, the
// diagnostic page goes to the printer link as the error behaviour says, and the crash datagram
// leaves with TTL 1 for 224.0.1.60 port 6666. The test program moves into a network namespace
// of its own before anything starts, so the datagram never leaves it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "config/lm/test/lm_fixture.h"

// This program's allocator: malloc behind a lock per thread, as an arena's lock is; a thread
// that enters it again while inside waits for ever, and a task can be made to fault inside it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAllocatorHooked = false;
thread_local bool t_faultInAllocator = false;
#else
constexpr bool kAllocatorHooked = true;
thread_local bool t_faultInAllocator = false;
thread_local bool t_inAllocator = false;
#endif
static volatile int* volatile g_nowhere = nullptr;

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void* __libc_malloc(size_t size);
extern "C" void* malloc(size_t size) {
    if (t_inAllocator)
        for (;;) pause();
    t_inAllocator = true;
    if (t_faultInAllocator) {
        t_faultInAllocator = false;
        *g_nowhere = 1;
    }
    void* p = __libc_malloc(size);
    t_inAllocator = false;
    return p;
}
#endif

namespace {

// Before main, while the program has one thread: every task inherits the namespace.
const bool g_inNamespace = [] {
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
    return system("ip link set lo up && ip route add 224.0.0.0/4 dev lo") == 0;
}();

struct Capture {
    std::mutex mutex;
    std::string page;
    int pages = 0;
    uint32_t location = 0;
    int mode = 0;
    std::atomic<int> handled{0};
};
// Left alive at exit: "tSirfu" may still be working through a queued message then.
Capture& g_capture = *new Capture;

const LmPrinterLink kLink = {
    [](const char* page, size_t length) {
        std::lock_guard<std::mutex> lock(g_capture.mutex);
        g_capture.page.assign(page, length);
        ++g_capture.pages;
        return 0;
    },
    [](uint32_t location, int mode) {
        {
            std::lock_guard<std::mutex> lock(g_capture.mutex);
            g_capture.location = location;
            g_capture.mode = mode;
        }
        ++g_capture.handled;
    },
    nullptr,
};

class Receiver {
public:
    Receiver() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(LM_CRASH_PORT);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ip_mreq m{};
        m.imr_multiaddr.s_addr = inet_addr(LM_CRASH_GROUP);
        m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        joined_ = setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }
    ~Receiver() { close(fd_); }
    bool joined() const { return joined_; }
    // One datagram and its TTL, or false after the time-out.
    bool receive(std::string* data, int* ttl, int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        char buf[2048], control[128];
        iovec io{buf, sizeof buf};
        msghdr h{};
        h.msg_iov = &io;
        h.msg_iovlen = 1;
        h.msg_control = control;
        h.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd_, &h, 0);
        if (n < 0) return false;
        data->assign(buf, size_t(n));
        *ttl = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                memcpy(ttl, CMSG_DATA(c), sizeof *ttl);
        return true;
    }

private:
    int fd_ = -1;
    bool joined_ = false;
};

class LmFatal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_inNamespace) GTEST_SKIP() << "needs root to make a network namespace";
        lmtest::boot();
        lmSetPrinterLink(&kLink);
    }

    // Runs one fatal error in a task under the error behaviour and waits for the path's end.
    void fatalIn(uint32_t behavior, std::atomic<bool>* continued) {
        ASSERT_GE(dmSetUint32(uint32_t(cKeyLmErrorBehavior), behavior, 0), 0);
        int before = g_capture.handled;
        tid_ = lmtest::spawn("tFailing", [continued] {
            lmcLog(LM_FATAL, lmLogCode(0x42, 2, 99), "fail.cpp", 99, 0x42, 0, 0x17,
                   "it broke: %d", 5);
            *continued = true;
        });
        ASSERT_TRUE(lmtest::waitFor([&] { return g_capture.handled > before; }, 10000));
    }
    int tid_ = 0;
};

TEST_F(LmFatal, BehaviourFourSendsTheDatagramButNoPage) {
    Receiver rx;
    ASSERT_TRUE(rx.joined());
    auto& host = testsupport::TestHost::get();
    host.console();
    int pages = g_capture.pages;
    std::atomic<bool> continued{false};
    fatalIn(4, &continued);

    std::string data;
    int ttl = 0;
    ASSERT_TRUE(rx.receive(&data, &ttl, 5000));
    EXPECT_EQ(ttl, 1);
    EXPECT_EQ(data, "\nFATAL ERROR: error=0x42020063 loc=0x4217 (mod=0x42 file=0x2 line=99)\n");
    EXPECT_EQ(g_capture.pages, pages);
    EXPECT_EQ(g_capture.location, 0x4217u);
    EXPECT_EQ(g_capture.mode, 1);
    EXPECT_FALSE(continued);   // the failing task is stopped
    EXPECT_EQ(errnoOfTaskGet(tid_), LM_ERR_FATAL);
    std::string console = host.console();
    EXPECT_NE(console.find("FATAL ERROR: error=0x42020063"), std::string::npos);
    EXPECT_NE(console.find("***** INFORMATION FOR TID 0x"), std::string::npos);
    EXPECT_NE(console.find("---- SORRY, stack trace not available on this platform ----"),
              std::string::npos);
    EXPECT_NE(console.find("Hardware Address: 02005E 102030"), std::string::npos) << console;
    EXPECT_NE(console.find("\n---- TASKS ----\ntTestMain"), std::string::npos);
    EXPECT_NE(console.find("tFailing"), std::string::npos);
    EXPECT_NE(console.find("\n---- ERROR HISTORY ----"), std::string::npos);
}

TEST_F(LmFatal, BehaviourOnePrintsThePageAndAsksForModeTwo) {
    Receiver rx;
    std::atomic<bool> continued{false};
    fatalIn(1, &continued);
    std::string data;
    int ttl = 0;
    EXPECT_TRUE(rx.receive(&data, &ttl, 5000));
    std::lock_guard<std::mutex> lock(g_capture.mutex);
    EXPECT_EQ(g_capture.mode, 2);
    const std::string& page = g_capture.page;
    EXPECT_EQ(page.find("\x1B%-12345X@PJL DEFAULT DIAGNOSTICS=OFF\n"), 0u);
    EXPECT_NE(page.find("@PJL ENTER LANGUAGE=PCL\nZK Tessalink ASCII\n"), std::string::npos);
    EXPECT_NE(page.find("NETWORK CARD DIAGNOSTIC PAGE"), std::string::npos);
    EXPECT_NE(page.find("\n\r\n\rHA: 02005E 102030\n\rFWvers: V.44.00\n\r4217 42020063\n\r"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.substr(page.size() - 18), "\x1B%-12345X@PJL EOJ\n");
}

// A processor exception takes the fatal path however the task faulted: inside the signal
// handler nothing may allocate or lock, since the task may have been inside the allocator.
TEST_F(LmFatal, AProcessorExceptionStopsTheTaskAndTakesTheFatalPath) {
    struct Case {
        const char* name;
        const char* task;
        bool inAllocator;
    };
    for (const Case& c : {Case{"a bad pointer", "tBadPointer", false},
                          Case{"a fault inside the allocator", "tAllocFault", true}}) {
        SCOPED_TRACE(c.name);
        if (c.inAllocator && !kAllocatorHooked) continue;   // the sanitizer owns malloc
        Receiver rx;
        ASSERT_TRUE(rx.joined());
        ASSERT_GE(dmSetUint32(uint32_t(cKeyLmErrorBehavior), 4, 0), 0);
        int before = g_capture.handled;
        int fatals = lmFatalHistoryCount();
        std::atomic<bool> continued{false};
        bool inAllocator = c.inAllocator;
        lmtest::spawn(c.task, [&continued, inAllocator] {
            if (inAllocator) {
                t_faultInAllocator = true;
                free(malloc(64));
            } else {
                *g_nowhere = 1;
            }
            continued = true;
        });
        ASSERT_TRUE(lmtest::waitFor([&] { return g_capture.handled > before; }, 10000))
            << "no fatal report";
        std::string data;
        int ttl = 0;
        ASSERT_TRUE(rx.receive(&data, &ttl, 5000));
        EXPECT_EQ(data.find("\nFATAL ERROR: error=0x400000b loc=0x40b (mod=0x4 file=0x0 line=11)\n"), 0u) << data;
        EXPECT_EQ(g_capture.location, 0x40Bu);
        EXPECT_FALSE(continued);
        char text[2048];
        ASSERT_EQ(lmFatalHistoryCount(), std::min(fatals + 1, int(LM_FATAL_HISTORY)));
        if (fatals >= LM_FATAL_HISTORY) continue;
        ASSERT_GT(lmFatalHistoryText(fatals, text, sizeof text), 0);
        std::string record = text;
        EXPECT_NE(record.find(std::string("(") + c.task + ") caused hardware exception 11\n"),
                  std::string::npos) << record;
        // The record is the faulting task's, though "tSirfu" wrote it.
        EXPECT_NE(record.find(std::string("task=") + c.task + " "), std::string::npos) << record;
        EXPECT_NE(record.find("file=ex11:0"), std::string::npos) << record;
    }
}

TEST_F(LmFatal, TheFatalHistoryKeepsTheFirstSix) {
    int before = lmFatalHistoryCount();
    std::atomic<int> started{0};
    for (int i = before; i < 8; ++i)
        lmtest::spawn("tFatalN", [&started, i] {
            ++started;
            lmcLog(LM_FATAL, lmLogCode(0x43, 1, i), "many.cpp", i, 0x43, 0, 0, "fatal %d", i);
        });
    ASSERT_TRUE(lmtest::waitFor([&] { return started == 8 - before; }));
    ASSERT_TRUE(lmtest::waitFor([&] { return lmFatalHistoryCount() == LM_FATAL_HISTORY; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lmFatalHistoryCount(), LM_FATAL_HISTORY);
    // Let "tSirfu" finish what it queued before the program ends.
    for (int last = -1, n = 0; n < 40 && last != g_capture.handled; ++n) {
        last = g_capture.handled;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    char text[2048];
    ASSERT_GT(lmFatalHistoryText(0, text, sizeof text), 0);
    EXPECT_NE(std::string(text).find(before ? "it broke: 5" : "fatal 0"), std::string::npos);
}

}  // namespace
