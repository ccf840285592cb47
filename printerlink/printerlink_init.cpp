// The link's globals and the calls that create and stop it.
#include <atomic>

#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"
#include "printerlink/hlio/hlio.h"
#include "printerlink/iio/iio_mgr.h"
#include "printerlink/pml/pml.h"
#include "printerlink/printerlink.h"
#include "printerlink/qio/qio_dma_mgr.h"
#include "printerlink/qio/qio_transport.h"

namespace printerlink {
// The one transport, DMA manager and IIO manager of the card.
QioTransport* TransportPtr = nullptr;
QioDmaMgr* DmaMgrPtr = nullptr;
IioMgr* IioMgrPtr = nullptr;

namespace {
// What the printer's interrupt wakes; cleared before the link is freed.
std::atomic<QioDmaMgr*> g_interrupt_target{nullptr};
// Read by any task (the PML transport, the printer UI); set before the link starts.
std::atomic<BpKeys*> g_keys{nullptr};
ChannelDevice* g_device = nullptr;
constexpr uint32_t kExceptionDelaySeconds = 90;
constexpr uint32_t kParkTicks = 100;

void QioInterruptBpTask() {
    if (QioDmaMgr* m = g_interrupt_target.load()) m->wake();
}
}  // namespace

void bpUseKeys(BpKeys* keys) { g_keys = keys; }

BpKeys* bpLinkKeys() { return g_keys; }

bool bpLinkRegistered() {
    uint32_t state = 0;
    BpKeys* k = g_keys;
    return k && k->getUint32(key::kBpState, &state) >= 0 && state == kBpRegistered;
}
void bpUseChannelDevice(ChannelDevice* device) { g_device = device; }

void printerLinkDestroy() {
    g_interrupt_target = nullptr;
    OrselRegisterInterruptBpTask(nullptr);
    if (DmaMgrPtr) DmaMgrPtr->stopTask();
    delete IioMgrPtr;
    IioMgrPtr = nullptr;
    delete TransportPtr;
    TransportPtr = nullptr;
    delete DmaMgrPtr;
    DmaMgrPtr = nullptr;
}

}  // namespace printerlink

using namespace printerlink;

int qioInit(void* crbAddr) {
    if (!crbAddr) {
        kkprintf("qioInit(): Error!, crbAddr=0x%x\n", 0u);
        return ERROR;
    }
    if (!g_keys) g_keys = dmBpKeys();
    OrselRegisterInterruptBpTask(QioInterruptBpTask);
    DmaMgrPtr = new QioDmaMgr();
    g_interrupt_target = DmaMgrPtr;
    TransportPtr = new QioTransport(crbAddr, g_keys, &DmaMgrPtr->engine());
    DmaMgrPtr->setTransPtr(TransportPtr);
    return OK;
}

int iioInit() {
    if (!TransportPtr || !DmaMgrPtr) return ERROR;
    IioMgrPtr = new IioMgr(TransportPtr, g_keys, g_device, iioConfigPageCount());
    IioMgrPtr->setWake([] {
        if (DmaMgrPtr) DmaMgrPtr->wake();
    });
    DmaMgrPtr->setIioPtr(IioMgrPtr);
    if (!DmaMgrPtr->dmaInitHw()) {
        kkprintf("iioInit(): tBpTask not started\n");
        return ERROR;
    }
    return OK;
}

void iioShutdown(int kind) {
    if (IioMgrPtr) IioMgrPtr->requestShutdown(uint8_t(kind));
    if (DmaMgrPtr) DmaMgrPtr->wake();
    for (;;) ezjTaskDelay(kParkTicks);
}

int qioHandleException(uint32_t code, int kind) {
    // The printer gets time to collect the card's reports before the link changes.
    uint32_t delay = kExceptionDelaySeconds * ezjTickRateGet() / ezjTimeScale();
    ezjTaskDelay(delay);
    switch (kind) {
    case 0:
    case 1:
        if (TransportPtr) TransportPtr->setCardError(uint16_t(code));
        if (BpKeys* k = g_keys) k->setUint32(key::kBpState, kBpException);
        if (TransportPtr) TransportPtr->setCardStatus(kCardStatusException);
        // A card that must stop is halted by the host, which then restarts it.
        if (kind == 1) {
            ezjCardHalt(code);
            for (;;) ezjTaskDelay(kParkTicks);
        }
        return 0;
    case 2:
        if (IioMgrPtr) IioMgrPtr->requestShutdown(kShutdownException);
        if (DmaMgrPtr) DmaMgrPtr->wake();
        return 0;
    default:
        return 0;
    }
}

bool iioGetBackchannelCrcParsing() { return IioMgrPtr && IioMgrPtr->crcParsing(); }
void iioSetBackchannelCrcParsing(bool on) {
    if (IioMgrPtr) IioMgrPtr->setCrcParsing(on);
}

// The channel device is made once, with the console commands that use it.
extern "C" int hlioInit(void) {
    if (!hlio) {
        vxwInit();   // the class driver exists before its first device
        hlio = new Hlio();
        bpUseChannelDevice(hlio);
        bpJobSendConsoleInit();
        pmlConsoleInit();
    }
    return 0;
}

extern "C" void hlioShutdown(void) {
    delete hlio;
    hlio = nullptr;
    bpUseChannelDevice(nullptr);
}
