// One pass of the dispatcher: self-destroying handlers, handlers removed or stopped by others,
// handlers that do not wait, time-outs and a failed wait.
#include <string>
#include <vector>

#include "platform/ezj/ezj.h"
#include "services/reactor/test/reactor_fixture.h"
#include "stack/select/select.h"

namespace reactortest {

// Polls with a zero time-out. Only one descriptor is in the set, so 1 means ready, while a
// time-out or an error gives false.
bool readable(int fd) {
    vx::fd_set r;
    vx::fdZero(&r);
    vx::fdSet(fd, &r);
    vx::timeval zero{};
    return vx::select(fd + 1, &r, nullptr, nullptr, &zero) == 1;
}

namespace {

// Shared by all probes: a handled event adds the name, a destruction adds "~" and the name.
std::vector<std::string> g_trace;

// A handler over a signal descriptor that records its calls and does what it is told when
// called.
class Probe : public EventHandler {
public:
    // consume has no case of its own, since handleEvent reads the signal whatever the action.
    enum Action { nothing, destroySelf, removeOther, stopOther, consume };

    Probe(const char* name, InitiationDispatcher& d, Action action = consume)
        : name_(name), d_(d), action_(action), fd_(vx::open("/dev/fdsignal", 0, 0)) {
        // Registering in the constructor makes the order of construction the order of
        // registration. The expected traces rely on a coming before b.
        d_.registerHandler(this, READ_EVENT);
    }
    ~Probe() override {
        g_trace.push_back(std::string("~") + name_);
        close();
    }
    int handleEvent(eEventType) override {
        g_trace.push_back(name_);
        char b;
        // Reading takes the pending signal; otherwise the descriptor would stay readable and the
        // probe would be called again in the next pass.
        vx::read(fd_, &b, 1);
        switch (action_) {
            // Only marks the probe; the dispatcher deletes it after this call returns, so such a
            // probe has to be made with new.
            case destroySelf: setSignature(SIG_DESTROY); break;
            case removeOther:
                if (other) d_.removeHandler(other, READ_EVENT);
                break;
            case stopOther:
                if (other) other->setSignature(SIG_DESTROY);
                break;
            default: break;
        }
        return 0;
    }
    Handle getHandle() override { return {fd_}; }
    int32_t wait(eEventType) override { return waitAnswer; }
    int close() override {
        // Unregistering comes before closing, so no later pass selects a closed number. When the
        // dispatcher has already dropped the probe, the -1 is ignored.
        d_.removeHandler(this, READ_EVENT);
        // After loseDescriptor the number is already closed and may belong to another descriptor,
        // so it is not closed again.
        if (fd_ >= 0 && !lost_) vx::close(fd_);
        fd_ = -1;
        return 0;
    }
    // Closes the descriptor behind the handler's back; it still names the old number.
    void loseDescriptor() {
        vx::close(fd_);
        lost_ = true;
    }
    void signal() { sendFdSignal(fd_); }

