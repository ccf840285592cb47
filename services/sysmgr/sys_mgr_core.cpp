// The system manager's request engine: one request at a time, told to the managers in the
// order of the notify list, each command waiting for its manager's answer.
#include "services/sysmgr/sys_mgr_core.h"

#include <cstdio>
#include <cstring>

namespace sysmgr {

namespace {

// The highest threshold in planOf() is 4 and a manager is told when its flags reach the threshold,
// so a newly registered manager is told of every kind of request.
constexpr uint32_t kManagerFlagsAtRegistration = 4;
constexpr uint32_t kAnswerOffset = 1;   // a command is answered by its code plus one
constexpr uint32_t kLowestStoppedKind = 1;   // kind 0 is never stopped

struct RequestPlan {
    bool stops;
    bool start;
    uint32_t level;
    uint32_t flag;
    uint32_t threshold;   // the manager flags word a manager needs to be told
};

// Says which phases a request has and which level and flag go into its commands. A request not
// listed gets no phase at all; processReq() turns such values away before they come here.
RequestPlan planOf(uint32_t request) {
    switch (request) {
        case SYSMGR_REQ_SHUTDOWN: return {true, true, 0, 0, 0};
        case SYSMGR_REQ_LAA_SHUTDOWN: return {true, false, 1, 0, 1};
        case SYSMGR_REQ_LAA_FOLLOWUP: return {false, true, 1, 0, 1};
        case SYSMGR_REQ_PROTOCOL_V4: return {true, true, 2, 1, 2};
        case SYSMGR_REQ_PROTOCOL_V6: return {true, true, 2, 2, 2};
        case SYSMGR_REQ_RECONFIG: return {true, true, 0, 0, 4};   // level and flag: the session's
        default: return {false, false, 0, 0, 0};
    }
}

void putWord(uint8_t* at, uint32_t value) { memcpy(at, &value, sizeof value); }

uint32_t getWord(const uint8_t* at) {
    uint32_t value;
    memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

SysMgrCore::SysMgrCore(SysMgrPort& port, uint32_t responseTimeoutTicks)
    : port_(port), responseTimeout_(responseTimeoutTicks) {}

// Slots fill from the front and give the order among managers of one kind. A manager that
// registers while a request is in progress is not in the notify list already built, and is told
// from the next request on.
int SysMgrCore::registerManager(uint32_t key, uint32_t kind, uint32_t argument) {
    if (kind > SYSMGR_MAX_KIND || managerCount_ >= SYSMGR_MAX_MANAGERS) return SYSMGR_REFUSED;
    for (ManagerSlot& slot : managers_) {
        if (slot.inUse) continue;
        slot = {true, kind, kManagerFlagsAtRegistration, key, argument};
        ++managerCount_;
        ++stats_.registrations;
        return 0;
    }
    return SYSMGR_REFUSED;
}

// Returns false when the request found no place, and the caller then has to release its session.
// The request in service is not compared, so a repeat of it is queued and served again.
bool SysMgrCore::enqueue(const PendingRequest& r) {
    for (int i = 0; i < queueCount_; ++i) {
        // The same change twice in a row needs telling once; sessions are never merged.
        if (queue_[i].request == r.request && queue_[i].session == r.session) return true;
    }
    if (queueCount_ < kQueueSize) {
        queue_[queueCount_++] = r;
        return true;
    }
    // Full. A shutdown must still be served: it takes the place of the newest other request.
    if (r.request == SYSMGR_REQ_SHUTDOWN) {
        // A queue of V4, RECONFIG, V6 and LAA_SHUTDOWN gives up LAA_SHUTDOWN, the last one, and
        // keeps the other three in order with the shutdown behind them.
        for (int i = queueCount_ - 1; i >= 0; --i) {
            if (queue_[i].request == SYSMGR_REQ_SHUTDOWN) continue;
            char text[96];
            snprintf(text, sizeof text, "sysMgr: queue full, request %u dropped for a shutdown",
                     queue_[i].request);
            port_.log(text);
            if (queue_[i].session) port_.releaseSession(queue_[i].session);
            for (int j = i; j + 1 < queueCount_; ++j) queue_[j] = queue_[j + 1];
            queue_[queueCount_ - 1] = r;
            ++stats_.dropped;
            return true;
        }
    }
    return false;
}

void SysMgrCore::processReq(uint32_t request, uint32_t session) {
    if (request == SYSMGR_REQ_IDLE || request > SYSMGR_REQ_RECONFIG) return;
    PendingRequest r{request, session};
    // current_ decides, not state_: a request is in progress until processReqComplete() clears it.
    if (current_.request != SYSMGR_REQ_IDLE) {
        if (!enqueue(r)) {
            char text[96];
            snprintf(text, sizeof text, "sysMgr: queue full, request %u dropped", request);
            port_.log(text);
            if (session) port_.releaseSession(session);
            ++stats_.dropped;
        }
        return;
    }
    start(r);
}

void SysMgrCore::start(const PendingRequest& r) {
    current_ = r;
    sessionHeld_ = r.session != 0;
    level_ = flag_ = 0;
    // With no managers there is nobody to tell, but completion still saves a held session and
    // acknowledges a shutdown.
    if (managerCount_ == 0) {
        processReqComplete();
        return;
    }
    // Must come before setNotifyList(), which copies a reconfiguration's level and flag into its
    // entries.
    if (sessionHeld_ && !port_.reconfigOf(r.session, &level_, &flag_)) level_ = flag_ = 0;
    setNotifyList(r.request);
    if (r.request == SYSMGR_REQ_LAA_FOLLOWUP) port_.interfaceRequest(1);
    state_ = SYSMGR_STATE_SENDING_MGR_COMMAND;
    sendManagerCommand();
}

// Stops go from the highest kind down, starts from 0 up. For a request that stops and starts one
// manager of kind 0 and one of kind 1, the list is STOP1 to kind 1, STOP2 to kind 1, START to kind
// 0, START to kind 1.
void SysMgrCore::appendPhase(uint32_t command, bool descending, uint32_t threshold) {
    RequestPlan plan = planOf(current_.request);
    uint32_t level = current_.request == SYSMGR_REQ_RECONFIG ? level_ : plan.level;
    uint32_t flag = current_.request == SYSMGR_REQ_RECONFIG ? flag_ : plan.flag;
    bool firstOfStart = command == SYSMGR_CMD_START;
    for (int step = 0; step <= SYSMGR_MAX_KIND; ++step) {
        uint32_t kind = descending ? uint32_t(SYSMGR_MAX_KIND - step) : uint32_t(step);
        if (descending && kind < kLowestStoppedKind) break;
        for (const ManagerSlot& m : managers_) {
            if (!m.inUse || m.kind != kind || m.flags < threshold) continue;
            if (notifyCount_ >= kMaxNotify) return;
            NotifyEntry& e = notify_[notifyCount_++];
            // The first start entry carries the save, so the session is stored after the last stop
            // command was answered or given up and before anything starts.
            e = {true, command, command + kAnswerOffset, flag, firstOfStart && sessionHeld_,
                 level, m.key};
            firstOfStart = false;
        }
    }
}

void SysMgrCore::setNotifyList(uint32_t request) {
    notifyCount_ = 0;
    serving_ = 0;
    RequestPlan plan = planOf(request);
    if (plan.stops) {
        appendPhase(SYSMGR_CMD_STOP1, true, plan.threshold);
        appendPhase(SYSMGR_CMD_STOP2, true, plan.threshold);
    }
    if (plan.start) appendPhase(SYSMGR_CMD_START, false, plan.threshold);
}

void SysMgrCore::sendManagerCommand() {
    while (serving_ < notifyCount_) {
        NotifyEntry& e = notify_[serving_];
        // Saving releases the session, so it is forgotten here: completion does not save it again,
        // and the start commands carry session 0 while the stop commands carried its number.
        if (e.saveSession && sessionHeld_) {
            port_.saveSession(current_.session);
            sessionHeld_ = false;
            current_.session = 0;
        }
        uint8_t command[SYSMGR_COMMAND_BYTES];
        putWord(command, e.command);
        putWord(command + 4, e.level);
        putWord(command + 8, current_.session);
        putWord(command + 12, e.flag);
        if (port_.writeCommand(e.key, command)) {
            // Set after the write returns, so an answer delivered from inside writeCommand() would
            // be taken for a stray one.
            state_ = SYSMGR_STATE_WAITING_MGR_RESPONSE;
            sentAt_ = port_.now();
            return;
        }
        // A manager that cannot be told cannot answer either.
        char text[96];
        snprintf(text, sizeof text, "sysMgr: command %u to key 0x%08x not written", e.command,
                 e.key);
        port_.log(text);
        ++serving_;
    }
    notifyCount_ = serving_ = 0;
    // Completion may start the next queued request, which builds a new list and comes back into
    // this method, so no step may follow it.
    processReqComplete();
}

void SysMgrCore::recvManagerResponse(const uint8_t (&answer)[SYSMGR_RESPONSE_BYTES]) {
    uint32_t code = getWord(answer);
    uint32_t key = getWord(answer + 4);
    // Code and key must both match: a late answer to STOP1 does not end the wait for STOP2 from
    // the same manager.
    bool expected = state_ == SYSMGR_STATE_WAITING_MGR_RESPONSE && serving_ < notifyCount_ &&
                    code == notify_[serving_].answer && key == notify_[serving_].key;
    if (!expected) {
        char text[96];
        snprintf(text, sizeof text, "sysMgr: answer %u from key 0x%08x ignored", code, key);
        port_.log(text);
        ++stats_.strayAnswers;
        return;
    }
    ++serving_;
    state_ = SYSMGR_STATE_SENDING_MGR_COMMAND;
    sendManagerCommand();
}

int32_t SysMgrCore::ticksToDeadline() {
    if (state_ != SYSMGR_STATE_WAITING_MGR_RESPONSE) return -1;
    // Unsigned subtraction survives a wrap: sent at 0xFFFFFFF0 and now 0x10 is 32 ticks waited, so
    // a timeout of 100 leaves 68.
    uint32_t waited = port_.now() - sentAt_;
    return waited >= responseTimeout_ ? 0 : int32_t(responseTimeout_ - waited);
}

// Gives up one awaited answer per call, and the next command gets a full time limit of its own. A
// silent manager therefore costs the limit once per phase, three times for a stop and start.
bool SysMgrCore::checkTimeout() {
    if (ticksToDeadline() != 0) return false;
    const NotifyEntry& e = notify_[serving_];
    char text[96];
    snprintf(text, sizeof text, "sysMgr: no answer %u from key 0x%08x, going on", e.answer,
             e.key);
    port_.log(text);
    ++stats_.timeouts;
    ++serving_;
    state_ = SYSMGR_STATE_SENDING_MGR_COMMAND;
    sendManagerCommand();
    return true;
}

void SysMgrCore::processReqComplete() {
    // A committed reconfiguration that no start phase saved still has to land.
    if (sessionHeld_) port_.saveSession(current_.session);
    if (current_.request == SYSMGR_REQ_SHUTDOWN) port_.acknowledgeShutdown();
    if (current_.request == SYSMGR_REQ_LAA_SHUTDOWN) port_.interfaceRequest(0);
    // All of this is reset before start() below, which sets the same fields for the next request.
    state_ = SYSMGR_STATE_IDLE;
    current_ = {};
    sessionHeld_ = false;
    level_ = flag_ = 0;
    if (queueCount_ == 0) return;
    PendingRequest next = queue_[0];
    for (int i = 0; i + 1 < queueCount_; ++i) queue_[i] = queue_[i + 1];
    --queueCount_;
    start(next);
}

const char* sysMgrStateName(uint32_t state) {
    switch (state) {
        case SYSMGR_STATE_INIT: return "SYSMGR_STATE_INIT";
        case SYSMGR_STATE_IDLE: return "SYSMGR_STATE_IDLE";
        case SYSMGR_STATE_SENDING_MGR_COMMAND: return "SYSMGR_STATE_SENDING_MGR_COMMAND";
        case SYSMGR_STATE_WAITING_MGR_RESPONSE: return "SYSMGR_STATE_WAITING_MGR_RESPONSE";
        default: return "UNKNOWN";
    }
}

const char* sysMgrRequestName(uint32_t request) {
    switch (request) {
        case SYSMGR_REQ_IDLE: return "SYSMGR_REQ_IDLE";
        case SYSMGR_REQ_SHUTDOWN: return "SYSMGR_REQ_SHUTDOWN";
        case SYSMGR_REQ_LAA_SHUTDOWN: return "SYSMGR_REQ_LAA_SHUTDOWN";
        case SYSMGR_REQ_PROTOCOL_V4: return "SYSMGR_REQ_PROTOCOL_V4";
        case SYSMGR_REQ_PROTOCOL_V6: return "SYSMGR_REQ_PROTOCOL_V6";
        case SYSMGR_REQ_RECONFIG: return "SYSMGR_REQ_RECONFIG";
        default: return "UNKNOWN";   // the LAA follow-up has no name of its own
    }
}

}  // namespace sysmgr
