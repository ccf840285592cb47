// The system manager's request engine: command sequences for every request with managers
// that answer, answer late, answer wrongly and never answer; the queue; registration.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "services/sysmgr/sys_mgr_core.h"

namespace {

using sysmgr::SysMgrCore;

// In ticks of the fake clock, which only the tests move, so time-outs cost no real time.
constexpr uint32_t kTimeout = 300;

enum Behaviour { answers, answersLate, answersWrongly, neverAnswers };

// Records what the engine does, one line per effect.
class FakePort : public sysmgr::SysMgrPort {
public:
    bool writeCommand(uint32_t key, const uint8_t (&c)[SYSMGR_COMMAND_BYTES]) override {
        // The 16 command bytes are four 32-bit words in host order: command, level, session, flag.
        // They are copied out because a byte array need not be aligned for uint32_t.
        uint32_t w[4];
        memcpy(w, c, sizeof w);
        effects.push_back("cmd " + std::to_string(key) + ": " + std::to_string(w[0]) + " " +
                          std::to_string(w[1]) + " " + std::to_string(w[2]) + " " +
                          std::to_string(w[3]));
        lastKey = key;
        lastCommand = w[0];
        // Marks a command that playManagers has not yet dealt with; it clears the mark each round
        // and demands a fresh one for the next.
        pending = true;
        // The effect is recorded before the outcome is known, so a failed write still shows in the
        // list. Only the presence of the key in the map counts, not the bool stored with it.
        return !failWritesTo.count(key);
    }
    void acknowledgeShutdown() override { effects.push_back("ack"); }
    void interfaceRequest(uint32_t value) override {
        effects.push_back("ifreq " + std::to_string(value));
    }
    // Level and flag are taken from the session's digits so that the expected commands can be
    // worked out by hand: session 73 gives level 3 (units) and flag 7 (tens).
    bool reconfigOf(uint32_t session, uint32_t* level, uint32_t* flag) override {
        *level = session % 10;
        *flag = session / 10 % 10;
        return true;
    }
    void saveSession(uint32_t session) override {
        effects.push_back("save " + std::to_string(session));
    }
    void releaseSession(uint32_t session) override {
        effects.push_back("release " + std::to_string(session));
    }
    uint32_t now() override { return clock; }
    void log(const char*) override { ++logs; }

