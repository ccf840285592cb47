// The system manager's record and its request engine, apart from the task that feeds it: the
// queue of pending requests, the notify list of one request and the command/answer exchange.
// Everything it does outside itself goes through a SysMgrPort, so that the engine runs the
// same in the task and in tests.
// Private to services/sysmgr/: included by its own files and tests only.
#pragma once

#include <cstdint>

#include "services/sysmgr/sysmgr.h"

namespace sysmgr {

// What the engine asks of the rest of the system.
class SysMgrPort {
public:
    virtual ~SysMgrPort() = default;
    // Writes the 16-byte command to the manager's key; false when the write failed.
    virtual bool writeCommand(uint32_t key, const uint8_t (&command)[SYSMGR_COMMAND_BYTES]) = 0;
    // The system manager's own acknowledgement of a shutdown.
    virtual void acknowledgeShutdown() = 0;
    // Interface request 0xC004697A on the card's interface: 1 takes the driver's station
    // address, 0 restarts with the locally administered one.
    virtual void interfaceRequest(uint32_t value) = 0;
    // The reconfiguration level and flag a session carries; false when it has none.
    virtual bool reconfigOf(uint32_t session, uint32_t* level, uint32_t* flag) = 0;
    // Stores the session's staged objects and releases the session.
    virtual void saveSession(uint32_t session) = 0;
    // Releases a session whose request will not be served.
    virtual void releaseSession(uint32_t session) = 0;
    virtual uint32_t now() = 0;   // ticks
    virtual void log(const char* text) = 0;
};

struct ManagerSlot {
    bool inUse = false;
    uint32_t kind = 0;
    uint32_t flags = 0;
    uint32_t key = 0;   // where its commands are written
    uint32_t argument = 0;
};

struct NotifyEntry {
    bool active = false;
    uint32_t command = 0;
    uint32_t answer = 0;   // the answer code that ends this entry
    uint32_t flag = 0;
    bool saveSession = false;
    uint32_t level = 0;
    uint32_t key = 0;
};

struct PendingRequest {
    uint32_t request = SYSMGR_REQ_IDLE;
    uint32_t session = 0;
};

struct SysMgrStats {
    uint32_t passes = 0, blocks = 0, events = 0, reconfigs = 0, laaShutdowns = 0,
             laaFollowUps = 0, shutdowns = 0, protocolChanges = 0, registrations = 0,
             timeouts = 0, strayAnswers = 0, dropped = 0;
};

class SysMgrCore {
public:
    static constexpr int kQueueSize = 4;
    // Three phases over at most four managers.
    static constexpr int kMaxNotify = 3 * SYSMGR_MAX_MANAGERS;

    SysMgrCore(SysMgrPort& port, uint32_t responseTimeoutTicks);

    int registerManager(uint32_t key, uint32_t kind, uint32_t argument);
    void idle() { state_ = SYSMGR_STATE_IDLE; }

    // A new request: served now when nothing is in progress, else queued.
    void processReq(uint32_t request, uint32_t session);
    // An 8-byte answer on the response key. Only the expected answer of the manager being
    // served moves on; anything else is counted and ignored.
    void recvManagerResponse(const uint8_t (&answer)[SYSMGR_RESPONSE_BYTES]);
    // Ticks until the command in progress times out, or -1 when nothing is awaited.
    int32_t ticksToDeadline();
    // Moves past a manager that did not answer in time; false when nothing was awaited.
    bool checkTimeout();

    uint32_t magic() const { return magic_; }
    SysMgrState state() const { return state_; }
    uint32_t currentRequest() const { return current_.request; }
    int queued() const { return queueCount_; }
    int managerCount() const { return managerCount_; }
    const ManagerSlot& manager(int i) const { return managers_[i]; }
    SysMgrStats& stats() { return stats_; }
    const SysMgrStats& stats() const { return stats_; }
    void invalidate() { magic_ = 0; }

private:
    void start(const PendingRequest& r);
    void setNotifyList(uint32_t request);
    void appendPhase(uint32_t command, bool descending, uint32_t threshold);
    void sendManagerCommand();
    void processReqComplete();
    bool enqueue(const PendingRequest& r);

    SysMgrPort& port_;
    uint32_t magic_ = SYSMGR_MAGIC;
    SysMgrState state_ = SYSMGR_STATE_INIT;
    uint32_t responseTimeout_;

    PendingRequest queue_[kQueueSize];
    int queueCount_ = 0;
    PendingRequest current_;
    bool sessionHeld_ = false;
    uint32_t level_ = 0;
    uint32_t flag_ = 0;

    ManagerSlot managers_[SYSMGR_MAX_MANAGERS];
    int managerCount_ = 0;

    NotifyEntry notify_[kMaxNotify];
    int notifyCount_ = 0;
    int serving_ = 0;
    uint32_t sentAt_ = 0;

    SysMgrStats stats_;
};

const char* sysMgrStateName(uint32_t state);
const char* sysMgrRequestName(uint32_t request);

}  // namespace sysmgr
