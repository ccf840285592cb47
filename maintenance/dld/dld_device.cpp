// The download manager device "/dev/dld": a path opens it, writes a download file in pieces of
// any size and closes it. Its task "tDLDMgr" runs the state machine over each piece; when the
// whole file has passed, the staged images are committed (the reduced image first) and the card
// restarts through the shutdown sequence.
#include "maintenance/dld/dld_device.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/dm_keys.h"
#include "config/keys/lan_port_keys.h"
#include "config/keys/download_keys.h"
#include "config/keys/web_keys.h"
#include "config/sfs/sfs.h"
#include "maintenance/dld/dld_engine.h"
#include "maintenance/dld/dld_status.h"
#include "maintenance/maintenance.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "platform/storage/storage.h"
#include "services/buildinfo/buildinfo.h"
#include "services/sysmgr/sysmgr.h"

extern "C" const char kDldBuiltCertificate[];   // the build's code-signing certificate (PEM)

namespace dld {

namespace {

constexpr int kErrBusy = 0x032e0001, kErrNotReady = 0x032e0002, kErrSelect = 0x032e0003;
constexpr int kTaskPriority = 70, kTaskStack = 6144;
constexpr uint32_t kStageCapacity = 64u << 20;   // the host's image partitions
constexpr uint32_t kCommitChunk = 1u << 20;
constexpr uint32_t kActiveSeconds = 60;
constexpr size_t kNameMax = 64, kInitiatorMax = 80;
// The persistence task's access states: saves run (1), saves held (2).
constexpr uint32_t kNvramSave = 1, kNvramHeld = 2;
constexpr int kHoldWaitSeconds = 60;   // the persistence task begins 30 s after the start
constexpr char kWebInitiator[] = "HTTP client";
constexpr uint32_t kWarningReducedImage = 0x69;   // the card runs its reduced image
// The host's setting "codesign-cert" names a certificate file; the host hands its text over.
constexpr const char kSettingCertificate[] = "codesign-cert-pem";
// The running image's partition header, as the host found it behind the image (hexadecimal).
constexpr const char kSettingPartitionHeader[] = "partition-header";
// Whether the reduced image is whole, as the host found it: "whole", or "torn N" with the size
// of a whole staged copy of it (0: none), which a commit cut off by a power loss leaves.
constexpr const char kSettingReducedImage[] = "reduced-image";

// The bytes of the staged copy of a torn reduced image; false while the image is whole.
bool reducedImageTorn(uint32_t* stagedBytes) {
    const char* state = ezjSetting(kSettingReducedImage);
    unsigned long bytes = 0;
    if (!state || std::sscanf(state, "torn %lu", &bytes) != 1) return false;
    *stagedBytes = bytes <= kStageCapacity ? uint32_t(bytes) : 0;
    return true;
}

// The running reduced image is a BIOS image when its partition header carries the marker.
bool runningImageIsBios() {
    const char* hex = ezjSetting(kSettingPartitionHeader);
    if (!hex || std::strlen(hex) != 2 * kBlock) return false;
    uint8_t block[kBlock];
    for (size_t i = 0; i < kBlock; ++i) {
        unsigned v = 0;
        if (std::sscanf(hex + 2 * i, "%2x", &v) != 1) return false;
        block[i] = uint8_t(v);
    }
    const PartitionHeader h = parsePartitionHeader(block);
    return h.magic && h.type == kShortStack && (h.flags & kBiosFlagMask) == kBiosFlag;
}

class DldHandleInfo : public VxwDeviceContext {
public:
    explicit DldHandleInfo(VxwDevice* d) : VxwDeviceContext(d) {
        taskId = taskIdSelf();
        std::snprintf(taskName, sizeof taskName, "%.24s", ::taskName(taskId) ? ::taskName(taskId) : "");
    }
    ~DldHandleInfo() override { magic = 0xdead; }
};

int stageOf(Area a) { return a == kMainArea ? ZJI_IMAGE_MAIN_STAGE : ZJI_IMAGE_SMALL_STAGE; }
int imageOf(Area a) { return a == kMainArea ? ZJI_IMAGE_MAIN : ZJI_IMAGE_SMALL; }

class DownloadManager : public VxwDevice, private Environment {
public:
    DownloadManager() : VxwDevice("/dev/dld"), engine_(*this, verifier_) {}

