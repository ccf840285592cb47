// Bringing the link up at start-up.
#include "host/kernel/host_api.h"
#include "platform/os/os.h"
#include "printerlink/printerlink.h"

extern "C" int BpInit(void) {
    // The link's keys exist before the printer says anything: start-up waits on the link state.
    printerlink::dmBpKeys();
    if (qioInit(OrselCrbPtr()) != OK) return ERROR;
    if (iioInit() != OK) return ERROR;
    OrselCrbReady();
    return OK;
}
