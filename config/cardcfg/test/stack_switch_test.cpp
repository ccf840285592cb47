// The rules of the protocol-enable word and of the stack switch, driven without a task.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "config/cardcfg/cardcfg.h"
#include "config/cardcfg/stack_switch.h"
#include "config/keys/cardcfg_keys.h"

namespace {

using namespace cardcfg;

struct EnableCase {
    const char* name;
    uint32_t current;
    uint32_t requested;
    uint32_t stored;
};

TEST(ProtoStateCombine, KeepsStackBitsAndTiesIpv6ToTcpIp) {
    const EnableCase cases[] = {
        {"tcp on, tcp off with ipv6 drops ipv6", 0xaa00003e, 0xaa000036, 0xaa000016},
        {"tcp off, ipv6 brings tcp on", 0xaa000016, 0xaa000036, 0xaa00003e},
        {"ipv6 alone while tcp off", 0xaa000000, 0x00000020, 0xaa000028},
        {"tcp off keeps others", 0xaa00003e, 0x00000016, 0xaa000016},
        {"marker forced, other bits dropped", 0xaa00003e, 0x1234ff09, 0xaa000008},
        {"bit 0 is not a stack", 0xaa00003e, 0xaa00003f, 0xaa00003e},
        {"all off", 0xaa00003e, 0, 0xaa000000},
    };
    for (const EnableCase& c : cases)
        EXPECT_EQ(brProtoStateCombine(c.current, c.requested), c.stored) << c.name;
}

class FakePort : public StackSwitchPort {
public:
    int writeKey(uint32_t key, uint32_t value) override {
        writes.emplace_back(key, value);
        auto it = told.find(key);
        return it == told.end() ? 0 : it->second;
    }
    void startTimer(int stack, int seconds) override { started.emplace_back(stack, seconds); }
    void cancelTimer(int stack) override { cancelled.push_back(stack); }
    uint32_t readEnable() override { return enable; }

    std::map<uint32_t, int> told;  // subscribers per key
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::vector<std::pair<int, int>> started;
    std::vector<int> cancelled;
    uint32_t enable = BR_PROTO_BITS;
};

class StackSwitchTest : public ::testing::Test {
protected:
    StackSwitchTest() : sw(port) { sw.setCurrent(BR_PROTO_BITS); }
    void change(uint32_t bits) {
        port.enable = bits;
        sw.processChange(bits);
    }
    int stackStateWrites(int stack) {
        int n = 0;
        for (auto& w : port.writes) n += w.first == stackInfo(stack).stackStateKey;
        return n;
    }
    FakePort port;
    StackSwitch sw;
};

TEST_F(StackSwitchTest, AnnouncesWaitsForEveryAcknowledgementThenSwitches) {
    port.told[cKeyBrTCPState] = 2;
    change(BR_PROTO_BITS & ~(BR_PROTO_TCPIP | BR_PROTO_IPV6));
    ASSERT_GE(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], std::make_pair(uint32_t(cKeyBrTCPState), 0u));
    EXPECT_EQ(port.started[0], std::make_pair(int(kTcpIp), 5));
    EXPECT_TRUE(sw.waiting(kTcpIp));

    sw.acknowledge(kTcpIp);
    EXPECT_EQ(stackStateWrites(kTcpIp), 0);
    sw.acknowledge(kTcpIp);
    EXPECT_EQ(stackStateWrites(kTcpIp), 1);
    EXPECT_EQ(port.cancelled, std::vector<int>{kTcpIp});
    EXPECT_FALSE(sw.waiting(kTcpIp));
}

struct LateCase {
    const char* name;
    bool timeOut;      // the first switch ends by its timer rather than by acknowledgements
    int extraAcks;     // late or repeated acknowledgements after the first switch
    bool staleTimer;   // the first switch's timer message arrives after all
};

