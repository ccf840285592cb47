// The reactor's pseudo-devices: "/dev/fdsignal", "/dev/fdtimer" and "/dev/fdnslookup". Private
// to services/reactor; other folders use the calls of reactor.h.
// Private to services/reactor/: included by its own files and tests only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/io/io.h"

namespace reactor {

// A signal context: readable while a signal is pending.
class FdSignalHandleInfo : public VxwDeviceContext {
public:
    using VxwDeviceContext::VxwDeviceContext;
    bool pending = false;
};

class FdSignal : public VxwDevice {
public:
    explicit FdSignal(const char* name) : VxwDevice(name) {}
    VxwDeviceContext* open(const char* name, int flags, int mode) override;
    int close(VxwDeviceContext* context) override;
    // Consumes the pending signal: 1 (one byte written when there is room), or 0 with none.
    int read(VxwDeviceContext* context, char* buffer, int length) override;
    int ioctl(VxwDeviceContext* context, int command, intptr_t argument) override;

    // Marks a signal pending on the descriptor's context and wakes its reader; -1 when the
    // descriptor is no context of this device.
    int send(int fd);

protected:
    // Sets the context's signal and wakes a selecting reader; with the lock held.
    void raise(FdSignalHandleInfo* context);
    // Whether the context is one of this device's open ones; with the lock held.
    bool live(VxwDeviceContext* context);
    virtual FdSignalHandleInfo* makeContext();
    virtual void release(FdSignalHandleInfo* context) {}

    std::mutex lock_;
};

class FdTimerHandleInfo : public FdSignalHandleInfo {
public:
    using FdSignalHandleInfo::FdSignalHandleInfo;
    struct WdRecord* watchdog = nullptr;
};

// A signal device whose signal a watchdog raises: ioctl FDTIMER_START (ticks) restarts it,
// FDTIMER_CANCEL stops it.
class FdTimer : public FdSignal {
public:
    explicit FdTimer(const char* name) : FdSignal(name) {}
    int ioctl(VxwDeviceContext* context, int command, intptr_t argument) override;
    static void wakeup(intptr_t context);

protected:
    FdSignalHandleInfo* makeContext() override;
    void release(FdSignalHandleInfo* context) override;
};

// A lookup in flight. Shared by the context that asked and the task that resolves it; the
// last of the two to let go frees it, so a context closed during the lookup is never touched.
struct LookupRequest {
    std::atomic<int> refs{2};
    char name[256] = {};
    class FdNsLookupHandleInfo* context = nullptr;   // null once the asker is gone
};

class FdNsLookupHandleInfo : public VxwDeviceContext {
public:
    using VxwDeviceContext::VxwDeviceContext;
    bool pending = false;
    int32_t result = -1;   // the address in network order, or -1
    LookupRequest* request = nullptr;
};

class FdNsLookup : public VxwDevice {
public:
    explicit FdNsLookup(const char* name) : VxwDevice(name) {}
    VxwDeviceContext* open(const char* name, int flags, int mode) override;
    int close(VxwDeviceContext* context) override;
    // Starts a lookup of the name written; a lookup still running is abandoned.
    int write(VxwDeviceContext* context, const char* buffer, int length) override;
    // The result once it is in: four bytes (the address in network order, or -1), else 0.
    int read(VxwDeviceContext* context, char* buffer, int length) override;
    int ioctl(VxwDeviceContext* context, int command, intptr_t argument) override;

    // The resolver task's end of a request.
    void finish(LookupRequest* request, int32_t address);

private:
    void detach(FdNsLookupHandleInfo* context);

    std::mutex lock_;
};

void dropRequest(LookupRequest* request);
// Requests alive, for tests.
int lookupRequestsAlive();

extern FdSignal* gFdSignal;
extern FdTimer* gFdTimer;
extern FdNsLookup* gFdNsLookup;

}  // namespace reactor
