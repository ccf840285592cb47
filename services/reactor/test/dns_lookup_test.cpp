// Host-name lookups through the reactor against a DNS server the test driver started in the
// test's own network namespace (dns_namespace_test.py). Skipped when run without it.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/os/os.h"
#include "services/reactor/pseudo_devices.h"
#include "services/reactor/test/reactor_fixture.h"
#include "stack/sockets/sockets.h"

namespace reactortest {
namespace {

using namespace std::chrono_literals;

const char* setting(const char* name) { return getenv(name); }

// A descriptor that gives up each wait after a second, so that a pass always ends.
class PatientFd : public FileDescriptor {
public:
    using FileDescriptor::FileDescriptor;
    int32_t wait(eEventType) override { return 100; }
};

class Answer : public CallBack {
public:
    void fd_ready(FileDescriptor* fd) override {
        got = fd->read(&address, sizeof address);
    }
    int got = 0;
    int32_t address = 0;
};

class ReactorDns : public ReactorTest {
protected:
    void SetUp() override {
        if (!setting("REACTOR_DNS_NAME")) GTEST_SKIP() << "needs the namespace driver";
    }
};

TEST_F(ReactorDns, LookupThroughTheReactorReturnsTheServersAddress) {
    InitiationDispatcher d;
    Answer a;
    PatientFd f(&d, &a);
    ASSERT_GE(f.open("/dev/fdnslookup", 0), 0);
    const char* name = setting("REACTOR_DNS_NAME");
    ASSERT_EQ(f.write(name, int(strlen(name))), int(strlen(name)));
    for (int pass = 0; pass < 20 && a.got == 0; ++pass) ASSERT_EQ(d.handleEvents(), 0);
    ASSERT_EQ(a.got, 4);
    EXPECT_EQ(a.address, int32_t(vx::inet_addr(setting("REACTOR_DNS_ADDR"))));
}

TEST_F(ReactorDns, LookupAbandonedWhileTheServerIsSilent) {
    pid_t server = pid_t(atoi(setting("REACTOR_DNS_PID")));
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    int fd = vx::open("/dev/fdnslookup", 0, 0);
    ASSERT_GE(fd, 0);
    const char* name = setting("REACTOR_DNS_NAME");
    ASSERT_EQ(vx::write(fd, name, strlen(name)), int(strlen(name)));
    std::this_thread::sleep_for(200ms);   // the lookup task is waiting for the server
    EXPECT_EQ(reactor::lookupRequestsAlive(), 1);
    EXPECT_NE(taskNameToId("tFdNsLkup"), ERROR);
    EXPECT_EQ(vx::close(fd), 0);
    // The task finishes on the resolver's time-out and frees the request.
    auto until = std::chrono::steady_clock::now() + 30s;
    while ((reactor::lookupRequestsAlive() != 0 || taskNameToId("tFdNsLkup") != ERROR) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
    }
    kill(server, SIGCONT);
    EXPECT_EQ(reactor::lookupRequestsAlive(), 0);
    EXPECT_EQ(taskNameToId("tFdNsLkup"), ERROR);
}

}  // namespace
}  // namespace reactortest
