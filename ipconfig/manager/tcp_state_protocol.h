// The state protocol of the IPv4 configuration: the commands of the system manager (stop,
// apply, restart), the applications registered for state changes and their acknowledgements.
// The engine is driven by the configuration task; everything it does to the card goes
// through its port, so that it runs the same way in the task and in tests.
// Private to ipconfig/: included by its own room and the rooms above it, and tests.
#pragma once

#include <cstdint>

#include "config/tm/tm.h"

namespace tcpmgr {

enum : uint32_t {
    kCmdStop = 10,
    kCmdApply = 20,
    kCmdRestart = 30,
    kRegistrationSlots = 11,
};

// The command record of the system manager: four 32-bit words, in the card's order.
struct TcpCommand {
    uint32_t command = 0;
    uint32_t parameter = 0;
    uint32_t session = 0;   // the transaction manager's handle, 0 when none is held
    uint32_t flags = 0;
};
TcpCommand decodeCommand(const uint8_t (&record)[16]);

class TcpStatePort {
public:
    virtual ~TcpStatePort() = default;
    virtual uint32_t state() = 0;
    virtual void setState(uint32_t state) = 0;
    virtual void answer(uint32_t code) = 0;
    virtual bool ipv4Enabled() = 0;
    virtual uint32_t interfaceState() = 0;   // 3: the link is up
    virtual uint32_t address() = 0;
    virtual bool dhcpInProgress() = 0;
    virtual void stopAcquisition(tmSession_t session) = 0;
    // Clears the interface address and its default route (changeToAuto).
    virtual void removeAddress(tmSession_t session) = 0;
    // Clears the address of a method that is not manual through a session of its configurator.
    virtual void clearAddressInSession() = 0;
    virtual void setConfiguredBy(uint32_t method) = 0;
    virtual void switchIPv4(bool on) = 0;
    virtual void startupSequence() = 0;
    virtual void subscribeInterface() = 0;
    virtual bool autoConfigChange(tmSession_t session) = 0;
    virtual void applySession(tmSession_t session) = 0;   // doReconfig
    virtual uint32_t reconfigPending(tmSession_t session) = 0;
    virtual void clearReconfigPending(tmSession_t session) = 0;
    virtual uint32_t method() = 0;
    virtual void manualDelay() = 0;   // a manual configurator's change settles first
    virtual void log(const char* text) = 0;
};

struct TcpRegistration {
    uint32_t id = 0;
    uint32_t registered = 0;
    uint32_t registrations = 0;
    uint32_t acks = 0;
    uint32_t deregistrations = 0;
    bool ackedThisRound = false;
};

class TcpStateProtocol {
public:
    // ackTimeoutTicks bounds the wait for acknowledgements; now() is read through nowFn.
    TcpStateProtocol(TcpStatePort& port, uint32_t ackTimeoutTicks);

    void command(const TcpCommand& c, tmSession_t session, uint32_t nowTicks);
    // 0 done, -1 refused (unknown operation or a full table).
    int registration(uint32_t value);
    void acknowledgement(uint32_t value);
    // Ends a wait for acknowledgements whose time has run out: the silent applications are
    // logged and the system manager gets its answer.
    void expire(uint32_t nowTicks);
    // Ticks until the wait for acknowledgements ends, or -1 when none is awaited.
    int64_t ticksToDeadline(uint32_t nowTicks) const;

    uint32_t appAcks() const { return appAcks_; }
    uint32_t registeredApps() const { return eventRegisterees_; }
    uint32_t reason() const { return reason_; }
    bool bootState() const { return bootState_; }
    const TcpRegistration* entry(uint32_t id) const;
    void show() const;

private:
    int handleStateAck(uint32_t id);
    void awaitAcks(uint32_t command, uint32_t reason, uint32_t nowTicks);
    void finish();
    void stop(const TcpCommand& c, tmSession_t s, uint32_t now);
    void apply(const TcpCommand& c, tmSession_t s);
    void restart(const TcpCommand& c, uint32_t now);

    TcpStatePort& port_;
    uint32_t ackTimeout_;
    TcpRegistration table_[kRegistrationSlots];
    uint32_t appsRegistered_ = 0;
    uint32_t eventRegisterees_ = 0;
    uint32_t appAcks_ = 0;
    uint32_t reason_ = 0;
    uint32_t waitingCommand_ = 0;
    uint32_t deadline_ = 0;
    bool bootState_ = true;
    bool addressRemoved_ = false;   // in the current command sequence
};

}  // namespace tcpmgr
