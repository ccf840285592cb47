// The state protocol: commands of the system manager, registrations and acknowledgements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipconfig/ipconfig.h"
#include "ipconfig/manager/tcp_state_protocol.h"

namespace {

using namespace tcpmgr;

// Drives a TcpStateProtocol through commands, registrations and acknowledgements, and checks what
// it does to a FakePort in place of the card. The port supplies the state, address and interface
// values the engine asks for, and records its answers, actions and log texts in order. A command
// that must wait for registered applications is answered when the last of them acknowledges,
// leaves or runs out of time. Time is passed in as a tick argument, so no test has to sleep.
constexpr uint32_t kTimeout = 500;   // ticks
// The low digit is zero because registration() takes the identifier with the operation in it:
// 0x801 registers 0x800, and 0x800 itself makes it leave. acknowledgement() takes the bare
// identifier.
constexpr uint32_t kP9100 = 0x800, kLpd = 0x900, kSnmp = 0xa00;

// Records what the engine does to the card.
class FakePort : public TcpStatePort {
public:
    uint32_t stateValue = 1;
    bool enabled = true;
    uint32_t ifState = 3;
    // In network order: on a little-endian host the bytes in memory are 0a 00 00 32, so 10.0.0.50.
    // A test sets 0 for "no usable address".
    uint32_t addr = 0x3200000a;
    uint32_t pending = 1;
    std::vector<uint32_t> answers;
    // One list for state writes and calls alike, so that tests can check what came last as well as
    // what happened at all.
    std::vector<std::string> actions;
    std::vector<std::string> logs;

