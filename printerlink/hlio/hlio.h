// The channel device "/dev/hlio": every service's descriptor on a printer channel. The device
// turns each call into a request (Irp) for the channel's handler and serialises the users
// of one channel: one handle is the active job, the others wait in order.
// Who includes it: printerlink/hlio/ and the rooms above it (qio/, iio/, ctm/, pml/, prui/, bp/,
// printerlink_init.cpp), and the link's tests and the job-stream bench; other folders reach the
// link through printerlink/printerlink.h only.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/io/io.h"
#include "services/zk/hlio_codes.h"
#include "platform/zbuf/zbuf.h"
#include "printerlink/common/link_common.h"

namespace printerlink {

enum IrpKind : uint32_t {
    IRP_OPEN = 0, IRP_START = 1, IRP_EOJ = 2, IRP_EOJ_ABORT = 3, IRP_CLOSE = 4,
    IRP_IOCTL = 0x10, IRP_FLUSH = 0x11, IRP_READ_ZBUF = 0x20, IRP_WRITE_ZBUF = 0x21,
    IRP_READ_BUF = 0x30, IRP_WRITE_BUF = 0x31, IRP_RETURN_BUFFER = 0x100, IRP_NOTIFY = 0x200,
};


// Open flags beside the usual read/write bits.
constexpr int kHlioZeroCopy = 0x10;
constexpr int kHlioExclusive = 0x20;
constexpr int kHlioSole = 0x40;


class HlioHandleInfo;
class Backplane;

struct Irp {
    uint32_t kind = 0;
    uint32_t arg = 0;       // ioctl command, flush argument, start answer, notification sub-code
    uint32_t arg2 = 0;      // ioctl argument, read credit
    uintptr_t argPointer = 0;   // the ioctl argument at full width, for arguments that point
    uint32_t jobId = 0;
    uintptr_t bpWord1 = 0;  // kept by the handler
    ZBUF_ID zbuf = 0;       // network buffer, owned by the request while attached
    uintptr_t bpWord2 = 0;
    uint8_t* data = nullptr;   // read: the handler's buffer; write: the device's copy
    uint32_t offset = 0;       // consumed
    uint32_t length = 0;
    uintptr_t bpWord3 = 0;     // handed back with the buffer
    uint32_t status = 0;
    bool wait = false;
    uint32_t channel = 0;
    HlioHandleInfo* owner = nullptr;
    uint32_t marker = 0x315;
    std::vector<uint8_t> storage;   // write data; keeps its room when the request is reused
};

// A channel handler: answers a request at once (returns it) or later (handleResponse).
class Backplane {
public:
    virtual ~Backplane() = default;
    virtual Irp* handleIrp(Irp* irp) = 0;
    virtual int modTest(int) { return 0; }
    virtual void dump(int) = 0;
    // A late answer: passes the request back to the device.
    void handleResponse(Irp* irp);
    // Late answers in a batch, taken by the device under one hold of its lock.
    void handleResponses(const std::vector<Irp*>& irps);
};

enum tHlioHandleInfoStates : uint32_t {
    HI_IDLE = 0, HI_OPENED = 1, HI_QUEUED = 2, HI_FIRST = 3, HI_STARTING = 4, HI_ACTIVE = 5,
    HI_EOJ_SENT = 6, HI_FAILED = 7, HI_CLOSING = 8, HI_CLOSED = 9,
};
enum tHlioHandleInfoStMods : uint32_t { HI_MOD_NORMAL = 1, HI_MOD_EOJ_SENT_EXCLUSIVE = 2 };

struct BpInfo {
    std::string name;
    Backplane* handler = nullptr;
    uint32_t id = 0;
    uint32_t maxWrite = chan::kNoWriteLimit;
    bool exclusive = false;
    bool activateOnClose = false;
    uint32_t openCount = 0;
    std::deque<HlioHandleInfo*> openedQ, inProgressQ, finishingQ;
    uint32_t totalOpens = 0;
};

class HlioHandleInfo : public VxwDeviceContext {
public:
    explicit HlioHandleInfo(VxwDevice* device) : VxwDeviceContext(device) {}
    uint32_t state = HI_IDLE;
    uint32_t stMod = HI_MOD_NORMAL;
    uint32_t jobId = 0;
    uint32_t lastReadJob = 0;
    uint32_t writes = 0, reads = 0, readCredit = 2, others = 0;
    bool zeroCopy = false;
    std::deque<Irp*> ioctlQ;
    std::deque<Irp*> readQ;
    BpInfo* channel = nullptr;
    uint32_t maxWrites = 2;
    uint32_t maxRead = 0xffffffff;
    uint32_t lastError = 0;
    bool closed = false;   // the descriptor is gone; the record waits for its requests
    static uint32_t masterJobId;
};

class Hlio : public VxwDevice, public ChannelDevice {
public:
    static constexpr size_t kPoolLimit = 1000;

