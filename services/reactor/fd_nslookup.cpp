// "/dev/fdnslookup": writing a host name starts a task "tFdNsLkup" that resolves it; the
// descriptor becomes readable when the address is in. The request outlives whichever of the
// asker and the task lets go first, so closing the descriptor during a lookup is safe.
#include <cstring>

#include "platform/os/os.h"
#include "services/reactor/pseudo_devices.h"
#include "services/reactor/reactor.h"
#include "services/reactor/reactor_private.h"
#include "stack/sockets/sockets.h"

namespace reactor {

namespace {

constexpr int kLookupStack = 16384;
constexpr int kDefaultPriority = 70;
std::atomic<int> g_requestsAlive{0};

int lookupTask(intptr_t device, intptr_t request, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t, intptr_t, intptr_t) {
    auto* r = reinterpret_cast<LookupRequest*>(request);
    int32_t address = hostGetByName(r->name);
    reinterpret_cast<FdNsLookup*>(device)->finish(r, address);
    return 0;
}

}  // namespace

void dropRequest(LookupRequest* request) {
    if (request->refs.fetch_sub(1) == 1) {
        delete request;
        g_requestsAlive.fetch_sub(1);
    }
}

int lookupRequestsAlive() { return g_requestsAlive.load(); }

VxwDeviceContext* FdNsLookup::open(const char*, int, int) { return new FdNsLookupHandleInfo(this); }

void FdNsLookup::detach(FdNsLookupHandleInfo* context) {
    LookupRequest* r = context->request;
    if (!r) return;
    r->context = nullptr;
    context->request = nullptr;
    dropRequest(r);
}

int FdNsLookup::close(VxwDeviceContext* context) {
    auto* c = static_cast<FdNsLookupHandleInfo*>(context);
    {
        std::lock_guard<std::mutex> lk(lock_);
        detach(c);
    }
    delete c;
    return 0;
}

int FdNsLookup::write(VxwDeviceContext* context, const char* buffer, int length) {
    auto* c = static_cast<FdNsLookupHandleInfo*>(context);
    auto* r = new LookupRequest;
    if (!buffer || length <= 0 || length >= int(sizeof r->name)) {
        delete r;
        return -1;
    }
    memcpy(r->name, buffer, size_t(length));
    r->name[length] = '\0';
    g_requestsAlive.fetch_add(1);
    {
        std::lock_guard<std::mutex> lk(lock_);
        detach(c);   // a newer question replaces an unanswered one
        c->pending = false;
        c->result = -1;
        c->request = r;
        r->context = c;
    }
    int priority = kDefaultPriority;
    taskPriorityGet(0, &priority);
    int tid = taskSpawn("tFdNsLkup", priority, 0, kLookupStack, lookupTask,
                        reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(r), 0, 0,
                        0, 0, 0, 0, 0, 0);
    if (tid == ERROR) {
        {
            std::lock_guard<std::mutex> lk(lock_);
            if (c->request == r) detach(c);
        }
        dropRequest(r);   // the task's share
        return -1;
    }
    return length;
}

void FdNsLookup::finish(LookupRequest* request, int32_t address) {
    {
        std::lock_guard<std::mutex> lk(lock_);
        if (FdNsLookupHandleInfo* c = request->context) {
            c->result = address;
            c->pending = true;
            wakeupReader(c);
        }
    }
    dropRequest(request);
}

int FdNsLookup::read(VxwDeviceContext* context, char* buffer, int length) {
    auto* c = static_cast<FdNsLookupHandleInfo*>(context);
    std::lock_guard<std::mutex> lk(lock_);
    if (!c->pending) return 0;
    if (!buffer || length < FDNSLOOKUP_RESULT_BYTES) return -1;
    memcpy(buffer, &c->result, FDNSLOOKUP_RESULT_BYTES);
    c->pending = false;
    detach(c);
    return FDNSLOOKUP_RESULT_BYTES;
}

int FdNsLookup::ioctl(VxwDeviceContext* context, int command, intptr_t argument) {
    auto* c = static_cast<FdNsLookupHandleInfo*>(context);
    auto* node = reinterpret_cast<SEL_WAKEUP_NODE*>(argument);
    if (!node || (command != FIOSELECT && command != FIOUNSELECT)) return -1;
    std::lock_guard<std::mutex> lk(lock_);
    if (command == FIOUNSELECT) {
        handleUnselect(c, node);
        return 0;
    }
    if (selWakeupType(node) != SELREAD) return -1;
    handleSelect(c, node);
    if (c->pending) wakeupReader(c);
    return 0;
}

}  // namespace reactor
