// The reactor: an InitiationDispatcher that waits with one select on every registered
// EventHandler and calls those whose descriptors became ready; descriptor and listening-socket
// handlers; and three pseudo-devices that make signals, timers and host-name lookups waitable
// like descriptors ("/dev/fdsignal", "/dev/fdtimer", "/dev/fdnslookup").
//
// A dispatcher and its handlers belong to one task.
// Included by the platform services, the subsystems and start-up; config/ and the floors
// below never include it.
#pragma once

#include <cstdint>

#include "platform/zktools/zktools.h"

enum eEventType { READ_EVENT = 0, WRITE_EVENT = 1, ACCEPT_EVENT = 2 };
// A handler's signature: active, or to be destroyed by the dispatcher at its next look.
enum eSig { SIG_INVALID = 0, SIG_DESTROY = 1, SIG_ACTIVE = 2 };
enum eFdState { FD_CLOSED = 1, FD_OPEN = 2 };
enum eReadState { READ_IDLE = 1, READ_WAITING = 2, READ_READY = 3 };
enum eWriteState { WRITE_IDLE = 1, WRITE_WAITING = 2, WRITE_READY = 3 };
enum eListenState { LISTEN_CLOSED = 1, LISTEN_OPEN = 2 };
enum eAcceptState { ACCEPT_IDLE = 1, ACCEPT_WAITING = 2, ACCEPT_PENDING = 3 };

// What EventHandler::wait answers besides a time-out in ticks.
constexpr int32_t kReactorNoWait = int32_t(0x80000000u);
constexpr int32_t kReactorWaitForever = 0x7FFFFFFF;

enum {
    REACTOR_ERRNO_NOT_READY = 70,      // a read before the descriptor became ready
    REACTOR_ZBUF_READ = 0x1501,        // device request: take one network buffer
    REACTOR_END_OF_JOB = 0xA3,         // channel request: normal end of job
    REACTOR_APPLICATION_ID = 0x40000020,
};

// Log codes of the reactor.
enum : uint32_t {
    LOG_REACTOR_INACTIVE_READY = 0x4D0D00F2,   // a ready handler that is no longer active
    LOG_REACTOR_BAD_STATE = 0x4D0D0113,        // a handler left in an unexpected state
    LOG_REACTOR_BAD_ACCEPT_EVENT = 0x4D030039,
    LOG_REACTOR_ACCEPT_NOT_READY = 0x4D030056,
};

struct Handle {
    int fd = -1;
};

// A module of the firmware built on the reactor.
class Application {
public:
    virtual ~Application() = default;
    virtual int run() = 0;
    virtual uint32_t getModuleId() { return REACTOR_APPLICATION_ID; }
    virtual void dump() {}
    // Package switches take the values 1 and 2: 0 for those, -1 for anything else.
    int validatePackageKeyValue(uint32_t key, uint32_t value);
};

class EventHandler {
public:
    virtual int handleEvent(eEventType type) = 0;
    virtual Handle getHandle() = 0;
    // kReactorNoWait, kReactorWaitForever or a time-out in ticks.
    virtual int32_t wait(eEventType type) { return kReactorWaitForever; }
    virtual void dump() {}
    virtual eSig getSignature() { return signature_; }
    virtual void setSignature(eSig s) { signature_ = s; }
    virtual int close() = 0;
    virtual ~EventHandler() = default;

private:
    eSig signature_ = SIG_ACTIVE;
};

struct EventId {
    EventHandler* handler = nullptr;
    eEventType type = READ_EVENT;
    bool operator==(const EventId& other) const = default;
};

// A growable array of EventIds.
using EventIdVector = zkTools::vector<EventId>;

// Waits with one select on the descriptors of the EventIds it is given.
class Demultiplexer {
public:
    static constexpr int kSetBits = 2048;

    Demultiplexer();
    virtual ~Demultiplexer();
    virtual void dump() {}
    void clear();
    // timeout: ticks, or kReactorWaitForever.
    void add(const EventId& id, int32_t timeout);
    // Selects and appends the ready EventIds to ready: their number, or -1 when the select
    // failed.
    int wait(EventIdVector& ready);

private:
    struct Sets;
    Sets* sets_;
    EventIdVector scratch_;
    int32_t timeout_ = kReactorWaitForever;
};

class InitiationDispatcher {
public:
    InitiationDispatcher();
    virtual ~InitiationDispatcher();
    virtual void dump();
    InitiationDispatcher(const InitiationDispatcher&) = delete;
    InitiationDispatcher& operator=(const InitiationDispatcher&) = delete;

    int registerHandler(EventHandler* handler, eEventType type);
    int removeHandler(EventHandler* handler, eEventType type);
    // One pass: waits and dispatches. 0, or -1 when the wait failed (nothing dispatched).
    int handleEvents();
    int registrations() { return registered_.size(); }

private:
    void destroy(EventHandler* handler);
    void dropEventsOf(EventHandler* handler);

    Demultiplexer demux_;
    EventIdVector registered_;
    EventIdVector ready_;
    int next_ = 0;   // the ready EventId being dispatched
};

// Makes the dispatchers log handlers found in an unexpected state after an event.
void setWaitQNotification(int flag);

