// The rules of the protocol-stack switch.
#include "config/cardcfg/stack_switch.h"
#include "config/keys/cardcfg_keys.h"

namespace cardcfg {

namespace {

constexpr StackInfo kStacks[kStackCount] = {
    {"NetWare", BR_PROTO_NETWARE, cKeyBrNOVState, cKeyBrNwStackState, cKeyBrNOVStateAck, 20},
    {"DLC", BR_PROTO_DLC, cKeyBrDLCState, cKeyBrDlcStackState, cKeyBrDLCStateAck, 5},
    {"TCP/IP", BR_PROTO_TCPIP, cKeyBrTCPState, cKeyBrTcpStackState, cKeyBrTCPStateAck, 5},
    {"AppleTalk", BR_PROTO_APPLETALK, cKeyBrATKState, cKeyBrAtStackState, cKeyBrATKStateAck, 25},
    {"IPv6", BR_PROTO_IPV6, cKeyBrIPv6State, cKeyBrIPv6StackState, cKeyBrIPv6StateAck, 5},
};

// TCP/IP first: IPv6 rides on it, and the other stacks' applications may report over it.
constexpr int kOrder[kStackCount] = {kTcpIp, kIpv6, kNetWare, kDlc, kAppleTalk};
constexpr int kMaxRereads = 4;

}  // namespace

const StackInfo& stackInfo(int stack) { return kStacks[stack]; }

int stackOfAckKey(uint32_t key) {
    for (int s = 0; s < kStackCount; ++s)
        if (kStacks[s].ackKey == key) return s;
    return -1;
}

void StackSwitch::processChange(uint32_t bits) {
    bits &= BR_PROTO_BITS;
    for (int s : kOrder) {
        const StackInfo& info = kStacks[s];
        if ((bits & info.enableBit) == (current_ & info.enableBit)) continue;
        current_ ^= info.enableBit;
        Progress& p = stacks_[s];
        if (p.round) port_.cancelTimer(s);
        p.value = (bits & info.enableBit) ? 1 : 0;
        // AppleTalk switches its stack before telling its applications; the others tell the
        // applications first and switch the stack when they are done.
        startRound(s, s == kAppleTalk ? info.stackStateKey : info.stateKey, 1);
    }
}

void StackSwitch::startRound(int stack, uint32_t key, int round) {
    Progress& p = stacks_[stack];
    p.round = round;
    int told = port_.writeKey(key, p.value);
    p.expected = told > 0 ? told : 0;
    if (p.expected == 0) {
        finishRound(stack);
        return;
    }
    port_.startTimer(stack, kStacks[stack].waitSeconds);
}

void StackSwitch::acknowledge(int stack) {
    if (stack < 0 || stack >= kStackCount) return;
    Progress& p = stacks_[stack];
    if (p.round == 0 || p.expected <= 0) return;
    if (--p.expected > 0) return;
    port_.cancelTimer(stack);
    finishRound(stack);
}

void StackSwitch::timeout(int stack) {
    if (stack < 0 || stack >= kStackCount) return;
    Progress& p = stacks_[stack];
    if (p.round == 0) return;
    p.expected = 0;
    finishRound(stack);
}

void StackSwitch::finishRound(int stack) {
    Progress& p = stacks_[stack];
    const StackInfo& info = kStacks[stack];
    if (stack == kAppleTalk && p.round == 1) {
        startRound(stack, info.stateKey, 2);
        return;
    }
    p.round = 0;
    p.expected = 0;
    if (stack != kAppleTalk) port_.writeKey(info.stackStateKey, p.value);
    // A change written while this stack was switching is taken up now.
    if (depth_ >= kMaxRereads) return;
    ++depth_;
    processChange(port_.readEnable());
    --depth_;
}

}  // namespace cardcfg