    std::vector<std::string> effects;
    std::map<uint32_t, bool> failWritesTo;
    uint32_t clock = 1000;
    uint32_t lastKey = 0, lastCommand = 0;
    bool pending = false;
    int logs = 0;
};

void answer(SysMgrCore& core, uint32_t code, uint32_t key) {
    // An answer is the code followed by the key of the manager that sends it, 4 bytes each; the
    // engine needs both to match the command it is waiting on.
    uint8_t a[SYSMGR_RESPONSE_BYTES];
    memcpy(a, &code, 4);
    memcpy(a + 4, &key, 4);
    core.recvManagerResponse(a);
}

// Plays the managers until the engine waits for nothing.
void playManagers(SysMgrCore& core, FakePort& port, const std::map<uint32_t, Behaviour>& how) {
    // The bound of 100 rounds keeps an engine that never stops waiting from hanging the test; the
    // callers' checks on effects and state then report it.
    for (int round = 0; round < 100 && core.state() == SYSMGR_STATE_WAITING_MGR_RESPONSE;
         ++round) {
        // Each wait must stem from a newly written command. The engine has to send it from inside
        // the previous round's answer or time-out, since nothing else drives it here.
        ASSERT_TRUE(port.pending);
        port.pending = false;
        // Copied first, because answering or timing out makes the engine write its next command,
        // which overwrites both fields. The late answer below still needs the old pair.
        uint32_t key = port.lastKey, command = port.lastCommand;
        auto it = how.find(key);
        // A manager without an entry answers properly, so tests that don't care about behaviour
        // pass an empty map.
        Behaviour b = it == how.end() ? answers : it->second;
        switch (b) {
            // The right answer is the command plus one: 11 for 10, 21 for 20, 31 for 30.
            case answers: answer(core, command + 1, key); break;
            case answersWrongly:
                answer(core, command, key);        // its own command echoed
                answer(core, command + 1, key + 1);   // the right code from another key
                // Neither wrong answer may end the wait; from here the manager counts as silent
                // and runs into the time-out.
                EXPECT_EQ(core.state(), SYSMGR_STATE_WAITING_MGR_RESPONSE);
                [[fallthrough]];
            case neverAnswers:
                // Checks the exact limit: 299 ticks after the command the wait still holds, at 300
                // it ends.
                port.clock += kTimeout - 1;
                EXPECT_FALSE(core.checkTimeout());
                port.clock += 1;
                EXPECT_TRUE(core.checkTimeout());
                break;
            case answersLate:
                port.clock += kTimeout;
                EXPECT_TRUE(core.checkTimeout());
                answer(core, command + 1, key);   // too late: must not end the next wait
                break;
        }
    }
}

// Keys must differ within a scenario, since the behaviour is looked up by key.
struct Manager {
    uint32_t key;
    uint32_t kind;
    Behaviour behaviour = answers;
};

struct Request {
    uint32_t request;
    uint32_t session = 0;
};

struct Scenario {
    const char* name;
    std::vector<Manager> managers;
    std::vector<Request> requests;   // the first starts; the rest arrive while it runs
    std::vector<std::string> expect;
};

// Effects read "cmd key: command level session flag". With session 73, manager 400 of kind 4 gets
// "10 3 73 7" and "20 3 73 7", then the session is saved, and the start commands carry session 0
// because the session is no longer theirs to use. Managers of kind 0 get start commands only. An
// LAA shutdown sends stops without starts, the follow-up starts without stops.
const Scenario kScenarios[] = {
    {"shutdown: stops by kind descending, start ascending, kind 0 not stopped",
     {{100, 0}, {101, 1}, {102, 2}},
     {{SYSMGR_REQ_SHUTDOWN}},
     {"cmd 102: 10 0 0 0", "cmd 101: 10 0 0 0", "cmd 102: 20 0 0 0", "cmd 101: 20 0 0 0",
      "cmd 100: 30 0 0 0", "cmd 101: 30 0 0 0", "cmd 102: 30 0 0 0", "ack"}},
    {"slots of one kind in registration order",
     {{200, 3}, {201, 3}},
     {{SYSMGR_REQ_PROTOCOL_V4}},
     {"cmd 200: 10 2 0 1", "cmd 201: 10 2 0 1", "cmd 200: 20 2 0 1", "cmd 201: 20 2 0 1",
      "cmd 200: 30 2 0 1", "cmd 201: 30 2 0 1"}},
    {"IPv6 change: level 2, flag 2",
     {{300, 5}},
     {{SYSMGR_REQ_PROTOCOL_V6}},
     {"cmd 300: 10 2 0 2", "cmd 300: 20 2 0 2", "cmd 300: 30 2 0 2"}},
    {"reconfiguration: session saved before the first start command",
     {{400, 4}, {401, 0}},
     {{SYSMGR_REQ_RECONFIG, 73}},
     {"cmd 400: 10 3 73 7", "cmd 400: 20 3 73 7", "save 73", "cmd 401: 30 3 0 7",
      "cmd 400: 30 3 0 7"}},
    {"reconfiguration with kind-0 managers only: one start after the commit",
     {{500, 0}},
     {{SYSMGR_REQ_RECONFIG, 41}},
     {"save 41", "cmd 500: 30 1 0 4"}},
    {"LAA shutdown with kind-0 managers only completes at once",
     {{600, 0}},
     {{SYSMGR_REQ_LAA_SHUTDOWN}},
     {"ifreq 0"}},
    {"LAA shutdown stops, then restarts the interface",
     {{700, 2}},
     {{SYSMGR_REQ_LAA_SHUTDOWN}},
     {"cmd 700: 10 1 0 0", "cmd 700: 20 1 0 0", "ifreq 0"}},
    {"LAA follow-up takes the station address, then starts",
     {{800, 0}, {801, 2}},
     {{SYSMGR_REQ_LAA_FOLLOWUP}},
     {"ifreq 1", "cmd 800: 30 1 0 0", "cmd 801: 30 1 0 0"}},
    {"no manager: a shutdown is acknowledged at once", {}, {{SYSMGR_REQ_SHUTDOWN}}, {"ack"}},
    {"no manager: a committed reconfiguration is still saved",
     {},
     {{SYSMGR_REQ_RECONFIG, 55}},
     {"save 55"}},
    {"a reconfiguration during a shutdown is served after it",
     {{900, 1}},
     {{SYSMGR_REQ_SHUTDOWN}, {SYSMGR_REQ_RECONFIG, 12}},
     {"cmd 900: 10 0 0 0", "cmd 900: 20 0 0 0", "cmd 900: 30 0 0 0", "ack",
      "cmd 900: 10 2 12 1", "cmd 900: 20 2 12 1", "save 12", "cmd 900: 30 2 0 1"}},
    {"queued requests in arrival order, the same change merged",
     {{950, 0}},
     {{SYSMGR_REQ_LAA_FOLLOWUP}, {SYSMGR_REQ_PROTOCOL_V6}, {SYSMGR_REQ_PROTOCOL_V4},
      {SYSMGR_REQ_PROTOCOL_V6}},
     {"ifreq 1", "cmd 950: 30 1 0 0", "cmd 950: 30 2 0 2", "cmd 950: 30 2 0 1"}},
    {"a manager that never answers is passed after the time-out",
     {{1000, 1, neverAnswers}, {1001, 2}},
     {{SYSMGR_REQ_SHUTDOWN}},
     {"cmd 1001: 10 0 0 0", "cmd 1000: 10 0 0 0", "cmd 1001: 20 0 0 0", "cmd 1000: 20 0 0 0",
      "cmd 1000: 30 0 0 0", "cmd 1001: 30 0 0 0", "ack"}},
    {"a late answer does not end the next manager's wait",
     {{1100, 2, answersLate}, {1101, 1, neverAnswers}},
     {{SYSMGR_REQ_PROTOCOL_V4}},
     {"cmd 1100: 10 2 0 1", "cmd 1101: 10 2 0 1", "cmd 1100: 20 2 0 1", "cmd 1101: 20 2 0 1",
      "cmd 1101: 30 2 0 1", "cmd 1100: 30 2 0 1"}},
    {"wrong answers are ignored until the time-out",
     {{1200, 3, answersWrongly}},
     {{SYSMGR_REQ_PROTOCOL_V6}},
     {"cmd 1200: 10 2 0 2", "cmd 1200: 20 2 0 2", "cmd 1200: 30 2 0 2"}},
};

TEST(SysMgrCore, CommandSequences) {
    for (const Scenario& s : kScenarios) {
        // A fresh port and engine for each scenario, so that no slot, queued request or clock
        // value carries over.
        FakePort port;
        SysMgrCore core(port, kTimeout);
        // The engine is made idle before the first request, the same order sysMgrTask keeps.
        core.idle();
        std::map<uint32_t, Behaviour> how;
        uint32_t dummy = 0;
        for (const Manager& m : s.managers) {
            ASSERT_EQ(core.registerManager(m.key, m.kind, dummy), 0) << s.name;
            how[m.key] = m.behaviour;
        }
        // Hold the first request's first answer back until the others have arrived.
        core.processReq(s.requests[0].request, s.requests[0].session);
        // These find the engine waiting for a manager and are queued. Without managers the first
        // request has already run to its end inside processReq, and playManagers has nothing to
        // do.
        for (size_t i = 1; i < s.requests.size(); ++i) {
            core.processReq(s.requests[i].request, s.requests[i].session);
        }
        playManagers(core, port, how);
        // The whole list is compared, so an extra, missing or swapped effect fails as well as a
        // wrong one.
        EXPECT_EQ(port.effects, s.expect) << s.name;
        EXPECT_EQ(core.state(), SYSMGR_STATE_IDLE) << s.name;
        EXPECT_EQ(core.currentRequest(), uint32_t(SYSMGR_REQ_IDLE)) << s.name;
        EXPECT_EQ(core.queued(), 0) << s.name;
    }
}

TEST(SysMgrCore, Registration) {
    FakePort port;
    SysMgrCore core(port, kTimeout);
    EXPECT_EQ(core.registerManager(1, 6, 0), SYSMGR_REFUSED);   // kinds are 0..5
    // Keys 10 to 13 get kinds 5 down to 2, which fills all four slots.
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(core.registerManager(10 + k, 5 - k, 0), 0);
    EXPECT_EQ(core.registerManager(20, 0, 0), SYSMGR_REFUSED);   // a fifth
    EXPECT_EQ(core.managerCount(), 4);
    EXPECT_EQ(core.manager(0).flags, 4u);
    // Of six calls only the four accepted ones count; the refused kind took no slot either.
    EXPECT_EQ(core.stats().registrations, 4u);
}

TEST(SysMgrCore, FullQueueKeepsShutdownsAndReleasesDroppedSessions) {
    FakePort port;
    SysMgrCore core(port, kTimeout);
    core.idle();
    ASSERT_EQ(core.registerManager(1, 1, 0), 0);
    core.processReq(SYSMGR_REQ_PROTOCOL_V4, 0);   // in progress, waiting for manager 1
    // Sessions 1 to 4 fill the queue; the request in progress takes no place in it.
    for (uint32_t s = 1; s <= 4; ++s) core.processReq(SYSMGR_REQ_RECONFIG, s);
    EXPECT_EQ(core.queued(), 4);
    core.processReq(SYSMGR_REQ_RECONFIG, 5);   // no room: refused, its session released
    core.processReq(SYSMGR_REQ_SHUTDOWN, 0);   // takes the place of the newest reconfiguration
    core.processReq(SYSMGR_REQ_SHUTDOWN, 0);   // merged with the one queued
    // Still four: sessions 1, 2 and 3 and one shutdown, which replaced session 4 and absorbed the
    // second shutdown.
    EXPECT_EQ(core.queued(), 4);
    EXPECT_EQ(port.effects, (std::vector<std::string>{"cmd 1: 10 2 0 1", "release 5", "release 4"}));
    port.effects.clear();
    playManagers(core, port, {});
    std::vector<std::string> order;
    for (const std::string& e : port.effects) {
        // Each reconfiguration served leaves one save and the shutdown one acknowledgement, so
        // these lines alone give the order of service. Searching backwards from position 0 is a
        // test for the prefix.
        if (e.rfind("save", 0) == 0 || e == "ack") order.push_back(e);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"save 1", "save 2", "save 3", "ack"}));
    // Session 5, refused, and session 4, displaced, count as dropped; the merged shutdown does
    // not.
    EXPECT_EQ(core.stats().dropped, 2u);
}

