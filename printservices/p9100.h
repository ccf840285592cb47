// Raw printing on port 9100: the keys, the per-port record and the service behind the task
// "pellp9100". Private to printservices/.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "services/zk/zk.h"
#include "stack/sockets/socket_api.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/p9100_keys.h"
#include "config/keys/printerlink_keys.h"

namespace p9100 {


// The service's bits in the TCP/IP state protocols; the low bit registers or acknowledges 1.
constexpr uint32_t kAppBitV4 = 0x800;
constexpr uint32_t kAppBitV6 = 0x100;

constexpr uint32_t kLinkReady = 4;
constexpr uint16_t kFirstPrintPort = 9100;
constexpr int kSegment = 1460;
constexpr int kSendBuffer = kSegment * 3;
// Linux answers connections beyond its listen queue with SYN cookies and resets each one it
// then has no room for once its data comes: a client that saw itself connected and sent its
// job. The queue holds the clients of a busy port instead; each waits its turn.
constexpr int kListenBacklog = 1024;
constexpr int kMaxGathers = 10;
constexpr int kPumpRounds = 8;   // client reads and printer writes in one pass over a port
constexpr int kBackChannelBytes = 4096;
constexpr int kPeerBytes = 128;
// Windows of client data the channel holds for the printer at once (ioctl 0x1208 at open):
// the card reads on while the printer drains the windows before.
constexpr int kOutstandingWrites = 4;

// State flags of a port.
enum : uint32_t {
    kDataWaiting = 0x0001,
    kEojDue = 0x0002,
    kBufferEmpty = 0x0004,
    kConnected = 0x0010,
    kBackData = 0x0020,
    kBackFree = 0x0040,
    kCarried = 0x0400,
    kStreamOpen = 0x0100,
    kListening = 0x0200,
    kEojWritten = 0x0800,
    kTimerArmed = 0x1000,
    kIdleSuspended = 0x2000,
    kInterlockWait = 0x8000,
};
constexpr uint32_t kNewPortState = kCarried | kBackFree | kBufferEmpty;

// Service-wide flags (ip9100State).
enum : uint32_t { kRestartRequested = 0x0400, kExitRequested = 0x4000 };
constexpr uint32_t kInitialServiceState = 0x444;

// Reasons of a reset (key 0x184D0005).
extern const char* const kReasonLocal;
extern const char* const kReasonIdle;
extern const char* const kReasonPeripheral;
extern const char* const kReasonUnknown;

// What the wait set watches of one port (bits of WaitSet).
enum WaitSet : uint32_t {
    kWaitListener = 0x01,
    kWaitClientRead = 0x02,
    kWaitClientWrite = 0x04,
    kWaitStreamWrite = 0x08,
    kWaitStreamRead = 0x10,
    kWaitTimer = 0x20,
};
uint32_t waitSetOf(uint32_t state);

struct PrintPort {
    uint32_t state = kNewPortState;
    int32_t index = 0;   // -1, -2 ... standard ports 9100, 9101 ...; 0, 1 additional ports
    uint32_t port = 0;
    uint8_t peer[kPeerBytes] = {};
    brantle_resource_t* listener = nullptr;
    bool clientOpen = false;
    brantle_resource_t* client = nullptr;
    bool streamOpen = false;
    brantle_resource_t* stream = nullptr;
    brantle_resource_t* timer = nullptr;
    uint32_t bytesIn = 0, bytesOut = 0;   // of the current client
    bool endDue = false;   // a client was accepted whose end is not yet in the status keys
    uint32_t recvLimit = 0;
    uint32_t writeMode = 0, flushEachWrite = 0;
    // Read at the accept and kept up to date by the change record: a timer that is not armed
    // (no idle timeout) would otherwise read the key at every window of client data.
    uint32_t idleSeconds = 0;
    uint32_t pending = 0, offset = 0, totalToPrinter = 0;
    // Client data not yet taken by the printer: a network buffer the channel takes whole.
    ZBUF_ID zbuf = 0;
    uint32_t backCount = 0, backOffset = 0, totalToClient = 0;
    uint8_t back[kBackChannelBytes] = {};
    // The printer ended the job while its last bytes still wait for the client.
    bool printerEojHeld = false;
    uint32_t clientV4 = 0;   // network order; 0 when the client has no IPv4 address
    uint32_t clientPort = 0;
    bool nativeV6 = false;
    uint32_t interest = 0;   // what the last wait watched (a port opened since: nothing)
    uint32_t lastActivityMs = 0;   // the client's last data, for the idle timer
    uint32_t backTakenMs = 0;      // since then back-channel bytes wait untaken by the client
};

// Results of the I/O calls.
enum : int { kIoFailed = -1, kIoWouldBlock = -2, kIoPrinterEoj = -3 };

// Everything the service does to sockets, job streams and timers of a port. The service's
// logic runs on it unchanged in the task (ZkPortIo) and in tests.
class PortIo {
public:
    virtual ~PortIo() = default;
    // Accepts a client of the port's listener into p.client, filling p.peer.
    virtual bool accept(PrintPort& p) = 0;
    // Send and receive buffers, non-blocking mode and the no-delay option of the client.
    virtual bool configureClient(PrintPort& p) = 0;
    // Bytes, 0 at the client's end, kIoWouldBlock or kIoFailed.
    virtual int recv(PrintPort& p, uint8_t* buffer, int length) = 0;
    // Bytes, kIoWouldBlock or kIoFailed.
    virtual int send(PrintPort& p, const uint8_t* buffer, int length) = 0;
    // reset: linger 0, so that the close sends a reset.
    virtual void closeClient(PrintPort& p, bool reset) = 0;
    virtual bool openStream(PrintPort& p) = 0;
    // Bytes taken (0: not now), or kIoFailed.
    virtual int writeStream(PrintPort& p, const uint8_t* buffer, int length) = 0;
    // Receives up to length bytes into a new network buffer (*zbuf): as recv. The default
    // receives with recv into a pooled cluster.
    virtual int recvZbuf(PrintPort& p, int length, ZBUF_ID* zbuf);
    // Hands the first length bytes of zbuf to the printer: the bytes taken (0: not now), or
    // kIoFailed. Once all are taken the buffer is the channel's; bytes not taken stay at its
    // front. The default copies them out through writeStream.
    virtual int writeStreamZbuf(PrintPort& p, ZBUF_ID zbuf, int length);
    virtual bool flushStream(PrintPort& p) = 0;
    virtual bool writeEoj(PrintPort& p, bool abort) = 0;
    // Bytes, kIoWouldBlock (nothing queued), kIoPrinterEoj or kIoFailed.
    virtual int readStream(PrintPort& p, uint8_t* buffer, int length) = 0;
    virtual void closeStream(PrintPort& p) = 0;
    virtual void armTimer(PrintPort& p, uint32_t milliseconds) = 0;
    virtual void cancelTimer(PrintPort& p) = 0;
    // Consumes an expiry of the idle timer; false when none was waiting (a re-arm drops one).
    virtual bool takeTimerExpiry(PrintPort& p) = 0;
    // The clock of the idle timing, in milliseconds.
    virtual uint32_t nowMs() = 0;
    virtual void logAbort(const char* peer) = 0;
};

// The per-port work of the serving loop.
class Session {
public:
    explicit Session(PortIo& io) : io_(io) {}