    bool construct() {
        dataReady_ = semBCreate(SEM_Q_FIFO, 0);
        processLock_ = semBCreate(SEM_Q_FIFO, 1);
        messageLock_ = semBCreate(SEM_Q_FIFO, 1);
        if (!dataReady_ || !processLock_ || !messageLock_ || !registered()) return false;
        std::string error;
        const char* pem = ezjSetting(kSettingCertificate);
        if (!verifier_.loadCertificate(pem && *pem ? pem : kDldBuiltCertificate, &error))
            kkprintf("dld: no code-signing certificate: %s\n", error.c_str());
        uint32_t type = 1;
        if (dmGetUint32(cKeyBrPartitionType, &type, 0) < 0) return false;
        reducedRuns_ = type == 2;
        runningBios_ = reducedRuns_ && runningImageIsBios();
        if (reducedRuns_) {
            statusWarn(cKeyLanWarningCode, kWarningReducedImage, 0);
            report(18, nullptr);
        }
        uint32_t staged = 0;
        if (!reducedRuns_ && reducedImageTorn(&staged)) {
            // The card would have nothing to start should its main image ever be torn too.
            kkprintf("dld: the reduced image is not whole\n");
            if (staged && taskSpawn("tDLDRepair", kTaskPriority, 0, kTaskStack, reinterpret_cast<FUNCPTR>(repairBody),
                                    reinterpret_cast<intptr_t>(this), intptr_t(staged), 0, 0, 0, 0, 0, 0, 0,
                                    0) != -1)
                return true;   // no download until the image is whole again
            reducedTorn();
        }
        state_ = kIdle;
        return true;
    }

    State state() const { return state_; }

