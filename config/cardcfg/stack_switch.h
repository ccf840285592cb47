// The protocol-stack switch of "zjconf": announce a stack's new state to its applications,
// wait for their acknowledgements or the stack's time-out, then switch the stack itself.
// Kept apart from the task so that its rules can be driven without timers or devices.
// Private to config/cardcfg/: included by its own files and tests only.
#pragma once

#include <cstdint>

#include "config/cardcfg/cardcfg.h"

namespace cardcfg {

enum Stack : int { kNetWare = 0, kDlc, kTcpIp, kAppleTalk, kIpv6, kStackCount };

struct StackInfo {
    const char* name;
    uint32_t enableBit;      // bit of cKeyBrProtoStateExt
    uint32_t stateKey;       // tells the stack's applications
    uint32_t stackStateKey;  // switches the stack itself
    uint32_t ackKey;         // incremented by each application that is done
    int waitSeconds;
};
const StackInfo& stackInfo(int stack);
// The stack whose acknowledgement key this is, or -1.
int stackOfAckKey(uint32_t key);

// What the switch does to the rest of the card.
class StackSwitchPort {
public:
    virtual ~StackSwitchPort() = default;
    // Writes a state or stack-state key; the number of subscribers told (0 when none).
    virtual int writeKey(uint32_t key, uint32_t value) = 0;
    virtual void startTimer(int stack, int seconds) = 0;
    virtual void cancelTimer(int stack) = 0;
    // The enable settings as stored now.
    virtual uint32_t readEnable() = 0;
};

class StackSwitch {
public:
    explicit StackSwitch(StackSwitchPort& port) : port_(port) {}

    // The enable bits the switch starts from (the settings read at task start).
    void setCurrent(uint32_t bits) { current_ = bits & BR_PROTO_BITS; }
    uint32_t current() const { return current_; }
    // A change of the enable settings: start the switch of every stack whose bit differs.
    void processChange(uint32_t bits);
    // One application acknowledged. Acknowledgements nobody waits for (late, after the
    // time-out, or repeated) are ignored, so a count never goes below zero.
    void acknowledge(int stack);
    // The stack's timer fired: switch without waiting longer. A message of a timer that was
    // cancelled meanwhile changes nothing.
    void timeout(int stack);

    int pending(int stack) const { return stacks_[stack].expected; }
    bool waiting(int stack) const { return stacks_[stack].round != 0; }

private:
    struct Progress {
        int expected = 0;  // acknowledgements still awaited
        int round = 0;     // 0 idle; 1 first wait; 2 second wait (AppleTalk)
        uint32_t value = 0;
    };
    void startRound(int stack, uint32_t key, int round);
    void finishRound(int stack);

    StackSwitchPort& port_;
    uint32_t current_ = 0;
    Progress stacks_[kStackCount];
    int depth_ = 0;  // guards against endless re-reading while switches complete at once
};

}  // namespace cardcfg