    Probe* other = nullptr;
    int32_t waitAnswer = kReactorWaitForever;

private:
    const char* name_;
    InitiationDispatcher& d_;
    Action action_;
    int fd_;
    bool lost_ = false;
};

using Trace = std::vector<std::string>;

class Dispatcher : public ReactorTest {
protected:
    void SetUp() override { g_trace.clear(); }
};

TEST_F(Dispatcher, SelfDestroyingHandlerGoesInTheSamePass) {
    InitiationDispatcher d;
    auto* a = new Probe("a", d, Probe::destroySelf);
    auto* b = new Probe("b", d);
    a->signal();
    b->signal();
    ASSERT_EQ(d.handleEvents(), 0);
    // "~a" before "b" shows that a is deleted right after its own callback, not at the end of the
    // pass.
    EXPECT_EQ(g_trace, (Trace{"a", "~a", "b"}));
    EXPECT_EQ(d.registrations(), 1);
    b->signal();
    ASSERT_EQ(d.handleEvents(), 0);
    EXPECT_EQ(g_trace, (Trace{"a", "~a", "b", "b"}));
    // The probe's destructor calls into d, so b must be deleted while d still exists.
    delete b;
}

TEST_F(Dispatcher, HandlerRemovedByAnotherIsNotCalled) {
    InitiationDispatcher d;
    // Declared after d, the probes are destroyed before it, as their destructors need.
    Probe a("a", d, Probe::removeOther);
    Probe b("b", d);
    a.other = &b;
    a.signal();
    b.signal();
    ASSERT_EQ(d.handleEvents(), 0);
    EXPECT_EQ(g_trace, (Trace{"a"}));   // b was ready, but removed before its turn
    EXPECT_EQ(d.registrations(), 1);
}

TEST_F(Dispatcher, HandlerMarkedByAnotherIsSkippedThenDestroyed) {
    InitiationDispatcher d;
    auto* a = new Probe("a", d, Probe::stopOther);
    auto* b = new Probe("b", d);
    a->other = b;
    a->signal();
    b->signal();
    ASSERT_EQ(d.handleEvents(), 0);
    // b was already selected when a marked it. It is neither called nor destroyed yet, so there is
    // no "~b".
    EXPECT_EQ(g_trace, (Trace{"a"}));
    // The next pass deletes b before it calls a, whose stopOther action would otherwise write to a
    // freed probe.
    a->other = nullptr;
    a->signal();
    ASSERT_EQ(d.handleEvents(), 0);
    EXPECT_EQ(g_trace, (Trace{"a", "~b", "a"}));
    EXPECT_EQ(d.registrations(), 1);
    delete a;
}

TEST_F(Dispatcher, HandlersThatDoNotWaitAreNotSelected) {
    InitiationDispatcher d;
    Probe a("a", d);
    Probe b("b", d);
    // b is left out of the select, so its signal is not read and remains for the second pass.
    b.waitAnswer = kReactorNoWait;
    a.signal();
    b.signal();
    ASSERT_EQ(d.handleEvents(), 0);
    EXPECT_EQ(g_trace, (Trace{"a"}));
    b.waitAnswer = kReactorWaitForever;
    ASSERT_EQ(d.handleEvents(), 0);   // b's signal is still pending
    EXPECT_EQ(g_trace, (Trace{"a", "b"}));
}

TEST_F(Dispatcher, ShortestTimeOutEndsAnIdlePass) {
    InitiationDispatcher d;
    Probe a("a", d);
    Probe b("b", d);
    a.waitAnswer = 200;
    b.waitAnswer = 5;
    uint32_t before = tickGet();
    ASSERT_EQ(d.handleEvents(), 0);
    uint32_t waited = tickGet() - before;
    // The 5 ticks of b must win over the 200 of a. The lower bound of 4 allows for one tick of
    // rounding, and 100 lies well below the longer time-out.
    EXPECT_GE(waited, 4u);
    EXPECT_LT(waited, 100u);
    EXPECT_TRUE(g_trace.empty());
}

TEST_F(Dispatcher, FailedWaitDispatchesNothing) {
    InitiationDispatcher d;
    Probe a("a", d);
    Probe broken("broken", d);
    // a has a signal pending, yet the failed select must keep it from being called; the signal
    // survives for the pass after the repair.
    a.signal();
    // A descriptor that is no longer open makes the select fail.
    broken.loseDescriptor();
    EXPECT_EQ(d.handleEvents(), -1);
    EXPECT_TRUE(g_trace.empty());
    // Taking out the broken probe removes the closed number from the next select, which then
    // succeeds.
    d.removeHandler(&broken, READ_EVENT);
    EXPECT_EQ(d.handleEvents(), 0);
    EXPECT_EQ(g_trace, (Trace{"a"}));
}

TEST_F(Dispatcher, RegistrationsAreKeptOnce) {
    InitiationDispatcher d;
    Probe a("a", d);
    EXPECT_EQ(d.registerHandler(&a, READ_EVENT), 0);
    EXPECT_EQ(d.registrations(), 1);
    EXPECT_EQ(d.registerHandler(nullptr, READ_EVENT), -1);
    // Handler and type are matched together, so the READ_EVENT registration is not found under
    // WRITE_EVENT.
    EXPECT_EQ(d.removeHandler(&a, WRITE_EVENT), -1);
    EXPECT_EQ(d.removeHandler(&a, READ_EVENT), 0);
    EXPECT_EQ(d.registrations(), 0);
}

}  // namespace
}  // namespace reactortest