TEST_F(StackSwitchTest, LateAndDuplicateAcknowledgementsDoNotDisturbTheNextSwitch) {
    const LateCase cases[] = {
        {"late ack after time-out", true, 1, false},
        {"duplicate acks after completion", false, 3, false},
        {"stale timer after completion", false, 0, true},
        {"late ack and stale timer", true, 2, true},
    };
    for (const LateCase& c : cases) {
        FakePort p;
        StackSwitch s(p);
        s.setCurrent(BR_PROTO_BITS);
        p.told[cKeyBrTCPState] = 2;
        p.enable = BR_PROTO_BITS & ~(BR_PROTO_TCPIP | BR_PROTO_IPV6);
        s.processChange(p.enable);
        if (c.timeOut) {
            s.timeout(kTcpIp);
        } else {
            s.acknowledge(kTcpIp);
            s.acknowledge(kTcpIp);
        }
        for (int i = 0; i < c.extraAcks; ++i) s.acknowledge(kTcpIp);
        if (c.staleTimer) s.timeout(kTcpIp);
        EXPECT_EQ(s.pending(kTcpIp), 0) << c.name;

        // The next switch still needs both acknowledgements of its own.
        p.writes.clear();
        p.enable = BR_PROTO_BITS & ~BR_PROTO_IPV6;
        s.processChange(p.enable);
        EXPECT_EQ(s.pending(kTcpIp), 2) << c.name;
        s.acknowledge(kTcpIp);
        bool switched = false;
        for (auto& w : p.writes) switched |= w.first == cKeyBrTcpStackState;
        EXPECT_FALSE(switched) << c.name << ": switched after one acknowledgement";
        s.acknowledge(kTcpIp);
        switched = false;
        for (auto& w : p.writes)
            switched |= w == std::make_pair(uint32_t(cKeyBrTcpStackState), 1u);
        EXPECT_TRUE(switched) << c.name;
    }
}

TEST_F(StackSwitchTest, NoSubscriberSwitchesAtOnceAndTimeoutSwitchesWithoutAcks) {
    change(BR_PROTO_BITS & ~BR_PROTO_DLC);
    EXPECT_EQ(stackStateWrites(kDlc), 1);
    EXPECT_TRUE(port.started.empty());

    port.told[cKeyBrNOVState] = 1;
    change(BR_PROTO_BITS & ~(BR_PROTO_DLC | BR_PROTO_NETWARE));
    EXPECT_EQ(port.started.back(), std::make_pair(int(kNetWare), 20));
    EXPECT_EQ(stackStateWrites(kNetWare), 0);
    sw.timeout(kNetWare);
    EXPECT_EQ(stackStateWrites(kNetWare), 1);
    EXPECT_EQ(port.writes.back(), std::make_pair(uint32_t(cKeyBrNwStackState), 0u));
}

TEST_F(StackSwitchTest, AppleTalkSwitchesItsStackThenItsApplications) {
    port.told[cKeyBrAtStackState] = 1;
    port.told[cKeyBrATKState] = 1;
    change(BR_PROTO_BITS & ~BR_PROTO_APPLETALK);
    EXPECT_EQ(port.writes.at(0), std::make_pair(uint32_t(cKeyBrAtStackState), 0u));
    EXPECT_EQ(port.started.at(0), std::make_pair(int(kAppleTalk), 25));
    sw.acknowledge(kAppleTalk);
    EXPECT_EQ(port.writes.at(1), std::make_pair(uint32_t(cKeyBrATKState), 0u));
    EXPECT_EQ(port.started.at(1), std::make_pair(int(kAppleTalk), 25));
    EXPECT_TRUE(sw.waiting(kAppleTalk));
    sw.timeout(kAppleTalk);
    EXPECT_FALSE(sw.waiting(kAppleTalk));
    EXPECT_EQ(port.writes.size(), 2u);
}

TEST_F(StackSwitchTest, StacksSwitchInTheirOrder) {
    for (int s = 0; s < kStackCount; ++s) port.told[stackInfo(s).stateKey] = 1;
    port.told[cKeyBrAtStackState] = 1;
    change(0);
    std::vector<uint32_t> announced;
    for (auto& w : port.writes) announced.push_back(w.first);
    // AppleTalk begins with its stack.
    const std::vector<uint32_t> expected = {cKeyBrTCPState, cKeyBrIPv6State, cKeyBrNOVState,
                                            cKeyBrDLCState, cKeyBrAtStackState};
    EXPECT_EQ(announced, expected);
}

TEST_F(StackSwitchTest, AChangeDuringAWaitIsTakenUpWhenTheSwitchEnds) {
    port.told[cKeyBrTCPState] = 1;
    change(BR_PROTO_BITS & ~(BR_PROTO_TCPIP | BR_PROTO_IPV6));
    port.enable = BR_PROTO_BITS & ~BR_PROTO_IPV6;  // written again before the ack
    sw.acknowledge(kTcpIp);
    // The stack went off, and the re-read of the settings starts switching it on again.
    EXPECT_EQ(port.writes.back(), std::make_pair(uint32_t(cKeyBrTCPState), 1u));
    EXPECT_TRUE(sw.waiting(kTcpIp));
}

}  // namespace