    Hlio();
    ~Hlio() override;

    int registerHandler(const char* name, uint32_t id, Backplane* handler, uint32_t maxWrite,
                        bool activateOnClose);
    int unregisterHandler(const char* name, uint32_t id);
    // The channel device seen from the IIO manager.
    int registerChannel(const std::string& name, uint32_t id, uint32_t max_write,
                        bool activate_on_close) override;
    void unregisterChannel(uint32_t id) override;
    void setHandler(Backplane* handler) override { defaultHandler_ = handler; }

    VxwDeviceContext* open(const char* name, int flags, int mode) override;
    int close(VxwDeviceContext* context) override;
    int read(VxwDeviceContext* context, char* buffer, int length) override;
    int write(VxwDeviceContext* context, const char* buffer, int length) override;
    int ioctl(VxwDeviceContext* context, int command, intptr_t argument) override;

    void handleResponse(Irp* irp);
    void handleResponses(const std::vector<Irp*>& irps);
    // Number of channels registered under names that begin with prefix (diagnostics, tests).
    int channelCount(const char* prefix);
    // Requests out of the pool: held by handles or by handlers, not yet given back.
    size_t requestsOut();

private:
    using Lock = std::lock_guard<std::recursive_mutex>;
    BpInfo* lookup(const char* name);
    Irp* newIrp(HlioHandleInfo* h, uint32_t kind);
    void releaseIrp(Irp* irp);
    void freeHandle(HlioHandleInfo* h);
    // Hands a request to the channel's handler; an answer given at once is processed.
    void send(HlioHandleInfo* h, Irp* irp, bool wait = false);
    void processAnswer(Irp* irp);
    void failHandle(HlioHandleInfo* h, uint32_t error);
    void activate(HlioHandleInfo* h);
    void activateNext(BpInfo* b);
    void primeBackplane(HlioHandleInfo* h);
    void toFinishing(HlioHandleInfo* h);
    void wakeBoth(HlioHandleInfo* h);
    int select(HlioHandleInfo* h, SEL_WAKEUP_NODE* node);
    int ioctlStarted(HlioHandleInfo* h, int command, intptr_t argument);
    int passIoctl(HlioHandleInfo* h, int command, intptr_t argument);
    int endOfJob(HlioHandleInfo* h, uint32_t kind);
    // The zero-copy write (ioctl 0x500) and read (ioctl 0x1501) of hlio_zbuf.cpp.
    int writeZbuf(HlioHandleInfo* h, intptr_t argument);
    int readZbuf(HlioHandleInfo* h, intptr_t argument);

    std::recursive_mutex mutex_;
    std::deque<Irp*> freeQ_;
    size_t requestsOut_ = 0;
    std::deque<BpInfo*> bpInfoList_, bpFreeList_;
    std::deque<HlioHandleInfo*> freeHiQ_;
    uint32_t maxReads_ = 0, maxWritesSeen_ = 0, maxOthers_ = 0;
    int lastOpenTask_ = 0, lastSelectTask_ = 0;
    Backplane* defaultHandler_ = nullptr;
};

// The one device, null until hlioInit.
extern Hlio* hlio;

}  // namespace printerlink