    uint32_t state() override { return stateValue; }
    // The new value is stored as well as recorded, so the engine's next state() call sees its own
    // change.
    void setState(uint32_t s) override {
        stateValue = s;
        actions.push_back("state " + std::to_string(s));
    }
    void answer(uint32_t code) override { answers.push_back(code); }
    bool ipv4Enabled() override { return enabled; }
    uint32_t interfaceState() override { return ifState; }
    uint32_t address() override { return addr; }
    bool dhcpInProgress() override { return false; }
    void stopAcquisition(tmSession_t) override { actions.push_back("stop"); }
    void removeAddress(tmSession_t) override { actions.push_back("remove"); }
    void clearAddressInSession() override { actions.push_back("clear"); }
    void setConfiguredBy(uint32_t) override {}
    void switchIPv4(bool on) override { actions.push_back(on ? "ipv4 on" : "ipv4 off"); }
    void startupSequence() override { actions.push_back("startup"); }
    void subscribeInterface() override { actions.push_back("subscribe"); }
    bool autoConfigChange(tmSession_t) override { return false; }
    void applySession(tmSession_t) override { actions.push_back("apply"); }
    uint32_t reconfigPending(tmSession_t) override { return pending; }
    void clearReconfigPending(tmSession_t) override { pending = 0; }
    uint32_t method() override { return TCP_METHOD_MANUAL; }
    void manualDelay() override {}
    void log(const char* text) override { logs.push_back(text); }
};

TcpCommand cmd(uint32_t command, uint32_t parameter, uint32_t flags = 0) {
    TcpCommand c;
    c.command = command;
    c.parameter = parameter;
    c.flags = flags;
    return c;
}

class StateProtocol : public ::testing::Test {
protected:
    FakePort port;
    // Declared after port because members are built in this order and the engine is given a
    // reference to the port.
    TcpStateProtocol engine{port, kTimeout};
};

TEST_F(StateProtocol, CommandRecordIsReadWordByWord) {
    // Four words of four bytes, low byte first: 0x34, 0x12, 0, 0 is session 0x1234.
    const uint8_t record[16] = {10, 0, 0, 0, 2, 0, 0, 0, 0x34, 0x12, 0, 0, 1, 0, 0, 0};
    const TcpCommand c = decodeCommand(record);
    EXPECT_EQ(c.command, 10u);
    EXPECT_EQ(c.parameter, 2u);
    EXPECT_EQ(c.session, 0x1234u);
    EXPECT_EQ(c.flags, 1u);
}

TEST_F(StateProtocol, RegistrationTable) {
    EXPECT_EQ(engine.registration(kP9100 | 1), 0);
    EXPECT_EQ(engine.registration(kP9100 | 1), 0);
    EXPECT_EQ(engine.registeredApps(), 1u) << "the same identifier twice is one application";
    EXPECT_EQ(engine.entry(kP9100)->registrations, 2u);
    EXPECT_EQ(engine.registration(kLpd | 0), 0) << "an unknown identifier leaving is ignored";
    EXPECT_EQ(engine.registration(kP9100 | 7), -1) << "unknown operation";
    EXPECT_EQ(engine.registration(kP9100 | 0), 0);
    EXPECT_EQ(engine.registeredApps(), 0u);
    // One leave balances both registrations. The entry can still be looked up afterwards with its
    // counters, although the application no longer counts as registered.
    EXPECT_EQ(engine.entry(kP9100)->deregistrations, 1u);
    // Eleven slots; the twelfth application is refused and logged.
    for (uint32_t i = 1; i <= kRegistrationSlots - 1; ++i)
        ASSERT_EQ(engine.registration((i << 12) | 1), 0) << i;
    EXPECT_EQ(engine.registration(0xfff00 | 1), -1);
    EXPECT_FALSE(port.logs.empty());
}

struct ImmediateCase {
    const char* name;
    TcpCommand command;
    uint32_t state;
    uint32_t answer;
    // Whether setState() was called at all, whatever value it wrote.
    bool stateTouched;
};

TEST_F(StateProtocol, CommandsAnsweredAtOnce) {
    const ImmediateCase cases[] = {
        {"restart without applications", cmd(kCmdRestart, 3), 0, 31, true},
        {"stop while already unconfigured", cmd(kCmdStop, 0), 0, 11, false},
        {"stop with an unknown parameter", cmd(kCmdStop, 5), 1, 11, false},
        {"stop 2 without flags", cmd(kCmdStop, 2), 1, 11, false},
        {"stop 4 without a session", cmd(kCmdStop, 4), 1, 11, false},
        {"stop without applications", cmd(kCmdStop, 0), 1, 11, true},
        {"restart of parameter 0", cmd(kCmdRestart, 0), 0, 31, false},
        {"restart while configured", cmd(kCmdRestart, 3), 1, 31, false},
        {"apply", cmd(kCmdApply, 1), 0, 21, false},
    };
    for (const ImmediateCase& c : cases) {
        // A new port and engine for each case, so that no action or open wait carries over from
        // the one before.
        FakePort p;
        TcpStateProtocol e(p, kTimeout);
        p.stateValue = c.state;
        e.command(c.command, nullptr, 0);
        ASSERT_EQ(p.answers.size(), 1u) << c.name;
        EXPECT_EQ(p.answers[0], c.answer) << c.name;
        bool touched = false;
        // Tests for the prefix "state"; the action "startup" differs at its fourth letter and does
        // not match.
        for (const std::string& a : p.actions) touched |= a.rfind("state", 0) == 0;
        EXPECT_EQ(touched, c.stateTouched) << c.name;
    }
    FakePort p;
    TcpStateProtocol e(p, kTimeout);
    p.stateValue = 0;
    e.command(cmd(kCmdRestart, 3), nullptr, 0);
    EXPECT_EQ(p.stateValue, 1u) << "a restart with a usable address leaves the state 1";
    p.stateValue = 0;
    e.command(cmd(kCmdStop, 0), nullptr, 0);
    // The single action is the "state 1" of the restart. The test puts the state back to 0 by
    // assignment, which bypasses setState() and records nothing, so the stop has added no entry.
    EXPECT_EQ(p.actions.size(), 1u) << "a stop while unconfigured touches no acquisition";
}

TEST_F(StateProtocol, StopWaitsForEveryRegisteredApplication) {
    engine.registration(kP9100 | 1);
    engine.registration(kLpd | 1);
    engine.command(cmd(kCmdStop, 0), nullptr, 0);
    EXPECT_EQ(port.stateValue, 0u);
    EXPECT_EQ(engine.appAcks(), 2u);
    EXPECT_TRUE(port.answers.empty());
    engine.acknowledgement(kSnmp);
    EXPECT_EQ(engine.appAcks(), 2u) << "an unregistered identifier counts for nothing";
    engine.acknowledgement(kP9100);
    // If this repeat counted, the stop would be answered while kLpd had not yet acknowledged. The
    // count of open acknowledgements runs 2, 2, 1, 1, 0 over the five calls up to the answer.
    engine.acknowledgement(kP9100);
    EXPECT_EQ(engine.appAcks(), 1u) << "a second acknowledgement of one change counts once";
    engine.acknowledgement(kLpd);
    ASSERT_EQ(port.answers.size(), 1u);
    EXPECT_EQ(port.answers[0], 11u);
    engine.acknowledgement(kLpd);
    EXPECT_EQ(port.answers.size(), 1u) << "acknowledgements outside a wait are ignored";
}

TEST_F(StateProtocol, SilentApplicationDoesNotStallReconfiguration) {
    engine.registration(kP9100 | 1);
    engine.registration(kLpd | 1);
    engine.command(cmd(kCmdStop, 0), nullptr, 100);
    engine.acknowledgement(kP9100);
    // The deadline runs from the command, not from the last acknowledgement: 100 + 500 = 600. At
    // tick 599 nothing happens, at 600 the stop is answered, and after that -1 means that no wait
    // is open.
    EXPECT_EQ(engine.ticksToDeadline(100), int64_t(kTimeout));
    engine.expire(100 + kTimeout - 1);
    EXPECT_TRUE(port.answers.empty()) << "the wait is bounded, not cut short";
    engine.expire(100 + kTimeout);
    ASSERT_EQ(port.answers.size(), 1u);
    EXPECT_EQ(port.answers[0], 11u);
    EXPECT_EQ(engine.ticksToDeadline(100 + kTimeout), -1);
    bool named = false;
    for (const std::string& l : port.logs) named |= l.find("0x900") != std::string::npos;
    EXPECT_TRUE(named) << "the silent application is logged";
    // The next reconfiguration runs normally.
    port.stateValue = 0;
    engine.command(cmd(kCmdRestart, 4), nullptr, 1000);
    engine.acknowledgement(kP9100);
    engine.acknowledgement(kLpd);
    ASSERT_EQ(port.answers.size(), 2u);
    EXPECT_EQ(port.answers[1], 31u);
}

TEST_F(StateProtocol, LeavingApplicationIsNotAwaited) {
    engine.registration(kP9100 | 1);
    engine.registration(kLpd | 1);
    engine.command(cmd(kCmdStop, 1), nullptr, 0);
    engine.acknowledgement(kP9100);
    // expire() is not called here, so the answer has to come from the registration call itself
    // once nobody is left to wait for.
    engine.registration(kLpd | 0);
    ASSERT_EQ(port.answers.size(), 1u);
    EXPECT_EQ(port.answers[0], 11u);
}

struct ReasonCase {
    const char* name;
    TcpCommand stop;
    bool enabledAfter;
    uint32_t answer;
    bool switchedOff;
};

TEST_F(StateProtocol, LastAcknowledgementAnswersByReason) {
    const ReasonCase cases[] = {
        {"shutdown", cmd(kCmdStop, 0), true, 11, false},
        {"protocol change", cmd(kCmdStop, 1), true, 11, false},
        {"IPv4 switched off", cmd(kCmdStop, 2, 0x1), false, 11, true},
        {"link stop with IPv4 on", cmd(kCmdStop, 2, 0x4), true, 11, false},
    };
    for (const ReasonCase& c : cases) {
        FakePort p;
        TcpStateProtocol e(p, kTimeout);
        e.registration(kP9100 | 1);
        e.command(c.stop, nullptr, 0);
        // Changed between the command and the acknowledgement, so the engine can see the new value
        // only when it ends the wait.
        p.enabled = c.enabledAfter;
        e.acknowledgement(kP9100);
        ASSERT_EQ(p.answers.size(), 1u) << c.name;
        EXPECT_EQ(p.answers[0], c.answer) << c.name;
        bool off = false;
        for (const std::string& a : p.actions) off |= a == "ipv4 off";
        EXPECT_EQ(off, c.switchedOff) << c.name;
    }
}

TEST_F(StateProtocol, RestartWithoutUsableAddressStartsAcquisition) {
    port.stateValue = 0;
    port.addr = 0;
    engine.registration(kP9100 | 1);
    engine.command(cmd(kCmdRestart, 3), nullptr, 0);
    // The application is registered but has acknowledged nothing: while the state stays 0 the
    // restart is answered without waiting for it.
    ASSERT_EQ(port.answers.size(), 1u);
    EXPECT_EQ(port.answers[0], 31u);
    EXPECT_EQ(port.stateValue, 0u);
    EXPECT_EQ(port.actions.back(), "startup");
}

TEST_F(StateProtocol, RestartWithoutLinkWaitsForTheLinkBeforeStartingAgain) {
    port.stateValue = 0;
    port.ifState = 5;
    engine.registration(kP9100 | 1);
    engine.command(cmd(kCmdRestart, 4), nullptr, 0);
    ASSERT_EQ(port.answers.size(), 1u);
    EXPECT_EQ(port.answers[0], 31u);
    EXPECT_EQ(port.stateValue, 0u);
    ASSERT_FALSE(port.actions.empty());
    EXPECT_EQ(port.actions.back(), "subscribe");
    // The check of the last action alone would miss a startup made before the subscription.
    for (const std::string& a : port.actions) EXPECT_NE(a, "startup");
}

}  // namespace