    VxwDeviceContext* open(const char*, int, int) override {
        if (state_ == kFailed || state_ == kStarting) return fail(kErrNotReady);
        if (state_ != kIdle || context_) return fail(kErrBusy);
        auto* ctx = new (std::nothrow) DldHandleInfo(this);
        if (!ctx) {
            report(40, "Not enough memory");
            return fail(kErrBusy);
        }
        context_ = ctx;
        engine_.reset(false);
        state_ = kOpened;
        writable_ = true;
        waitForClose_ = false;
        name_.clear();
        piece_.clear();
        written_ = false;
        messages_ = 0;
        activeUntil_ = tickGet() + kActiveSeconds * uint32_t(sysClkRateGet()) / ezjTimeScale();
        semTake(dataReady_, NO_WAIT);
        if (taskSpawn("tDLDMgr", kTaskPriority, 0, kTaskStack, reinterpret_cast<FUNCPTR>(taskBody),
                      reinterpret_cast<intptr_t>(this), 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
            kkprintf("dld: cannot spawn tDLDMgr\n");
            report(40, "Unable to execute download task");
        }
        report(15, "Starting download");
        dmSetUint32(pellKeyEnableCodeVerify, 1, 0);
        dmSetUint32(cKeyDLDActive, 1, 0);
        return ctx;
    }

    int write(VxwDeviceContext* context, const char* data, int length) override {
        if (context != context_ || length < 0) return -1;
        semTake(processLock_, WAIT_FOREVER);
        if (state_ == kIdle || state_ == kFinished || state_ == kRestart) {
            semGive(processLock_);
            return 0;
        }
        if (state_ == kError) {
            semGive(processLock_);
            return -1;
        }
        if (!written_ && !firstData()) {
            semGive(processLock_);
            return -1;
        }
        written_ = true;
        if (length == 0) {
            // The end of the file.
            endOfFile();
            semGive(processLock_);
            return 0;
        }
        writable_ = false;
        piece_.assign(data, data + length);
        semGive(dataReady_);   // the task gives the lock back once it has consumed the piece
        return length;
    }

    int ioctl(VxwDeviceContext* context, int command, intptr_t argument) override {
        if (context != context_) return -1;
        switch (command) {
        case FIOSELECT: {
            auto* node = reinterpret_cast<SEL_WAKEUP_NODE*>(argument);
            if (!node) {
                errno = kErrSelect;
                return -1;
            }
            handleSelect(context, node);
            if (selWakeupType(node) == SELWRITE && writable_) wakeupWriter(context);
            return 0;
        }
        case FIOUNSELECT:
            if (argument) handleUnselect(context, reinterpret_cast<SEL_WAKEUP_NODE*>(argument));
            return 0;
        case kIoctlReset:
        case kIoctlRestart: {
            semTake(processLock_, WAIT_FOREVER);
            if (state_ != kIdle && state_ != kRestart && state_ != kFinished) {
                // Whatever was staged is dropped; the file comes again from its first byte.
                engine_.reset(command == kIoctlRestart);
                state_ = kOpened;
                writable_ = true;
                if (command == kIoctlRestart) report(15, "Download restarted");
            }
            semGive(processLock_);
            return 0;
        }
        case kIoctlWaitForClose: waitForClose_ = argument != 0; return 0;
        case kIoctlName: {
            const char* name = reinterpret_cast<const char*>(argument);
            if (name && std::strlen(name) > kNameMax) return -1;
            semTake(processLock_, WAIT_FOREVER);
            name_ = name ? name : "";
            semGive(processLock_);
            return 0;
        }
        default: return VxwDevice::ioctl(context, command, argument);
        }
    }

    int close(VxwDeviceContext* context) override {
        if (context != context_) return -1;
        semTake(processLock_, WAIT_FOREVER);
        if (state_ == kOpened) {
            // Opened again by a reset after a refused file, the status keeps its reason.
            if (!written_ && messages_ == 0) report(13, "Download cancelled");
        } else if (state_ != kError && state_ != kFinished && state_ != kRestart && state_ != kIdle) {
            endOfFile();   // a file cut off inside a header or an image is corrupt
        }
        if (state_ == kFinished) restart();
        if (state_ != kRestart) {
            engine_.reset(false);
            state_ = kIdle;
        }
        dmSetUint32(cKeyDLDActive, 0, 0);
        restoreWeb();
        if (state_ == kIdle) releaseNvram();
        context_ = nullptr;
        semGive(dataReady_);   // the task ends
        semGive(processLock_);
        delete static_cast<DldHandleInfo*>(context);
        return 0;
    }

    // printToRemote: publishes a status code and its text.
    void report(int code, const char* text) override {
        semTake(messageLock_, WAIT_FOREVER);
        Published p = statusFor(code, text, name_, initiator(), runningBios_ || engine_.biosMode(), imageTypeName(0));
        if (p.counted) ++messages_;
        if (dmSetString(cKeyDLDErrorText, p.text.c_str(), 0) < 0 || dmSetUint32(cKeyDLDErrorStatus, p.code, 0) < 0)
            kkprintf("dld: cannot publish status %d: errno 0x%x\n", code, unsigned(errno));
        if (code != 15 || text == nullptr || std::strncmp(text, "Programming", 11) != 0)
            kkprintf("dld: status %u %s\n", unsigned(p.code), p.text.c_str());
        semGive(messageLock_);
    }

    void show() {
        char date[16] = {};
        zjiGetFwDate(date, 8);
        kkprintf("dld: state %d fed %llu firmware date %.8s\n", int(state_),
                 static_cast<unsigned long long>(engine_.bytesFed()), date);
    }

private:
    static int taskBody(intptr_t self, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                        intptr_t, intptr_t) {
        reinterpret_cast<DownloadManager*>(self)->run();
        return 0;
    }

    // The task: one piece at a time, until the device is closed.
    void run() {
        const int tick = sysClkRateGet();
        for (;;) {
            int wait = activeUntil_ ? tick : WAIT_FOREVER;
            int got = semTake(dataReady_, wait);
            if (activeUntil_ && int32_t(tickGet() - activeUntil_) >= 0) {
                activeUntil_ = 0;
                dmSetUint32(cKeyDLDActive, 0, 0);
                restoreWeb();
            }
            if (got != 0) continue;
            if (!context_) return;
            if (!piece_.empty()) {
                engine_.feed(piece_.data(), piece_.size());
                piece_.clear();
                // Once finished (a BIOS file ends before its last byte) the file is done.
                if (state_ != kError && state_ != kFinished && state_ != kRestart) {
                    state_ = engine_.state();
                    if (state_ == kFinishedBios) finish(41);
                }
                writable_ = true;
                if (context_) wakeupWriter(context_);
                semGive(processLock_);
            }
        }
    }

    // Under the process lock: the file has ended.
    void endOfFile() {
        if (!engine_.end()) {
            state_ = kError;
            return;
        }
        finish(13);
    }

    // Under the process lock: the file has passed (a BIOS file at its reduced image's signature).
    void finish(int code) {
        if (!commit()) {
            state_ = kError;
            return;
        }
        state_ = kFinished;
        report(code, nullptr);
        if (!waitForClose_) restart();
    }

    // No whole copy to rewrite the reduced image from: the next download must bring it.
    void reducedTorn() {
        statusWarn(cKeyLanWarningCode, kWarningReducedImage, 0);
        report(18, nullptr);
    }

    static int repairBody(intptr_t self, intptr_t bytes, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                          intptr_t, intptr_t) {
        reinterpret_cast<DownloadManager*>(self)->repairReduced(uint32_t(bytes));
        return 0;
    }

    // The staged copy a cut commit left goes over the torn reduced image, as the commit would
    // have written it; the device opens for downloads once it is done.
    void repairReduced(uint32_t bytes) {
        report(15, "Rewriting the Short Stack from its staged copy");
        uint8_t* chunk = static_cast<uint8_t*>(cacheDmaMalloc(kCommitChunk));
        bool ok = chunk && ezjImageErase(ZJI_IMAGE_SMALL) == 0;
        for (uint32_t off = 0; ok && off < bytes; off += kCommitChunk) {
            const uint32_t n = std::min(kCommitChunk, bytes - off);
            ok = ezjImageRead(ZJI_IMAGE_SMALL_STAGE, off, chunk, n) == int(n) &&
                 ezjImageWrite(ZJI_IMAGE_SMALL, off, chunk, n) == int(n);
        }
        if (chunk) cacheDmaFree(chunk);
        if (ok) {
            ezjImageErase(ZJI_IMAGE_SMALL_STAGE);
            kkprintf("dld: the reduced image was rewritten from its staged copy\n");
            report(0, nullptr);
        } else {
            report(29, "Write failed for Short Stack.");
            reducedTorn();
        }
        state_ = kIdle;
    }

    // Copies the staged images over the card's own, the reduced image first, so that a card
    // cut off in the middle still has a whole reduced image or its old main image to start.
    bool commit() {
        uint8_t* chunk = static_cast<uint8_t*>(cacheDmaMalloc(kCommitChunk));
        if (!chunk) {
            report(40, "Not enough memory");
            return false;
        }
        bool ok = true;
        for (Area a : {kReducedArea, kMainArea}) {
            const StagedImage& s = engine_.staged(a);
            if (!s.present) continue;
            const std::string type = imageTypeName(a == kMainArea ? kCodeImage : kShortStack);
            if (ezjImageErase(imageOf(a)) != 0) {
                report(35, ("Flash erase failed for " + type + ".").c_str());
                ok = false;
                break;
            }
            for (uint32_t off = 0; ok && off < s.bytes; off += kCommitChunk) {
                uint32_t n = std::min(kCommitChunk, s.bytes - off);
                ok = ezjImageRead(stageOf(a), off, chunk, n) == int(n) && ezjImageWrite(imageOf(a), off, chunk, n) == int(n);
            }
            // The reduced image's partition header goes behind it, where the loader does not
            // look: the card that starts the image reads its BIOS marker from there.
            if (ok && a == kReducedArea && parsePartitionHeader(s.header).magic) {
                std::memcpy(chunk, s.header, kBlock);
                ok = ezjImageWrite(imageOf(a), s.bytes, chunk, kBlock) == int(kBlock);
            }
            if (!ok) {
                report(29, ("Write failed for " + type + ".").c_str());
                break;
            }
            dmSetUint32(a == kMainArea ? cKeyDLDCIAddress : cKeyDLDSSAddress, area_[a].address, 0);
            dmSetUint32(a == kMainArea ? cKeyDLDCILength : cKeyDLDSSLength, area_[a].length, 0);
            ezjImageErase(stageOf(a));
        }
        cacheDmaFree(chunk);
        if (!ok) return false;
        const char* date = engine_.fileHeader().date;
        if (zjiSetConfigDate(date, 8) != 8 || zjiSetFwDate(date, 8) != 8) {
            report(43, nullptr);
            return false;
        }
        return true;
    }

    // The first data of a file: the persistent store is held still while images are written
    // (an erase here would lose the configuration of a card whose download then fails), and a
    // network download switches the web server off for the first minute.
    bool firstData() {
        if (!holdNvram()) {
            report(40, "Write access disable request to NVRAM failed");
            state_ = kError;
            return false;
        }
        if (initiator() != kWebInitiator && dmGetUint32D(pellKeyEmWebCtrl, 0, 0) == 1 &&
            dmSetUint32(pellKeyEmWebCtrl, 0, 0) >= 0)
            webDisabled_ = true;
        return true;
    }

    // Until the persistence task has begun (its key comes with it) nothing is saved, so there
    // is nothing to hold.
    bool holdNvram() {
        if (dmSetUint32(cKeyDmNvramAccessControl, kNvramHeld, 0) >= 0) return nvramHeld_ = true;
        return errno == S_dm_NO_KEY;
    }

    void releaseNvram() {
        if (!nvramHeld_) return;
        nvramHeld_ = false;
        if (dmSetUint32(cKeyDmNvramAccessControl, kNvramSave, 0) < 0)
            report(40, "Write access enable request to NVRAM failed");
    }

    void restoreWeb() {
        if (!webDisabled_) return;
        webDisabled_ = false;
        dmSetUint32(pellKeyEmWebCtrl, 1, 0);
    }

    // The card restarts into the new images through the shutdown sequence. A downgrade starts
    // from an empty configuration store: the older firmware may not read the newer one's. The
    // store stays held so that the shutdown does not write the old configuration back.
    void restart() {
        if (engine_.fileHeader().downgrade && !engine_.biosMode()) {
            // The persistence task would save at the shutdown what it holds: its saves are held
            // first (waiting for it to begin if need be).
            for (int i = 0; !nvramHeld_ && i < kHoldWaitSeconds * 10; ++i) {
                holdNvram();
                if (!nvramHeld_) taskDelay(sysClkRateGet() / 10);
            }
            if (!nvramHeld_) {
                kkprintf("dld: the configuration store's saves could not be held; it is kept\n");
            } else if (eraseSFS() != 0) {
                kkprintf("dld: the configuration store was not erased: errno 0x%x\n", unsigned(errno));
                releaseNvram();
            } else {
                kkprintf("dld: a downgrade: the configuration store was erased\n");
            }
        } else {
            releaseNvram();
        }
        restoreWeb();
        state_ = kRestart;
        dmSetUint32(cKeyDLDActive, 0, 0);
        if (taskSpawn("tDLDRestart", kTaskPriority, 0, kTaskStack, reinterpret_cast<FUNCPTR>(restartBody), 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0) == -1) {
            report(27, nullptr);
            state_ = kError;
        }
    }

    static int restartBody(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                           intptr_t, intptr_t) {
        if (shutdownApps() != 0) kkprintf("dld: the applications did not all stop\n");
        shutdownServices(SHUTDOWN_REASON_DOWNLOAD);
        return 0;
    }

    VxwDeviceContext* fail(int error) {
        errno = error;
        return nullptr;
    }

    std::string initiator() {
        char text[kInitiatorMax + 1] = {};
        if (dmGetString(cKeyDLDSourceText, text, sizeof text, 0) < 0) return "";
        return text;
    }

    // ---- what the state machine asks of the card ----
    bool partNumber(std::string* out) override {
        char text[9] = {};
        if (dmGetString(cKeyBrPartNum, text, sizeof text, 0) < 0) return false;
        *out = text;
        return true;
    }
    bool cardId(uint32_t* out) override { return dmGetUint32(cKeyBrCardId, out, 0) >= 0; }
    std::string buildDate() override { return get_build_date(); }
    bool reducedImageRuns() override { return reducedRuns_; }
    bool runningBios() override { return runningBios_; }
    std::string downloadName() override { return name_; }
    void imageArea(uint32_t type, uint32_t address, uint32_t length) override {
        Area a = type == kCodeImage ? kMainArea : kReducedArea;
        area_[a] = {address, length};
    }
    uint32_t stageCapacity() override { return kStageCapacity; }
    bool stageErase(Area a) override { return ezjImageErase(stageOf(a)) == 0; }
    bool stageWrite(Area a, uint32_t offset, const uint8_t* data, uint32_t length) override {
        return ezjImageWrite(stageOf(a), offset, data, length) == int(length);
    }

    struct AreaWords {
        uint32_t address = 0, length = 0;
    };

    CodeVerifier verifier_;
    Engine engine_;
    volatile State state_ = kStarting;
    SEM_ID dataReady_ = nullptr, processLock_ = nullptr, messageLock_ = nullptr;
    DldHandleInfo* context_ = nullptr;
    std::vector<uint8_t> piece_;
    std::string name_;
    AreaWords area_[3];
    bool reducedRuns_ = false, runningBios_ = false;
    volatile bool writable_ = false;
    bool waitForClose_ = false;
    bool written_ = false;
    bool nvramHeld_ = false, webDisabled_ = false;
    int messages_ = 0;
    volatile uint32_t activeUntil_ = 0;
};

DownloadManager* g_manager = nullptr;
std::mutex g_init;

// Verification stays on: the key takes no other value.
int verifyAlwaysOn(uint32_t, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    return v == 1 ? 0 : -1;
}

// The keys' own storage.
struct KeyStore {
    uint32_t words[7] = {};
    char text[152] = {};
    char initiator[82] = {};
} g_keys;

bool createKeys() {
    struct Word {
        uint32_t key, initial;
        DmValidateFn validate;
    } words[] = {{cKeyDLDCIAddress, 0, nullptr}, {cKeyDLDCILength, 0, nullptr}, {cKeyDLDSSAddress, 0, nullptr},
                 {cKeyDLDSSLength, 0, nullptr},  {cKeyDLDErrorStatus, 0, nullptr},
                 {pellKeyEnableCodeVerify, 1, verifyAlwaysOn}, {cKeyDLDActive, 0, nullptr}};
    static_assert(std::size(words) == std::size(KeyStore{}.words));
    for (size_t i = 0; i < std::size(words); ++i) {
        g_keys.words[i] = words[i].initial;
        if (dmCreateUint32(words[i].key, dmGetDefault, dmSetDefault, words[i].validate, words[i].initial,
                           &g_keys.words[i], 1) != 0)
            return false;
    }
    return dmCreateString(cKeyDLDErrorText, dmGetDefault, dmSetDefault, nullptr, "", sizeof g_keys.text - 1,
                          g_keys.text, 1) == 0 &&
           dmCreateString(cKeyDLDSourceText, dmGetDefault, dmSetDefault, nullptr, "", sizeof g_keys.initiator - 1,
                          g_keys.initiator, 1) == 0;
}

}  // namespace

}  // namespace dld

extern "C" {

int DownloadManagerInit(void) {
    std::lock_guard<std::mutex> hold(dld::g_init);
    if (dld::g_manager) return 0;   // the second call of the activation table
    if (!dld::createKeys()) {
        kkprintf("dld: cannot create the download keys: errno 0x%x\n", unsigned(errno));
        return -1;
    }
    auto* m = new (std::nothrow) dld::DownloadManager;
    if (!m || !m->construct()) {
        kkprintf("dld: the download manager could not be made\n");
        return -1;
    }
    dld::g_manager = m;
    dbgConsoleAddCommand("dld", "the download manager's state; get SERVER PORT FILE [tcp]", [](const char* args) {
        if (std::strncmp(args, "get", 3) == 0) return dldConsoleGet(args);
        dld::g_manager->show();
        return 0;
    });
    return 0;
}

int DownloadManagerPerror(int code, const char* text) {
    if (!dld::g_manager) return -1;
    dld::g_manager->report(code, text);
    return 0;
}

}  // extern "C"