class FileDescriptor;

class CallBack {
public:
    virtual ~CallBack() = default;
    virtual int call() { return 0; }
    virtual int callback(EventHandler* handler) { return 0; }
    virtual void fd_ready(FileDescriptor* fd) {}
};

// A network buffer travelling with the request and argument of the device request it came
// with or goes with.
class ZBuffer {
public:
    ZBuffer() = default;
    virtual ~ZBuffer() = default;
    virtual ZBuffer& operator=(const ZBuffer& other);
    ZBuffer(const ZBuffer& other) { *this = other; }

    bool empty() const { return size == 0 && request == 0; }
    bool endOfJob() const { return request == REACTOR_END_OF_JOB; }
    void clear() { zbuf = 0, size = 0, request = 0, argument = 0; }

    intptr_t zbuf = 0;   // the device's network buffer
    int32_t size = 0;
    int32_t request = 0;
    intptr_t argument = 0;
};

// An opened device or socket on a dispatcher; readiness goes to its CallBack.
class FileDescriptor : public EventHandler {
public:
    explicit FileDescriptor(InitiationDispatcher* dispatcher, CallBack* callback = nullptr);
    ~FileDescriptor() override;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int handleEvent(eEventType type) override;
    Handle getHandle() override { return {fd_}; }
    void dump() override;
    int close() override;

    // Opens the device and registers: the descriptor, or -1.
    virtual int open(const char* name, int flags);
    // The name formatted with the port, then opened.
    virtual int openbp(const char* format, int flags, int port);
    // Adopts an open descriptor: flags 2 (read-write) waits for both, 1 (write-only) for
    // writing, anything else for reading.
    virtual int open(const Handle& handle, int flags);
    virtual int read(void* buffer, int length);
    // One network buffer, once the descriptor is ready for reading (else errno 70, -1).
    virtual int read(ZBuffer& buffer);
    virtual int write(const void* buffer, int length);
    virtual int ioctl_(int command, intptr_t argument);
    virtual bool operator==(eFdState s) const { return fdState_ == s; }
    virtual bool operator!=(eFdState s) const { return fdState_ != s; }
    virtual bool operator==(eReadState s) const { return readState_ == s; }
    virtual bool operator!=(eReadState s) const { return readState_ != s; }
    virtual bool operator==(eWriteState s) const { return writeState_ == s; }
    virtual bool operator!=(eWriteState s) const { return writeState_ != s; }
    virtual void setCallBack(CallBack* callback) { callback_ = callback; }
    // Polls its own descriptor without waiting and marks what is ready.
    virtual int checkReady();

    // Takes over the other's descriptor, states and flags; the other is left closed.
    FileDescriptor& operator<=(FileDescriptor& other);

    InitiationDispatcher* dispatcher() { return dispatcher_; }

protected:
    void unregister();

    InitiationDispatcher* dispatcher_;
    CallBack* callback_;
    int fd_ = -1;
    eFdState fdState_ = FD_CLOSED;
    eReadState readState_ = READ_IDLE;
    eWriteState writeState_ = WRITE_IDLE;
    int flags_ = 0;
};

// A listening socket on a dispatcher; a pending connection goes to its CallBack.
class AcceptHandler : public EventHandler {
public:
    AcceptHandler(InitiationDispatcher* dispatcher, CallBack* callback, int bpPort = 0);
    ~AcceptHandler() override;
    AcceptHandler(const AcceptHandler&) = delete;
    AcceptHandler& operator=(const AcceptHandler&) = delete;

    int handleEvent(eEventType type) override;
    Handle getHandle() override { return listen_; }
    int32_t wait(eEventType type) override;
    int close() override;

    // Creates, binds and starts the listening socket, then calls listening().
    virtual int open() = 0;
    virtual bool operator==(eListenState s) const { return listenState_ == s; }
    virtual bool operator!=(eListenState s) const { return listenState_ != s; }
    virtual bool operator==(eAcceptState s) const { return acceptState_ == s; }
    virtual bool operator!=(eAcceptState s) const { return acceptState_ != s; }
    // The new connection's handle (fd -1 on failure); only with a connection pending.
    virtual Handle accept();
    virtual int getsockname(void* address, int* length);
    virtual int get_address_family();
    virtual int get_bp_port() { return bpPort_; }

protected:
    // Takes a listening socket and registers for connections.
    int listening(int fd);

    InitiationDispatcher* dispatcher_;
    CallBack* callback_;
    Handle listen_;
    eListenState listenState_ = LISTEN_CLOSED;
    eAcceptState acceptState_ = ACCEPT_IDLE;
    int bpPort_;
};

// ---- pseudo-devices ----
enum {
    FDTIMER_START = 200,    // argument: ticks; a negative value only cancels
    FDTIMER_CANCEL = 201,
    FDNSLOOKUP_RESULT_BYTES = 4,
};

extern "C" {

// Creates "/dev/fdsignal", "/dev/fdtimer" and "/dev/fdnslookup".
int utilInit(void);
// Makes an open "/dev/fdsignal" (or "/dev/fdtimer") descriptor readable until it is read;
// signals sent before that read count as one. 0, or -1 for any other descriptor.
int sendFdSignal(int fd);

}  // extern "C"
