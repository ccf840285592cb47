// Message queues of the operating-system layer under the zk names.
#include <cerrno>

#include "platform/ipc/ipc.h"
#include "platform/os/os.h"
#include "services/zk/zk_private.h"

namespace {

constexpr int kOsNoUnit = 0x003D0002;
constexpr int kMessageTooLong = 0x00410001;

zkStatus_t statusOf(int error) {
    switch (error) {
    case OS_ERR_TIMEOUT: return ZK_ST_TIMEOUT;
    case kOsNoUnit: return ZK_ST_NO_UNIT;
    case kMessageTooLong: return ZK_ST_MESSAGE_TOO_LONG;
    default: return ZK_ST_FAILURE;
    }
}

int ngFail(int error, bool receiving) {
    switch (error) {
    case OS_ERR_TIMEOUT: errno = receiving ? ZK_NG_ETIME : ZK_NG_ETIMEDOUT; break;
    case kOsNoUnit: errno = ZK_NG_EAGAIN; break;
    case kMessageTooLong: errno = ZK_NG_EMSGSIZE; break;
    default: errno = ZK_NG_EOSFAIL; break;
    }
    return -1;
}

int ticksOf(const vx::timeval* t) {
    if (!t) return WAIT_FOREVER;
    if (t->tv_sec < 0 || t->tv_usec < 0) return NO_WAIT;
    zkTimeout_t z{uint32_t(t->tv_sec), uint32_t(t->tv_usec)};
    return zkTimeoutToTicks(&z);
}

int send(zkMsgQ_t q, const void* buffer, int length, int ticks) {
    if (length < 0) {
        errno = OS_ERR_FAILED;
        return -1;
    }
    return msgQSend(q, static_cast<const char*>(buffer), unsigned(length), ticks, MSG_PRI_NORMAL);
}

int receive(zkMsgQ_t q, void* buffer, int length, int ticks) {
    if (length < 0) {
        errno = OS_ERR_FAILED;
        return -1;
    }
    return msgQReceive(q, static_cast<char*>(buffer), unsigned(length), ticks);
}

}  // namespace

extern "C" {

zkStatus_t zkOSMsgQCreate(zkMsgQ_t* queue, int maxMessages, int maxLength) {
    if (!queue) return ZK_ST_FAILURE;
    *queue = msgQCreate(maxMessages, maxLength, 0);
    return *queue ? ZK_ST_OK : ZK_ST_FAILURE;
}

zkStatus_t zkOSMsgQDestroy(zkMsgQ_t* queue) {
    if (!queue || msgQDelete(*queue) != OK) return ZK_ST_FAILURE;
    *queue = nullptr;
    return ZK_ST_OK;
}

zkStatus_t zkOSMsgQSend(zkMsgQ_t q, const void* buffer, int length) {
    return send(q, buffer, length, WAIT_FOREVER) >= 0 ? ZK_ST_OK : statusOf(errno);
}

zkStatus_t zkOSMsgQTimedSend(zkMsgQ_t q, const void* buffer, int length,
                             const zkTimeout_t* timeout) {
    return send(q, buffer, length, zkTimeoutToTicks(timeout)) >= 0 ? ZK_ST_OK : statusOf(errno);
}

zkStatus_t zkOSMsgQReceive(zkMsgQ_t q, void* buffer, int length) {
    int n = receive(q, buffer, length, WAIT_FOREVER);
    return n >= 0 ? n : statusOf(errno);
}

zkStatus_t zkOSMsgQTimedReceive(zkMsgQ_t q, void* buffer, int length,
                                const zkTimeout_t* timeout) {
    int n = receive(q, buffer, length, zkTimeoutToTicks(timeout));
    return n >= 0 ? n : statusOf(errno);
}

int zkOSMsgQCount(zkMsgQ_t q) { return msgQNumMsgs(q); }

int zkNgOSMsgQCreate(zkMsgQ_t* queue, int maxMessages, int maxLength) {
    return zkOSMsgQCreate(queue, maxMessages, maxLength) == ZK_ST_OK ? 0
                                                                       : ngFail(errno, false);
}
int zkNgOSMsgQDestroy(zkMsgQ_t* queue) {
    return zkOSMsgQDestroy(queue) == ZK_ST_OK ? 0 : ngFail(errno, false);
}
int zkNgOSMsgQSend(zkMsgQ_t q, const void* buffer, int length) {
    return send(q, buffer, length, WAIT_FOREVER) >= 0 ? 0 : ngFail(errno, false);
}
int zkNgOSMsgQTimedSend(zkMsgQ_t q, const void* buffer, int length, const vx::timeval* timeout) {
    return send(q, buffer, length, ticksOf(timeout)) >= 0 ? 0 : ngFail(errno, false);
}
int zkNgOSMsgQReceive(zkMsgQ_t q, void* buffer, int length) {
    int n = receive(q, buffer, length, WAIT_FOREVER);
    return n >= 0 ? n : ngFail(errno, true);
}
int zkNgOSMsgQTimedReceive(zkMsgQ_t q, void* buffer, int length, const vx::timeval* timeout) {
    int n = receive(q, buffer, length, ticksOf(timeout));
    return n >= 0 ? n : ngFail(errno, true);
}
int zkNgOSMsgQCount(zkMsgQ_t q) {
    int n = msgQNumMsgs(q);
    return n >= 0 ? n : ngFail(errno, false);
}

}  // extern "C"