TEST(SysMgrCore, UnwritableManagerIsPassed) {
    FakePort port;
    port.failWritesTo[7] = true;
    SysMgrCore core(port, kTimeout);
    core.idle();
    ASSERT_EQ(core.registerManager(7, 0, 0), 0);
    ASSERT_EQ(core.registerManager(8, 0, 0), 0);
    core.processReq(SYSMGR_REQ_SHUTDOWN, 0);
    playManagers(core, port, {});
    // The failed write to key 7 neither ends the request nor keeps manager 8 from its start
    // command. Both are of kind 0, so no stops appear.
    EXPECT_EQ(port.effects,
              (std::vector<std::string>{"cmd 7: 30 0 0 0", "cmd 8: 30 0 0 0", "ack"}));
}

TEST(SysMgrCore, AnswersWithNothingAwaitedAreIgnored) {
    FakePort port;
    SysMgrCore core(port, kTimeout);
    core.idle();
    // Code 11 would answer a first stop command, but none was sent, so it is only counted as
    // stray.
    answer(core, 11, 1);
    EXPECT_EQ(core.stats().strayAnswers, 1u);
    // With no wait running there is no deadline, shown as -1; sysMgrTask then sleeps for its full
    // poll interval.
    EXPECT_EQ(core.ticksToDeadline(), -1);
    EXPECT_FALSE(core.checkTimeout());
    EXPECT_STREQ(sysmgr::sysMgrStateName(core.state()), "SYSMGR_STATE_IDLE");
    EXPECT_STREQ(sysmgr::sysMgrRequestName(SYSMGR_REQ_LAA_FOLLOWUP), "UNKNOWN");
    EXPECT_STREQ(sysmgr::sysMgrRequestName(SYSMGR_REQ_LAA_SHUTDOWN), "SYSMGR_REQ_LAA_SHUTDOWN");
}

}  // namespace
