// The pending SNMPv2c informs: each is kept until its Response arrives and sent again when due,
// at most 1 + its retry limit times in all; the list holds 13 and a full list refuses the new
// inform. The time-out counts seconds (a manager needs more than a few clock ticks to answer).
// "trapd" saves, retries and re-arms; the agent's main task hands in the Responses, so the list
// has its own lock.
#include <cstring>
#include <list>
#include <mutex>

#include "config/dm/dm.h"
#include "platform/ezj/ezj.h"
#include "services/alarm/alarm.h"
#include "snmp/base/agent_shared.h"
#include "snmp/traps/trap_private.h"

namespace {

struct Inform {
    int32_t requestId;
    int transport;
    TrapAddress to;
    std::vector<uint8_t> packet;
    int row, table;
    int count;        // sends so far
    int retryLimit;
    uint32_t timeout; // ticks
    uint32_t due;     // tick
};

std::mutex informLock;
std::list<Inform> informList;  // in due order
TM_ALARM_ID informAlarm;
int informFd = -1;
uint32_t sends, dropped;

bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

void addToList(Inform&& i) {
    auto at = informList.begin();
    while (at != informList.end() && !before(i.due, at->due)) ++at;
    informList.insert(at, std::move(i));
}

// Re-arms the retry alarm for the first record; with informLock held.
void setInformTimer() {
    if (!informAlarm || informFd < 0) return;
    if (informList.empty()) {
        tmAlarmCancel(informAlarm);
        return;
    }
    int32_t left = static_cast<int32_t>(informList.front().due - tickGet());
    tmAlarmSetTicks(informAlarm, left < 1 ? 1 : left, informFd, 0, 0);
}

void send(const Inform& i) {
    snmpIoWrite(i.transport, i.packet.data(), static_cast<int>(i.packet.size()), i.to.sa);
    ++sends;
}

void limitsOf(int row, int table, uint32_t* seconds, int* retries) {
    if (table == kTargetTrapDest) {
        uint8_t copy[kTrapRows * kTrapRowSize];
        trapDestTableCopy(copy);
        const uint8_t* r = copy + kTrapRowSize * (row < 0 || row >= kTrapRows ? 0 : row);
        *seconds = trapRowU16(r, kTrapTimeout);
        *retries = r[kTrapRetries];
        return;
    }
    *seconds = dmGetUint32D(cKeyInetTrapDestBaseTimeout, 2, 0);
    *retries = static_cast<int>(dmGetUint32D(cKeyInetTrapDestTrapRetryNum, 3, 0));
}

}  // namespace

void informInit(int pipeFd) {
    std::lock_guard<std::mutex> hold(informLock);
    informFd = pipeFd;
    if (!informAlarm) informAlarm = tmAlarmCreate();
    if (!informAlarm) kkprintf("trapd: no alarm for the inform retries\n");
}

int saveInform(int32_t requestId, int transport, const TrapAddress& to, const uint8_t* packet,
               int length, int row, int table) {
    uint32_t seconds;
    int retries;
    limitsOf(row, table, &seconds, &retries);
    std::lock_guard<std::mutex> hold(informLock);
    if (informList.size() >= kMaxInforms) {
        kkprintf("trapd: %d informs pending, inform %d not kept\n", kMaxInforms, int(requestId));
        return -1;
    }
    Inform i{requestId, transport, to, std::vector<uint8_t>(packet, packet + length), row, table,
             1, retries, 0, 0};
    uint32_t ticks = seconds * static_cast<uint32_t>(sysClkRateGet());
    i.timeout = ticks ? ticks : 1;
    i.due = tickGet() + i.timeout;
    ++sends;  // the sender has just sent it
    addToList(std::move(i));
    setInformTimer();
    return 0;
}

bool informReply(int32_t requestId) {
    std::lock_guard<std::mutex> hold(informLock);
    for (auto it = informList.begin(); it != informList.end(); ++it) {
        if (it->requestId != requestId) continue;
        informList.erase(it);
        setInformTimer();
        return true;
    }
    return false;
}

void checkInforms(void) {
    std::lock_guard<std::mutex> hold(informLock);
    uint32_t now = tickGet();
    std::list<Inform> due;
    while (!informList.empty() && !before(now, informList.front().due))
        due.splice(due.end(), informList, informList.begin());
    for (Inform& i : due) {
        // The retransmission: dropped once the retry limit is used up, else due again after a
        // time-out that grows with each send.
        if (i.count > i.retryLimit) {
            ++dropped;
            continue;
        }
        send(i);
        ++i.count;
        i.due = now + static_cast<uint32_t>(i.count) * i.timeout;
        addToList(std::move(i));
    }
    setInformTimer();
}

int informPending(void) {
    std::lock_guard<std::mutex> hold(informLock);
    return static_cast<int>(informList.size());
}

uint32_t informSends(void) {
    std::lock_guard<std::mutex> hold(informLock);
    return sends;
}

uint32_t informDropped(void) {
    std::lock_guard<std::mutex> hold(informLock);
    return dropped;
}
