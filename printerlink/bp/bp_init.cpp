// The backplane front end: bringing the link up at start-up, shutting it down, and the calls
// through which the rest of the system reaches the link's exception handling.
#include "config/dm/dm.h"
#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "printerlink/bp/bp_data.h"
#include "printerlink/pml/pml.h"
#include "printerlink/printerlink.h"
#include "printerlink/prui/prui.h"

namespace {
constexpr uint32_t kPrinters = 1;
constexpr int kBackplaneType = 3;
constexpr uint32_t kShutdownDelaySeconds = 2;
}  // namespace

using namespace printerlink;

extern "C" {

int BpInit(void) {
    BpCrcMgrPtr = nullptr;
    if (!BpDataMgrPtr) {
        BpDataMgrPtr = new BpDataMgr(kPrinters);
        BpDataMgrPtr->Register(kBackplaneType);
    }
    // Keys the link writes that the catalogue does not hold exist too before the printer speaks.
    dmBpKeys();
    if (qioInit(OrselCrbPtr()) != OK) return ERROR;
    if (iioInit() != OK) return ERROR;
    OrselCrbReady();
    bpFatalPathRegister();
    pmlInit();
    pruiActv();
    return OK;
}

void bpShutdown(uint8_t kind) {
    ezjTaskDelay(kShutdownDelaySeconds * ezjTickRateGet());
    iioShutdown(kind);
}

int bpPrintException(char* text, int length, uint16_t channel, int flag) {
    taskLock();
    int n = iioPrintException(text, length, channel, flag ? 1 : 0);
    taskUnlock();
    return n;
}

int bpHandleException(uint16_t code, int kind) { return qioHandleException(code, kind); }

int bpGetBackchannelCrcParsing(void) { return iioGetBackchannelCrcParsing() ? 1 : 0; }

int bpSetBackchannelCrcParsing(uint32_t value) {
    iioSetBackchannelCrcParsing(value != 0);
    dmSetUint32(key::kCrcParsing, value, 0);
    return 0;
}

}  // extern "C"

namespace printerlink {
void bpDataDestroy() {
    delete BpCrcMgrPtr;
    BpCrcMgrPtr = nullptr;
    delete BpDataMgrPtr;
    BpDataMgrPtr = nullptr;
}
}  // namespace printerlink
