#include "ipconfig/manager/tcp_state_protocol.h"

#include <cstdio>
#include <cstring>

#include "ipconfig/ipconfig.h"
#include "platform/ezj/ezj.h"

namespace tcpmgr {

namespace {

constexpr uint32_t kFlagBit0 = 0x1, kFlagBit1 = 0x2, kFlagBit2 = 0x4;
constexpr uint32_t kInterfaceUp = 3;
constexpr uint32_t kOpRegister = 1, kOpUnregister = 0;

uint32_t word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// What the last acknowledgement completes.
enum Reason : uint32_t {
    kReasonNone = 0,
    kReasonRestart = 2,   // answer by the state: 31 when configured again, else 11
    kReasonV4Stop = 3,    // IPv4 switched off: off in the stack, then the phase's answer
    kReasonProtocol = 4,
    kReasonShutdown = 5,
    kReasonLinkStop = 6,
};

}  // namespace

TcpCommand decodeCommand(const uint8_t (&r)[16]) {
    TcpCommand c;
    c.command = word(r);
    c.parameter = word(r + 4);
    c.session = word(r + 8);
    c.flags = word(r + 12);
    return c;
}

TcpStateProtocol::TcpStateProtocol(TcpStatePort& port, uint32_t ackTimeoutTicks)
    : port_(port), ackTimeout_(ackTimeoutTicks ? ackTimeoutTicks : 1) {}

const TcpRegistration* TcpStateProtocol::entry(uint32_t id) const {
    for (uint32_t i = 0; i < appsRegistered_; ++i)
        if (table_[i].id == id) return &table_[i];
    return nullptr;
}

int TcpStateProtocol::registration(uint32_t value) {
    const uint32_t id = value & ~0xffu, op = value & 0xffu;
    TcpRegistration* e = const_cast<TcpRegistration*>(entry(id));
    if (op == kOpRegister) {
        if (!e) {
            if (appsRegistered_ >= kRegistrationSlots) {
                char line[80];
                std::snprintf(line, sizeof line,
                              "tcpMgr: registration table full, application 0x%x refused",
                              unsigned(id));
                port_.log(line);
                return -1;
            }
            e = &table_[appsRegistered_++];
            *e = TcpRegistration{};
            e->id = id;
        }
        ++e->registrations;
        if (!e->registered) {
            e->registered = 1;
            ++eventRegisterees_;
        }
        return 0;
    }
    if (op != kOpUnregister) return -1;
    if (!e || !e->registered) return 0;
    e->registered = 0;
    ++e->deregistrations;
    if (eventRegisterees_) --eventRegisterees_;
    // An application that leaves while its acknowledgement is awaited will send none.
    if (appAcks_ && !e->ackedThisRound) {
        --appAcks_;
        if (appAcks_ == 0) finish();
    }
    return 0;
}

int TcpStateProtocol::handleStateAck(uint32_t id) {
    for (uint32_t i = 0; i < appsRegistered_; ++i) {
        TcpRegistration& e = table_[i];
        if (e.id != id || !e.registered) continue;
        ++e.acks;
        // A second acknowledgement of the same change counts once.
        if (e.ackedThisRound) return 0;
        e.ackedThisRound = true;
        return 1;
    }
    return 0;
}

void TcpStateProtocol::acknowledgement(uint32_t value) {
    if (appAcks_ == 0) return;
    const int matched = handleStateAck(value & ~0xffu);
    if (matched > int(appAcks_)) appAcks_ = 0;
    else appAcks_ -= uint32_t(matched);
    if (appAcks_ == 0) finish();
}

void TcpStateProtocol::awaitAcks(uint32_t command, uint32_t reason, uint32_t now) {
    if (reason != kReasonNone) reason_ = reason;
    waitingCommand_ = command;
    appAcks_ = eventRegisterees_;
    deadline_ = now + ackTimeout_;
    for (uint32_t i = 0; i < appsRegistered_; ++i) table_[i].ackedThisRound = false;
}

int64_t TcpStateProtocol::ticksToDeadline(uint32_t now) const {
    if (appAcks_ == 0) return -1;
    const int32_t left = int32_t(deadline_ - now);
    return left > 0 ? left : 0;
}

void TcpStateProtocol::expire(uint32_t now) {
    if (appAcks_ == 0 || int32_t(deadline_ - now) > 0) return;
    for (uint32_t i = 0; i < appsRegistered_; ++i) {
        const TcpRegistration& e = table_[i];
        if (!e.registered || e.ackedThisRound) continue;
        char line[96];
        std::snprintf(line, sizeof line,
                      "tcpMgr: application 0x%x did not acknowledge state %u in time",
                      unsigned(e.id), unsigned(port_.state()));
        port_.log(line);
    }
    appAcks_ = 0;
    finish();
}

void TcpStateProtocol::finish() {
    const uint32_t state = port_.state();
    switch (reason_) {
    case kReasonRestart:
    case kReasonProtocol:
    case kReasonShutdown:
        port_.answer(state != 0 ? kCmdRestart + 1 : kCmdStop + 1);
        break;
    case kReasonV4Stop:
    case kReasonLinkStop:
        if (state == 0 && !port_.ipv4Enabled()) port_.switchIPv4(false);
        port_.answer(waitingCommand_ == kCmdApply ? kCmdApply + 1 : kCmdStop + 1);
        break;
    default:
        // The wait was started by a command: the system manager gets its answer even when
        // no earlier stop left a reason.
        if (waitingCommand_) port_.answer(waitingCommand_ + 1);
        break;
    }
    waitingCommand_ = 0;
}

void TcpStateProtocol::command(const TcpCommand& c, tmSession_t s, uint32_t now) {
    switch (c.command) {
    case kCmdStop: stop(c, s, now); break;
    case kCmdApply: apply(c, s); break;
    case kCmdRestart: restart(c, now); break;
    default: port_.log("tcpMgr: unknown command"); break;
    }
}

void TcpStateProtocol::stop(const TcpCommand& c, tmSession_t s, uint32_t now) {
    const uint32_t p = c.parameter;
    addressRemoved_ = false;
    const bool proceed = p == 0 || p == 1 || p == 3 ||
                         (p == 2 && (c.flags & (kFlagBit0 | kFlagBit2))) || (p == 4 && s);
    if (!proceed || port_.state() != 1) {
        port_.answer(kCmdStop + 1);
        return;
    }
    if (s && manualConfiged(s->configurator())) port_.manualDelay();
    port_.setState(0);
    if (p != 3 && p != 4) port_.stopAcquisition(nullptr);
    if (eventRegisterees_ == 0) {
        port_.answer(kCmdStop + 1);
        return;
    }
    uint32_t reason = kReasonNone;
    if (p == 0) reason = kReasonShutdown;
    else if (p == 1) reason = kReasonProtocol;
    else if (p == 2) reason = (c.flags & kFlagBit2) ? kReasonLinkStop : kReasonV4Stop;
    else if (p == 4) reason = kReasonRestart;
    awaitAcks(kCmdStop, reason, now);
}

void TcpStateProtocol::apply(const TcpCommand& c, tmSession_t s) {
    const uint32_t p = c.parameter;
    if (p == 1) {
        if (port_.interfaceState() != 2) {
            port_.stopAcquisition(nullptr);
            port_.removeAddress(nullptr);
            addressRemoved_ = true;
        }
        port_.setConfiguredBy(TCP_METHOD_NONE);
    } else if (p == 2 && (c.flags & kFlagBit0)) {
        if (!port_.ipv4Enabled()) {
            if (port_.method() == TCP_METHOD_MANUAL) port_.removeAddress(nullptr);
            else port_.clearAddressInSession();
            addressRemoved_ = true;
        }
    } else if (p == 2 && (c.flags & kFlagBit2)) {
        if (port_.interfaceState() != 1) {
            port_.stopAcquisition(nullptr);
            port_.removeAddress(nullptr);
            addressRemoved_ = true;
        }
        port_.setConfiguredBy(TCP_METHOD_NONE);
    } else if (((p == 3 && (c.flags & kFlagBit1)) || p == 4) && s) {
        if (port_.reconfigPending(s) && port_.interfaceState() != 1) {
            if (port_.autoConfigChange(s)) {
                port_.removeAddress(s);
                addressRemoved_ = true;
            } else {
                port_.applySession(s);
                port_.stopAcquisition(s);
            }
            bootState_ = false;
            port_.clearReconfigPending(s);
        }
    }
    port_.answer(kCmdApply + 1);
}

void TcpStateProtocol::restart(const TcpCommand& c, uint32_t now) {
    const uint32_t p = c.parameter;
    if (p == 0 || p > 4 || port_.state() != 0) {
        port_.answer(kCmdRestart + 1);
        return;
    }
    const bool up = port_.interfaceState() == kInterfaceUp;
    if (p == 1) {
        port_.switchIPv4(true);
        // The protocols come back after a stop of every protocol (the LAA shutdown) with the
        // address of the configuration method.
        if (up && port_.ipv4Enabled() && !port_.dhcpInProgress()) port_.startupSequence();
        else port_.subscribeInterface();
    } else if (p == 2 && (c.flags & kFlagBit0)) {
        if (port_.ipv4Enabled()) {
            port_.switchIPv4(true);
            port_.startupSequence();
        }
    } else if (p == 2 && (c.flags & kFlagBit2)) {
        if (up && port_.ipv4Enabled() && !port_.dhcpInProgress()) port_.startupSequence();
        else port_.subscribeInterface();
    } else if (p == 3 || p == 4) {
        if (port_.ipv4Enabled() && up && port_.address() != 0 && !addressRemoved_) {
            port_.setState(1);
            if (eventRegisterees_ != 0) {
                awaitAcks(kCmdRestart, p == 4 ? kReasonRestart : kReasonNone, now);
                return;
            }
        } else {
            port_.answer(kCmdRestart + 1);
            // Without a link the configuration starts again once the link is back: started
            // now, it would find no link and leave the state at 0 for good.
            if (up) port_.startupSequence();
            else port_.subscribeInterface();
            return;
        }
    }
    port_.answer(kCmdRestart + 1);
}

void TcpStateProtocol::show() const {
    kkprintf("tcp_mgr_reg: %u entries, %u registered, %u acknowledgements awaited, reason %u\n",
             unsigned(appsRegistered_), unsigned(eventRegisterees_), unsigned(appAcks_),
             unsigned(reason_));
    for (uint32_t i = 0; i < appsRegistered_; ++i) {
        const TcpRegistration& e = table_[i];
        kkprintf("  0x%08x registered %u regs %u acks %u deregs %u\n", unsigned(e.id),
                 unsigned(e.registered), unsigned(e.registrations), unsigned(e.acks),
                 unsigned(e.deregistrations));
    }
}

}  // namespace tcpmgr