    void acceptConnection(PrintPort& p);
    // Bytes gathered, 0 at the client's end, -1 on failure.
    int readClient(PrintPort& p);
    int writePrinter(PrintPort& p);
    int writeEoj(PrintPort& p);
    // Bytes read from the printer, or -1.
    int readPrinter(PrintPort& p);
    int sendClient(PrintPort& p);
    void endSuccessfully(PrintPort& p);
    // Closes the client's connection and records the end of its job.
    void releaseClient(PrintPort& p);
    void reset(PrintPort& p, const char* reason);
    void idleExpired(PrintPort& p);
    void timerStart(PrintPort& p);
    void timerRestart(PrintPort& p);
    // Client activity: an armed timer only notes it and, when it fires, runs on for the rest.
    void timerTouch(PrintPort& p);
    void timerCancel(PrintPort& p);
    // Drops the client data the port still holds.
    void dropClientData(PrintPort& p);
    // Counts, addresses and byte totals at the end of a connection.
    void recordEnd(PrintPort& p);
    // The whole pass over one port after a wait, in the order the service keeps.
    void serve(PrintPort& p, uint32_t readyMask);

    uint32_t jobAttempts() const { return jobAttempts_; }
    uint32_t interlockMode() const { return interlockMode_; }

private:
    void printerEnded(PrintPort& p);
    void pumpData(PrintPort& p);
    uint32_t idleMs(const PrintPort& p);
    void clientGone(PrintPort& p);
    // Closes the client without the end-of-job records (a client refused at the accept).
    void dropClient(PrintPort& p);
    void lowerActive();
    PortIo& io_;
    uint32_t jobAttempts_ = 0;
    uint32_t interlockMode_ = 0;
};

// Formats the client's address as "%s:%d" (an IPv4-mapped peer as its IPv4 address).
void formatPeer(const uint8_t* peer, char* out, int size);
// Fills p.clientV4, p.clientPort and p.nativeV6 from p.peer.
void rememberPeer(PrintPort& p);

// The policy manager's record "P9100" of a listening port (register or unregister); the
// registry's answer.
int registerService(uint32_t port, bool on);

// Keys.
int p9100BrantleCreateKeys(void);
int p9100ValidateKeys(uint32_t key, const void* value);

// The port record of the zk resources: the task's PortIo.
class ZkPortIo : public PortIo {
public:
    bool accept(PrintPort& p) override;
    bool configureClient(PrintPort& p) override;
    int recv(PrintPort& p, uint8_t* buffer, int length) override;
    int send(PrintPort& p, const uint8_t* buffer, int length) override;
    void closeClient(PrintPort& p, bool reset) override;
    bool openStream(PrintPort& p) override;
    int writeStream(PrintPort& p, const uint8_t* buffer, int length) override;
    int recvZbuf(PrintPort& p, int length, ZBUF_ID* zbuf) override;
    int writeStreamZbuf(PrintPort& p, ZBUF_ID zbuf, int length) override;
    bool flushStream(PrintPort& p) override;
    bool writeEoj(PrintPort& p, bool abort) override;
    int readStream(PrintPort& p, uint8_t* buffer, int length) override;
    void closeStream(PrintPort& p) override;
    void armTimer(PrintPort& p, uint32_t milliseconds) override;
    void cancelTimer(PrintPort& p) override;
    bool takeTimerExpiry(PrintPort& p) override;
    uint32_t nowMs() override;
    void logAbort(const char* peer) override;
};

}  // namespace p9100
