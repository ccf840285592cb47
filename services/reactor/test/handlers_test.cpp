// FileDescriptor and AcceptHandler on a dispatcher, over signal descriptors and real TCP
// sockets on the loopback interface.
#include <cstring>
#include <string>
#include <vector>

#include "services/reactor/test/reactor_fixture.h"
#include "stack/sockets/sockets.h"

namespace reactortest {
namespace {

// Counts what its handlers hand it.
class Recorder : public CallBack {
public:
    // The pointer is kept, not just a count, so a test can check which descriptor made the call.
    void fd_ready(FileDescriptor* fd) override { ready.push_back(fd); }
    int callback(EventHandler* handler) override {
        connections.push_back(handler);
        return 0;
    }
    std::vector<FileDescriptor*> ready;
    std::vector<EventHandler*> connections;
};

class Handlers : public ReactorTest {};

// Each access mode is tied to the states it starts in and to its dispatcher registrations: one per
// direction waited for, so read-write takes two, and close() must bring the count back to zero.
TEST_F(Handlers, OpenFlagsDecideWhatIsWaitedFor) {
    struct Case {
        const char* name;
        int flags;
        eReadState read;
        eWriteState write;
        int registrations;
    };
    const Case cases[] = {
        {"read-only", 0, READ_WAITING, WRITE_IDLE, 1},
        {"write-only", 1, READ_IDLE, WRITE_WAITING, 1},
        {"read-write", 2, READ_WAITING, WRITE_WAITING, 2},
        {"read-write, non-blocking", 2 | 0x4000, READ_WAITING, WRITE_WAITING, 2},
    };
    for (const Case& c : cases) {
        InitiationDispatcher d;
        FileDescriptor f(&d);
        // Opened with flags 0 in every case, so the directions waited for can come from nothing
        // but the flags given to f.open() below.
        int fd = vx::open("/dev/fdsignal", 0, 0);
        EXPECT_EQ(f.open(Handle{fd}, c.flags), fd) << c.name;
        EXPECT_TRUE(f == FD_OPEN) << c.name;
        EXPECT_TRUE(f == c.read) << c.name;
        EXPECT_TRUE(f == c.write) << c.name;
        EXPECT_EQ(d.registrations(), c.registrations) << c.name;
        EXPECT_EQ(f.close(), 0) << c.name;
        EXPECT_EQ(d.registrations(), 0) << c.name;
        EXPECT_TRUE(f == FD_CLOSED) << c.name;
    }
}

TEST_F(Handlers, ReadinessReachesTheCallbackAndNetworkBufferReadsWaitForIt) {
    InitiationDispatcher d;
    Recorder r;
    FileDescriptor f(&d, &r);
    ASSERT_GE(f.open("/dev/fdsignal", 0), 0);
    ZBuffer z;
    // errno is cleared first, so the value checked after the read was set by that read.
    errno = 0;
    EXPECT_EQ(f.read(z), -1);   // not ready yet
    EXPECT_EQ(errno, REACTOR_ERRNO_NOT_READY);
    EXPECT_TRUE(z.empty());

    sendFdSignal(f.getHandle().fd);
    ASSERT_EQ(d.handleEvents(), 0);
    ASSERT_EQ(r.ready.size(), 1u);
    EXPECT_EQ(r.ready[0], &f);
    EXPECT_TRUE(f == READ_READY);
    // The signal device has no network buffers: the read is tried and fails, and the
    // descriptor waits again.
    EXPECT_EQ(f.read(z), -1);
    EXPECT_TRUE(f == READ_WAITING);
    // Without this, a value left by an earlier read could satisfy the check below.
    errno = 0;
    EXPECT_EQ(f.read(z), -1);
    EXPECT_EQ(errno, REACTOR_ERRNO_NOT_READY);
}

// checkReady() finds the signal without handleEvents() being called. It returns 0 whether or not
// the descriptor is ready, so the answer is taken from the state.
TEST_F(Handlers, CheckReadyPollsItsOwnDescriptor) {
    InitiationDispatcher d;
    FileDescriptor f(&d);
    ASSERT_GE(f.open("/dev/fdsignal", 0), 0);
    EXPECT_EQ(f.checkReady(), 0);
    EXPECT_TRUE(f == READ_WAITING);
    sendFdSignal(f.getHandle().fd);
    EXPECT_EQ(f.checkReady(), 0);
    EXPECT_TRUE(f == READ_READY);
    char b;
    EXPECT_EQ(f.read(&b, 1), 1);
}

TEST_F(Handlers, TakingOverADescriptor) {
    InitiationDispatcher d;
    Recorder r;
    // Only the new owner has a callback, so an entry in r.ready shows that the event went to it.
    FileDescriptor from(&d), to(&d, &r);
    int fd = from.open("/dev/fdsignal", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(d.registrations(), 1);
    to <= from;
    EXPECT_EQ(to.getHandle().fd, fd);
    EXPECT_EQ(from.getHandle().fd, -1);
    EXPECT_TRUE(from == FD_CLOSED);
    EXPECT_TRUE(to == FD_OPEN);
    EXPECT_EQ(d.registrations(), 1);   // the new owner's
    sendFdSignal(fd);
    ASSERT_EQ(d.handleEvents(), 0);
    ASSERT_FALSE(r.ready.empty());
    EXPECT_EQ(r.ready[0], &to);
    from.close();   // closes nothing: the descriptor is the other's now
    // Signalling a closed descriptor gives -1, so 0 here shows that the number is still open.
    EXPECT_EQ(sendFdSignal(fd), 0);
}

TEST_F(Handlers, ReopeningClosesTheDescriptorHeldBefore) {
    InitiationDispatcher d;
    FileDescriptor f(&d);
    int first = f.open("/dev/fdsignal", 0);
    int second = f.open("/dev/fdsignal", 0);
    ASSERT_GE(second, 0);
    // The first descriptor is still open while the second is being opened, so the two numbers must
    // differ.
    EXPECT_NE(first, second);
    EXPECT_EQ(sendFdSignal(first), -1);   // closed when the second was adopted
    // One, not two: the registration of the first descriptor went with it.
    EXPECT_EQ(d.registrations(), 1);
}

// A listener on 127.0.0.1 at a port the stack chooses.
class LoopbackListener : public AcceptHandler {
public:
    using AcceptHandler::AcceptHandler;
    int open() override {
        int fd = vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0);
        // sin_port stays 0, which asks bind to pick a free port; port() reads the choice back
        // after open().
        vx::sockaddr_in a{};
        a.sin_len = sizeof a;
        a.sin_family = vx::AF_INET;
        a.sin_addr.s_addr = vx::inet_addr("127.0.0.1");
        if (fd < 0 || vx::bind(fd, reinterpret_cast<vx::sockaddr*>(&a), sizeof a) < 0 ||
            vx::listen(fd, 4) < 0) {
            // Nothing else knows the descriptor yet, so the failure path has to close it.
            if (fd >= 0) vx::close(fd);
            return -1;
        }
        return listening(fd);
    }
    uint16_t port() {
        vx::sockaddr_in a{};
        int length = sizeof a;
        getsockname(&a, &length);
        return vx::ntohs(a.sin_port);
    }
};

// The listener's backlog lets connect() finish before anyone calls accept(), which is why one
// thread can play both ends. A failed connect is reported as a test failure, but the descriptor is
// returned all the same and the caller closes it.
int connectTo(uint16_t port) {
    int fd = vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0);
    vx::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = vx::AF_INET;
    a.sin_port = vx::htons(port);
    a.sin_addr.s_addr = vx::inet_addr("127.0.0.1");
    EXPECT_EQ(vx::connect(fd, reinterpret_cast<vx::sockaddr*>(&a), sizeof a), 0);
    return fd;
}

TEST_F(Handlers, AcceptOncePerPendingConnection) {
    InitiationDispatcher d;
    Recorder r;
    LoopbackListener l(&d, &r, 3);
    EXPECT_EQ(l.accept().fd, -1);   // not listening yet
    ASSERT_EQ(l.open(), 0);
    EXPECT_TRUE(l == LISTEN_OPEN);
    EXPECT_TRUE(l == ACCEPT_WAITING);
    EXPECT_EQ(l.get_address_family(), int(vx::AF_INET));
    EXPECT_EQ(l.get_bp_port(), 3);
    EXPECT_EQ(l.accept().fd, -1);   // nothing pending
    EXPECT_EQ(l.handleEvent(READ_EVENT), -1);   // only accept events are meant for it

    int client = connectTo(l.port());
    ASSERT_EQ(d.handleEvents(), 0);
    ASSERT_EQ(r.connections.size(), 1u);
    EXPECT_EQ(r.connections[0], &l);
    EXPECT_TRUE(l == ACCEPT_PENDING);
    EXPECT_EQ(l.wait(ACCEPT_EVENT), kReactorNoWait);   // no second call for the same one
    Handle h = l.accept();
    ASSERT_GE(h.fd, 0);
    // With the connection taken, the handler is back to waiting without a limit.
    EXPECT_EQ(l.wait(ACCEPT_EVENT), kReactorWaitForever);
    EXPECT_EQ(vx::send(client, "hi", 2, 0), 2);
    // Zero-filled and two bytes larger than the message, so the received text ends in a null for
    // the string compare.
    char got[4] = {};
    EXPECT_EQ(vx::recv(h.fd, got, sizeof got, 0), 2);
    EXPECT_STREQ(got, "hi");
    vx::close(h.fd);
    vx::close(client);
    EXPECT_EQ(l.close(), 0);
    EXPECT_EQ(d.registrations(), 0);
    EXPECT_EQ(l.get_address_family(), 0);
}

}  // namespace
}  // namespace reactortest
